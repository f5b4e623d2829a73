#pragma once
// What the window needs from the platform beyond JUCE's web view on Linux: the libraries the
// web view loads, and a safe end for a closed web view. Message thread only.

#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>

namespace tessary
{
// Opens the libraries JUCE's Linux web view loads into the host's process and keeps them loaded
// for the life of the process; false when they cannot be opened. JavaScriptCore starts threads
// of its own when it loads, and JUCE closes the libraries again when a host unloads the plug-in,
// which would leave those threads running code that is gone.
bool pinWebViewLibraries();

// Takes a closed window's web view off screen and destroys it once every call that JUCE's
// embedding code queued for it before now has run. JUCE's XEmbed code queues calls holding a
// plain pointer to itself when the embedded window reports a size change, so destroying the web
// view at once lets such a call land on freed memory when a window opens and closes quickly.
void retireWebView (std::unique_ptr<juce::Component> webView);

// Closed web views not destroyed yet (tests).
int retiredWebViewCount();

// While it lives, a write on this thread to a pipe whose reader is gone fails with EPIPE instead
// of raising SIGPIPE, which ends a host that does not ignore it. JUCE's Linux web view writes its
// commands to its helper process that way, and the helper can be gone (it failed to start, or
// ended while its window was closing). A SIGPIPE already pending for the host is left alone.
class ScopedSigpipeGuard
{
public:
    ScopedSigpipeGuard();
    ~ScopedSigpipeGuard();

private:
    sigset_t pipeSignal {}, previousMask {};
    bool wasPending = false;
    JUCE_DECLARE_NON_COPYABLE (ScopedSigpipeGuard)
};
} // namespace tessary
