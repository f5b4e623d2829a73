#include "WindowSupport.h"

#include <dlfcn.h>
#include <signal.h>
#include <pthread.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// JUCE's web view runs in a helper program that loads this library and enters it through
// juce_gtkWebkitMain; its arguments end with "--juce-gtkwebkitfork-child", the descriptor it reads
// the plug-in's commands from and the one it answers on. The helper's pipe reader spins for ever
// when the plug-in's end closes without a "quit" (the host crashed, or exited with the window
// open), so a helper is tied to the life of the process that started it. Gives the command
// descriptor, or -1 in any other process.
int helperCommandDescriptor()
{
    auto* file = std::fopen ("/proc/self/cmdline", "rb");
    if (file == nullptr)
        return -1;
    char text[4096];
    const auto n = std::fread (text, 1, sizeof (text) - 1, file);
    std::fclose (file);
    text[n] = 0;
    static constexpr char marker[] = "--juce-gtkwebkitfork-child";
    for (size_t i = 0; i < n; i += std::strlen (text + i) + 1)
        if (std::strcmp (text + i, marker) == 0)
        {
            const auto next = i + sizeof (marker);
            return next < n ? std::atoi (text + next) : -1;
        }
    return -1;
}

[[maybe_unused]] const bool helperTiedToItsHost = [] {
    const auto commands = helperCommandDescriptor();
    if (commands < 0)
        return false;
    // The host is the parent the helper starts with, whatever its id: a host can itself be
    // process 1 (the entry point of a container).
    const auto host = getppid();
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    // The host may have ended before the signal above was armed: then the parent has changed
    // since, or nothing is left to write on the command pipe.
    pollfd pipe { commands, 0, 0 };
    const bool hungUp = poll (&pipe, 1, 0) == 1 && (pipe.revents & (POLLHUP | POLLERR)) != 0;
    if (getppid() != host || hungUp)
        _exit (0);
    // JUCE sends a helper that has not quit 1.5 s after "quit" SIGTERM, then waits in a loop
    // until the helper has *exited*: one ended by the signal keeps that loop, and with it the
    // host's message thread, spinning for ever. So the signal ends the helper with an exit.
    struct sigaction onTerminate {};
    onTerminate.sa_handler = [] (int) { _exit (0); };
    sigaction (SIGTERM, &onTerminate, nullptr);
    return true;
}();
} // namespace

namespace tessary
{
bool pinWebViewLibraries()
{
    // The names JUCE's Linux web view opens (it accepts either generation of WebKitGTK).
    const auto pin = [] (std::initializer_list<const char*> names) {
        for (auto* name : names)
            if (dlopen (name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE) == nullptr)
                return false;
        return true;
    };
    return pin ({ "libgtk-3.so", "libglib-2.0.so" })
        && (pin ({ "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so" })
            || pin ({ "libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so" }));
}

void endWebView (std::unique_ptr<juce::Component> webView)
{
    if (webView == nullptr)
        return;
    // Destroying the web view sends its helper "quit" and waits for it to end; the helper's end
    // of the pipe may already be closed.
    const ScopedSigpipeGuard guard;
    webView.reset();
}

juce::String temporaryFolderProblem (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (! folder.isDirectory())
        return folder.exists() ? "is not a folder" : "does not exist";
    if (access (path.toRawUTF8(), W_OK | X_OK) != 0)
        return "is not writable";
    struct statvfs info {};
    if (statvfs (path.toRawUTF8(), &info) == 0 && (info.f_flag & ST_NOEXEC) != 0)
        return "does not allow running programs (it is mounted noexec)";
    if (statvfs (path.toRawUTF8(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0)
        return "is not writable";
    return {};
}

ScopedSigpipeGuard::ScopedSigpipeGuard()
{
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending (&pending);
    wasPending = sigismember (&pending, SIGPIPE) == 1;
    pthread_sigmask (SIG_BLOCK, &pipeSignal, &previousMask);
}

ScopedSigpipeGuard::~ScopedSigpipeGuard()
{
    if (! wasPending)
    {
        sigset_t pending;
        sigpending (&pending);
        if (sigismember (&pending, SIGPIPE) == 1)
        {
            const timespec noWait {};
            sigtimedwait (&pipeSignal, nullptr, &noWait);
        }
    }
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
}
} // namespace tessary
