#include "WindowSupport.h"

#include <dlfcn.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <deque>

namespace
{
// JUCE's web view runs in a helper program that loads this library and enters it through
// juce_gtkWebkitMain with this argument. The helper's pipe reader spins for ever when the
// plug-in's end closes without a "quit" (the host crashed, or exited with the window open), so
// a helper is tied to the life of the process that started it.
bool runningAsWebViewHelper()
{
    auto* file = std::fopen ("/proc/self/cmdline", "rb");
    if (file == nullptr)
        return false;
    char text[4096];
    const auto n = std::fread (text, 1, sizeof (text), file);
    std::fclose (file);
    static constexpr char marker[] = "--juce-gtkwebkitfork-child";
    for (size_t i = 0; i + sizeof (marker) - 1 <= n; ++i)
        if (std::memcmp (text + i, marker, sizeof (marker) - 1) == 0)
            return true;
    return false;
}

[[maybe_unused]] const bool helperTiedToItsHost = [] {
    if (! runningAsWebViewHelper())
        return false;
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) // the host was already gone
        _exit (0);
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

namespace
{
class RetiredWebViews : private juce::DeletedAtShutdown
{
public:
    ~RetiredWebViews() override { clearSingletonInstance(); }

    void add (std::unique_ptr<juce::Component> view)
    {
        views.push_back (std::move (view));
        // Queued behind everything already waiting, so it runs after every call queued for
        // this view; views are retired and destroyed in the same order.
        juce::MessageManager::callAsync ([] {
            if (auto* self = getInstanceWithoutCreating())
                self->destroyOldest();
        });
    }

    int size() const { return (int) views.size(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE (RetiredWebViews)

private:
    void destroyOldest()
    {
        // Destroying the web view sends its helper "quit".
        const tessary::ScopedSigpipeGuard guard;
        if (! views.empty())
            views.pop_front();
    }

    std::deque<std::unique_ptr<juce::Component>> views;
};
} // namespace

void retireWebView (std::unique_ptr<juce::Component> webView)
{
    if (webView == nullptr)
        return;

   #if JUCE_LINUX
    // Letting go of the embedded window first means no new call is queued from here on: JUCE
    // only queues them for the window it currently embeds.
    for (auto* child : webView->getChildren())
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
            embedded->removeClient();
   #endif

    webView->setVisible (false);
    if (auto* parent = webView->getParentComponent())
        parent->removeChildComponent (webView.get());

    RetiredWebViews::getInstance()->add (std::move (webView));
}

int retiredWebViewCount()
{
    auto* retired = RetiredWebViews::getInstanceWithoutCreating();
    return retired != nullptr ? retired->size() : 0;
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
