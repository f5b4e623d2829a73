#pragma once
// What the window needs from the X window system beyond JUCE's own handling: the atoms JUCE
// expects a window manager to have made, a web view that can be destroyed at any moment, and
// keyboard focus that stays with the page the user clicked. Message thread only.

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

// Called when the plug-in's window lost the keyboard. A window manager answers a click into the
// page by focusing the host's frame around it, and the host then keeps the keyboard on a window
// of its own; the page, which already had the keyboard when it was clicked, never asks for it
// again, and what the user types goes nowhere. When the keyboard went to a window of the page's
// own top-level window in answer to a click into the page (one made within the last moment), it
// is given back to the page; a host that moves the keyboard without such a click keeps it.
void keepKeyboardOnClickedPage (juce::Component& webView);

// Start and stop noting the pointer's button presses on the screen, which is how
// keepKeyboardOnClickedPage knows a click into the page. Each start is matched by one stop; the
// presses are only observed, never taken from the window they go to.
void watchButtonPresses();
void stopWatchingButtonPresses();
} // namespace tessary
