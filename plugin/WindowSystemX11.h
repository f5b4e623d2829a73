#pragma once
// What the window needs from the X window system beyond JUCE's own handling: the atoms JUCE
// expects a window manager to have made, a web view that can be destroyed at any moment, and
// the keyboard for the page the user clicked. Message thread only.

namespace juce { class Component; }

namespace tessary
{
// Makes sure the X atoms JUCE only looks up (and does not create) exist before the window's
// first native peer: on an X server with no window manager, JUCE would otherwise set a window
// property named by atom 0, and the X error that follows ends a host that keeps Xlib's default
// error handler.
void prepareWindowSystem();

// Stops the X reports that make JUCE queue calls for a web view's embedded window, so that the
// web view can be destroyed at any moment without such a call landing on freed memory.
void quietenEmbeddedWindow (juce::Component& webView);

// Every keyboard move the plug-in makes for the page is stamped with the X time of the user's
// latest action in the page (the time its toolkit records for each click and key press there),
// never with the server's current time. The X server ignores a move stamped earlier than the last
// one it made, so a click anywhere else after that action wins, in whatever order the window
// manager's answer to it and the plug-in's moves reach the server. Covers the moves JUCE makes
// itself for the page (asking for the keyboard when the page does, and passing it on from the
// plug-in's window to the page's). Called for each page shown; a destroyed page is forgotten.
void stampKeyboardMovesFor (juce::Component& webView);

// Gives the page the keyboard: the X server's focus, JUCE's focused component and the page's own
// notion of having the keyboard are all brought to the page. Called when the page says it was
// clicked (it hears of a click only once the window manager has let it through) and, for a moment
// after, on every tick of the window's timer: a window manager answers the click by focusing the
// host's window around the page, and the host then puts the keyboard on a window of its own,
// both at their own pace and stamped with the click's time, which the page's own stamp equals.
// From anywhere when the page was clicked; from a window of the plug-in's own top-level window
// only while answers to the click may still come.
enum class KeyboardFrom { anywhere, ownWindow };
void givePageTheKeyboard (juce::Component& webView, KeyboardFrom from);

// Tells the page it has lost the keyboard where JUCE still takes it for focused but the server
// has the keyboard elsewhere: JUCE misses some losses (a move that lands between its own move and
// its look at the server), and the page would go on showing a focused field while the keys go to
// another window. Asks the server only while JUCE takes the page for focused.
void tellPageOfKeyboardLoss (juce::Component& webView);
} // namespace tessary
