// Kept apart from the rest of the window support: it needs Xlib's headers, whose macros (None,
// Bool, Status...) clash with ordinary code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowSystemX11.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if JUCE_LINUX
namespace
{
// While it lives, an X error on the display (a window that went away between two questions
// about it) only makes the question fail. Xlib reports errors to one handler for the whole
// process, and a host's handler commonly ends the program on any error it did not expect.
class ScopedXErrorTrap
{
public:
    explicit ScopedXErrorTrap (::Display* d) : display (d)
    {
        juce::X11Symbols::getInstance()->xSync (display, False);
        previous = juce::X11Symbols::getInstance()->xSetErrorHandler (ignore);
    }

    ~ScopedXErrorTrap()
    {
        // Errors of the requests above arrive by this round trip at the latest.
        juce::X11Symbols::getInstance()->xSync (display, False);
        juce::X11Symbols::getInstance()->xSetErrorHandler (previous);
    }

private:
    static int ignore (::Display*, XErrorEvent*) { return 0; }

    ::Display* display;
    XErrorHandler previous = nullptr;
    JUCE_DECLARE_NON_COPYABLE (ScopedXErrorTrap)
};

juce::XEmbedComponent* embeddedWindowOf (juce::Component& webView)
{
    for (auto* child : webView.getChildren())
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
            return embedded;
    return nullptr;
}

// The window's ancestor just below the root: the top-level window (or the window manager's frame
// around it) that holds it. 0 when the window is gone.
::Window topLevelOf (::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x->xFree (children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

bool isWithin (::Display* display, ::Window window, ::Window ancestor)
{
    auto* x = juce::X11Symbols::getInstance();
    while (window != 0)
    {
        if (window == ancestor)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            x->xFree (children);
        if (parent == root)
            return false;
        window = parent;
    }
    return false;
}

// The first child of a window (JUCE's embedding window holds the page's own window), or 0.
::Window firstChildOf (::Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr, first = 0;
    unsigned int count = 0;
    if (juce::X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) != 0 && count > 0)
        first = children[0];
    if (children != nullptr)
        juce::X11Symbols::getInstance()->xFree (children);
    return first;
}

// A window property of one 32-bit value (a window or a time), or 0 when the window has none.
unsigned long cardinalOf (::Display* display, ::Window window, const char* name, Atom type)
{
    const auto atom = juce::XWindowSystemUtilities::Atoms::getIfExists (display, name);
    if (atom == None)
        return 0;
    const juce::XWindowSystemUtilities::GetXProperty property (display, window, atom, 0, 1, false, type);
    if (! property.success || property.actualFormat != 32 || property.numItems != 1)
        return 0;
    unsigned long value = 0;
    std::memcpy (&value, property.data, sizeof (value)); // Xlib hands 32-bit items over as longs
    return value;
}

// The X time of the user's latest click or key press in the page, as the page's toolkit records
// it; CurrentTime when it records none. A toolkit may name a window of its own for that and still
// write some times on the page's window (GTK does, for a window embedded in another program's):
// the later of the two counts, on X's clock, which wraps around.
::Time userTimeOf (::Display* display, ::Window page)
{
    const auto onPage = (::Time) cardinalOf (display, page, "_NET_WM_USER_TIME", XA_CARDINAL);
    const auto holder = (::Window) cardinalOf (display, page, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW);
    const auto onHolder = holder != 0 ? (::Time) cardinalOf (display, holder, "_NET_WM_USER_TIME", XA_CARDINAL) : CurrentTime;
    if (onPage == CurrentTime || onHolder == CurrentTime)
        return onPage != CurrentTime ? onPage : onHolder;
    return (juce::int32) (juce::uint32) (onPage - onHolder) > 0 ? onPage : onHolder;
}

// The window that has the keyboard, or 0 when none does (or the one under the pointer would).
::Window keyboardFocus (::Display* display)
{
    ::Window focus = 0;
    int revert = 0;
    juce::X11Symbols::getInstance()->xGetInputFocus (display, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

// Whether the keyboard is within the page's window (JUCE's embedding window and the page's own).
bool keyboardWithin (::Display* display, ::Window page)
{
    const auto focus = keyboardFocus (display);
    return focus != 0 && isWithin (display, focus, page);
}

// The page's own window inside JUCE's embedding window, or 0.
::Window pageWindowOf (::Display* display, juce::XEmbedComponent& embedded)
{
    const auto host = (::Window) embedded.getHostWindowID();
    return host != 0 ? firstChildOf (display, host) : 0;
}

// The pages whose keyboard moves are stamped; message thread only.
std::vector<juce::Component::SafePointer<juce::Component>>& stampedPages()
{
    static std::vector<juce::Component::SafePointer<juce::Component>> pages;
    return pages;
}

// JUCE's own way to move the keyboard, and the one that stands in for it: a move stamped with the
// server's current time into a page's window (the plug-in's window, its key window or the page's
// own) is stamped with the time of the user's latest action in that page instead.
using SetInputFocus = juce::X11Symbols::XSetInputFocus;
SetInputFocus juceSetInputFocus = nullptr;

void setInputFocusStamped (::Display* display, ::Window window, int revertTo, ::Time time)
{
    if (time == CurrentTime && window != None && window != PointerRoot)
    {
        const ScopedXErrorTrap trap (display);
        for (auto& page : stampedPages())
        {
            auto* embedded = page != nullptr ? embeddedWindowOf (*page) : nullptr;
            auto* peer = page != nullptr ? page->getPeer() : nullptr;
            if (embedded == nullptr || peer == nullptr || ! isWithin (display, window, (::Window) peer->getNativeHandle()))
                continue;
            if (const auto pageWindow = pageWindowOf (display, *embedded))
                time = userTimeOf (display, pageWindow);
            break;
        }
    }
    juceSetInputFocus (display, window, revertTo, time);
}
} // namespace
#endif

namespace tessary
{
void prepareWindowSystem()
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    // The names JUCE reads with "only if it exists" when it opens the display.
    static const char* const names[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
    };

    bool anyMissing = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        for (auto* name : names)
            if (juce::XWindowSystemUtilities::Atoms::getIfExists (display, name) == None)
            {
                juce::XWindowSystemUtilities::Atoms::getCreating (display, name);
                anyMissing = true;
            }
    }

    // JUCE keeps the atoms it found when it opened the display; read them again now that they
    // all exist. The table belongs to the window system object, which is not itself const.
    if (anyMissing)
        const_cast<juce::XWindowSystemUtilities::Atoms&> (windowSystem->getAtoms())
            = juce::XWindowSystemUtilities::Atoms (display);
   #endif
}

void quietenEmbeddedWindow (juce::Component& webView)
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    for (auto* child : webView.getChildren())
    {
        auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child);
        if (embedded == nullptr)
            continue;

        // JUCE's embedding window for the helper's window, and the helper's window inside it.
        const auto host = (::Window) embedded->getHostWindowID();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const ScopedXErrorTrap trap (display);
        auto* x = juce::X11Symbols::getInstance();
        if (host == 0 || x->xQueryTree (display, host, &root, &parent, &children, &count) == 0)
            continue;
        for (unsigned int i = 0; i < count; ++i)
        {
            // JUCE answers each size report of the embedded window with a call it queues holding
            // a plain pointer to its embedding code, which is gone once the web view is
            // destroyed. Its own resizing does not need the reports (it sizes the embedded window
            // whenever the component moves), so they are switched off, and those already on
            // their way are dropped before JUCE reads them.
            x->xSelectInput (display, children[i], PropertyChangeMask | FocusChangeMask);
            x->xSync (display, False);
            XEvent event;
            while (x->xCheckTypedWindowEvent (display, children[i], ConfigureNotify, &event) == True)
            {
            }
        }
        if (children != nullptr)
            x->xFree (children);
    }
   #else
    juce::ignoreUnused (webView);
   #endif
}

