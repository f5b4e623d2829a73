// Kept apart from the rest of the window support: it needs Xlib's headers, whose macros (None,
// Bool, Status...) clash with ordinary code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowSystemX11.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_LINUX
 #include <X11/extensions/XInput2.h>
#endif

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

// How long after a click into the page a loss of the keyboard still counts as the window
// manager's and the host's answer to it.
constexpr juce::uint32 clickAnswerMs = 1000;

// The last press of a pointer button anywhere on the screen and the window it went to, seen
// through the X input extension's raw events on a connection of its own: raw events reach every
// client that asks for them, whoever the press itself goes to (the page, or a window manager
// that holds the pointer for its click-to-focus), and asking takes nothing from anyone. The
// extension's library is loaded at run time, as JUCE loads the X libraries it uses. Message
// thread only.
class ButtonPressWatch
{
public:
    static ButtonPressWatch& get()
    {
        static ButtonPressWatch watch;
        return watch;
    }

    void start()
    {
        if (users++ == 0 && ! open())
            close();
    }

    void stop()
    {
        if (users > 0 && --users == 0)
            close();
    }

    // Reads every press the server reported up to now.
    void catchUp()
    {
        if (display == nullptr)
            return;
        juce::X11Symbols::getInstance()->xSync (display, False);
        readPresses();
    }

    // Whether the last press went to the window or into it, within the last withinMs milliseconds.
    bool lastPressWentInto (::Display* queried, ::Window window, juce::uint32 withinMs) const
    {
        return pressWindow != 0 && juce::Time::getMillisecondCounter() - pressedAt <= withinMs
            && isWithin (queried, pressWindow, window);
    }

private:
    ButtonPressWatch() = default;

    // False when the presses cannot be watched (no input extension of version 2.1 or later);
    // the page then never takes the keyboard back.
    bool open()
    {
        auto* x = juce::X11Symbols::getInstance();
        auto* windowSystem = juce::XWindowSystem::getInstance();
        auto* shared = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        if (shared == nullptr || ! xi.open ("libXi.so.6") || ! xlib.open ("libX11.so.6"))
            return false;
        queryVersion = (QueryVersion) xi.getFunction ("XIQueryVersion");
        selectEvents = (SelectEvents) xi.getFunction ("XISelectEvents");
        getEventData = (GetEventData) xlib.getFunction ("XGetEventData");
        freeEventData = (FreeEventData) xlib.getFunction ("XFreeEventData");
        if (queryVersion == nullptr || selectEvents == nullptr || getEventData == nullptr || freeEventData == nullptr)
            return false;

        display = x->xOpenDisplay (DisplayString (shared));
        int event = 0, error = 0;
        // Version 2.1 and later send raw events whether or not another client holds the pointer.
        int major = 2, minor = 2;
        if (display == nullptr || x->xQueryExtension (display, "XInputExtension", &opcode, &event, &error) == False
            || queryVersion (display, &major, &minor) != Success || (major == 2 && minor < 1))
            return false;

        unsigned char bits[XIMaskLen (XI_LASTEVENT)] = {};
        XISetMask (bits, XI_RawButtonPress);
        XIEventMask mask { XIAllMasterDevices, (int) sizeof (bits), bits };
        selectEvents (display, x->xDefaultRootWindow (display), &mask, 1);
        x->xSync (display, False);
        juce::LinuxEventLoop::registerFdCallback (x->xConnectionNumber (display), [this] (int) { readPresses(); });
        watching = true;
        return true;
    }

    void close()
    {
        if (display != nullptr)
        {
            if (watching)
                juce::LinuxEventLoop::unregisterFdCallback (juce::X11Symbols::getInstance()->xConnectionNumber (display));
            juce::X11Symbols::getInstance()->xCloseDisplay (display);
            display = nullptr;
        }
        watching = false;
        pressWindow = 0;
        xi.close();
        xlib.close();
    }

    void readPresses()
    {
        if (display == nullptr)
            return;
        auto* x = juce::X11Symbols::getInstance();
        bool pressed = false;
        while (x->xPending (display) > 0)
        {
            XEvent event;
            x->xNextEvent (display, &event);
            auto& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != opcode || getEventData (display, &cookie) == False)
                continue;
            // Buttons 4 to 7 are the wheel's steps, not clicks.
            const auto button = static_cast<const XIRawEvent*> (cookie.data)->detail;
            if (cookie.evtype == XI_RawButtonPress && (button < 4 || button > 7))
                pressed = true;
            freeEventData (display, &cookie);
        }
        if (! pressed)
            return;

        // The innermost window under the pointer, read as soon as the press is: the window the
        // press went to. The windows on the way can go at any moment.
        const ScopedXErrorTrap trap (display);
        ::Window window = x->xDefaultRootWindow (display), child = 0, root = 0;
        int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
        unsigned int buttons = 0;
        while (x->xQueryPointer (display, window, &root, &child, &rootX, &rootY, &windowX, &windowY, &buttons) == True
               && child != 0)
            window = child;
        pressWindow = window;
        pressedAt = juce::Time::getMillisecondCounter();
    }

    using QueryVersion = Status (*) (::Display*, int*, int*);
    using SelectEvents = int (*) (::Display*, ::Window, XIEventMask*, int);
    using GetEventData = Bool (*) (::Display*, XGenericEventCookie*);
    using FreeEventData = void (*) (::Display*, XGenericEventCookie*);

    int users = 0;
    juce::DynamicLibrary xi, xlib;
    QueryVersion queryVersion = nullptr;
    SelectEvents selectEvents = nullptr;
    GetEventData getEventData = nullptr;
    FreeEventData freeEventData = nullptr;
    ::Display* display = nullptr;
    bool watching = false;
    int opcode = 0;
    ::Window pressWindow = 0;
    juce::uint32 pressedAt = 0;
};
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

void watchButtonPresses()
{
   #if JUCE_LINUX
    ButtonPressWatch::get().start();
   #endif
}

void stopWatchingButtonPresses()
{
   #if JUCE_LINUX
    ButtonPressWatch::get().stop();
   #endif
}

void keepKeyboardOnClickedPage (juce::Component& webView)
{
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    auto* embedded = embeddedWindowOf (webView);
    auto* peer = webView.getPeer();
    if (display == nullptr || embedded == nullptr || peer == nullptr || ! webView.isShowing())
        return;

    bool giveBack = false;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        // The window that has the keyboard can belong to any program, and go at any moment.
        const ScopedXErrorTrap trap (display);
        auto* x = juce::X11Symbols::getInstance();
        const auto page = (::Window) embedded->getHostWindowID();
        ::Window focus = 0;
        int revert = 0;
        x->xGetInputFocus (display, &focus, &revert);
        // The keyboard is with another application, or with nothing: not ours to take.
        if (page == 0 || focus == None || focus == PointerRoot || isWithin (display, focus, page))
            return;
        if (topLevelOf (display, focus) != topLevelOf (display, (::Window) peer->getNativeHandle()))
            return;

        // The window manager and the host answer a click within moments of it; a press the
        // server reported before this loss is read first, even if its report is still queued.
        auto& presses = ButtonPressWatch::get();
        presses.catchUp();
        giveBack = presses.lastPressWentInto (display, page, clickAnswerMs);
    }
    // The page's embedding takes the plug-in's window's focus and hands it on to the page's own
    // window, stamped with the server's current time: the host's answer to the same click, stamped
    // with the click's time, can then no longer take it away.
    if (giveBack)
        embedded->grabKeyboardFocus();
   #else
    juce::ignoreUnused (webView);
   #endif
}
} // namespace tessary
