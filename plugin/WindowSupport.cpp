#include "WindowSupport.h"

#include <dlfcn.h>

#include <deque>

namespace tessary
{
bool webViewLibrariesPresent()
{
    // The names JUCE's Linux web view opens (it accepts either generation of WebKitGTK).
    const auto opens = [] (std::initializer_list<const char*> names) {
        for (auto* name : names)
        {
            auto* handle = dlopen (name, RTLD_LAZY | RTLD_LOCAL);
            if (handle == nullptr)
                return false;
            dlclose (handle);
        }
        return true;
    };
    return opens ({ "libgtk-3.so", "libglib-2.0.so" })
        && (opens ({ "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so" })
            || opens ({ "libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so" }));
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
} // namespace tessary