void stampKeyboardMovesFor (juce::Component& webView)
{
   #if JUCE_LINUX
    auto& pages = stampedPages();
    pages.erase (std::remove (pages.begin(), pages.end(), nullptr), pages.end());
    if (std::find (pages.begin(), pages.end(), &webView) == pages.end())
        pages.emplace_back (&webView);

    // JUCE keeps its Xlib entry points in a table of its own: the move it makes goes through the
    // stamping one from now on. The table is made anew if JUCE ever drops it, and then stamped again.
    auto* x = juce::X11Symbols::getInstance();
    if (x->xSetInputFocus != &setInputFocusStamped)
    {
        juceSetInputFocus = x->xSetInputFocus;
        x->xSetInputFocus = &setInputFocusStamped;
    }
   #else
    juce::ignoreUnused (webView);
   #endif
}

void givePageTheKeyboard (juce::Component& webView, KeyboardFrom from)
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    auto* embedded = embeddedWindowOf (webView);
    auto* peer = webView.getPeer();
    if (display == nullptr || embedded == nullptr || peer == nullptr || ! webView.isShowing())
        return;

    // What the page is told once the server has its answer: nothing, that it has the keyboard
    // (through JUCE, which moves it), or that it lost it.
    enum class Tell { nothing, gained, lost } tell = Tell::gained;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // The window that has the keyboard can belong to any program, and go at any moment.
        const ScopedXErrorTrap trap (display);
        auto* x = juce::X11Symbols::getInstance();
        const auto page = (::Window) embedded->getHostWindowID();
        if (page == 0)
            return;
        // The click's own time (or a key press's since): a move with it loses to anything the
        // user did elsewhere after it, however late the window manager answers that.
        const auto pageWindow = firstChildOf (display, page);
        const auto clickTime = pageWindow != 0 ? userTimeOf (display, pageWindow) : CurrentTime;
        const auto focus = keyboardFocus (display);
        const bool withPage = focus != 0 && isWithin (display, focus, page);
        const auto withOwnWindow = [&] {
            return focus != 0 && topLevelOf (display, focus) == topLevelOf (display, (::Window) peer->getNativeHandle());
        };
        // JUCE can miss the keyboard going (a window manager or a host moved it between windows
        // around the page in a way that JUCE's focus tracking misses, or answered the click with
        // a move of its own just after JUCE's): it then still takes the page for focused and has
        // not told the page otherwise.
        const bool pageFocused = embedded->hasKeyboardFocus (false);
        if (withPage)
            tell = pageFocused ? Tell::nothing : Tell::gained;
        else if (from == KeyboardFrom::ownWindow && ! withOwnWindow())
            tell = pageFocused ? Tell::lost : Tell::nothing; // with another application: not ours to take
        else if (pageFocused && pageWindow != 0)
        {
            // Asking JUCE would do nothing: only the server is put right. It ignores the move
            // where the user went elsewhere after the click.
            x->xSetInputFocus (display, pageWindow, RevertToParent, clickTime);
            tell = keyboardWithin (display, page) ? Tell::nothing : Tell::lost;
        }
    }
    // JUCE moves the keyboard to the plug-in's window and on to the page's own window (stamped
    // with the page's time, see stampKeyboardMovesFor), and tells the page it has it once the
    // server did move it; or tells the page it has lost it.
    if (tell == Tell::gained)
        embedded->grabKeyboardFocus();
    else if (tell == Tell::lost)
        embedded->giveAwayKeyboardFocus();
   #else
    juce::ignoreUnused (webView, from);
   #endif
}

void tellPageOfKeyboardLoss (juce::Component& webView)
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    auto* embedded = embeddedWindowOf (webView);
    auto* peer = webView.getPeer();
    if (display == nullptr || embedded == nullptr || peer == nullptr || ! embedded->hasKeyboardFocus (false))
        return;
    bool lost = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const ScopedXErrorTrap trap (display);
        const auto page = (::Window) embedded->getHostWindowID();
        lost = page != 0 && ! keyboardWithin (display, page);
    }
    if (lost)
        embedded->giveAwayKeyboardFocus();
   #else
    juce::ignoreUnused (webView);
   #endif
}
} // namespace tessary
