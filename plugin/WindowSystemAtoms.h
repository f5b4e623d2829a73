#pragma once
// The X atoms JUCE expects a window manager to have made. Message thread only.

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
} // namespace tessary
