#pragma once
// What the window needs from the platform beyond JUCE's web view on Linux: the libraries the
// web view loads, a temporary folder its helper can run from, and a prompt, safe end for a closed
// web view. Message thread only.

#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>

namespace tessary
{
// Opens the libraries JUCE's Linux web view loads into the host's process and keeps them loaded
// for the life of the process; false when they cannot be opened. JavaScriptCore starts threads
// of its own when it loads, and JUCE closes the libraries again when a host unloads the plug-in,
// which would leave those threads running code that is gone.
bool pinWebViewLibraries();

// Destroys a closed window's web view at once; its helper program and the web view's own
// processes end with it. This must not wait for the message loop: a host may stop running the
// plug-in's messages once its last window is closed. Safe only for a web view whose embedded
// window was quietened (quietenEmbeddedWindow), so that JUCE has queued no call for it.
void endWebView (std::unique_ptr<juce::Component> webView);

// Why the web view's helper program cannot run from this temporary folder ("does not exist",
// "is not writable", ...), or empty when it can: the helper is written there and started from it.
juce::String temporaryFolderProblem (const juce::File& folder);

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
