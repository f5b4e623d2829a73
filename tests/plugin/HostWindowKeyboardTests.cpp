// Typing into the plug-in's window as a user does, under a window manager: the X server is
// given real pointer and key events (XTest), the window manager focuses the windows that are
// clicked, and each value typed into a field of the page must reach the processor.
// Runs under with-openbox.sh.

#include "EditorHost.h"
#include "HostedPlugin.h"
#include "PageSession.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <iostream>
#include <optional>
#include <thread>

using namespace tessary::test;

namespace
{
juce::String quoted (const juce::String& s) { return juce::JSON::toString (s); }

// A plain top-level window of another application, placed where the user put it (clear of the
// plug-in's window), not where the window manager would choose.
Window createApplicationWindow (Display* display, int x, int y, const char* name)
{
    const auto screen = DefaultScreen (display);
    const auto window = XCreateSimpleWindow (display, RootWindow (display, screen), x, y, 200, 150, 0,
                                             BlackPixel (display, screen), WhitePixel (display, screen));
    XStoreName (display, window, name);
    XSizeHints position {};
    position.flags = USPosition | PPosition;
    position.x = x;
    position.y = y;
    XSetWMNormalHints (display, window, &position);
    return window;
}

// A connection of the test's own to the server, which plays the user: it moves the pointer,
// clicks and types through XTest, and keeps a plain window elsewhere on the screen to click
// into (another application).
class User
{
public:
    User() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &event, &error, &major, &minor) == True;
        other = createApplicationWindow (display, otherX, otherY, "Another application");
        XSelectInput (display, other, KeyPressMask | ButtonPressMask | FocusChangeMask);
        XMapRaised (display, other);
        XSync (display, False);
    }

    ~User()
    {
        if (display != nullptr)
        {
            XDestroyWindow (display, other);
            XCloseDisplay (display);
        }
    }

    bool ready() const { return display != nullptr && hasXTest; }

    void clickAt (int x, int y)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
    }

    // Clicks into a window of another application: by default the plain one this user keeps.
    void clickElsewhere (Window window = 0)
    {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates (display, window != 0 ? window : other, DefaultRootWindow (display), 20, 20, &x, &y, &child);
        clickAt (x, y);
    }

    // Key presses the other application has received since the last call.
    int keysReachingElsewhere()
    {
        int count = 0;
        XEvent event;
        while (XCheckWindowEvent (display, other, KeyPressMask, &event) == True)
            ++count;
        return count;
    }

    void key (KeySym symbol, bool withControl = false)
    {
        const auto control = XKeysymToKeycode (display, XK_Control_L);
        const auto code = XKeysymToKeycode (display, symbol);
        if (withControl)
            XTestFakeKeyEvent (display, control, True, CurrentTime);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        if (withControl)
            XTestFakeKeyEvent (display, control, False, CurrentTime);
        XSync (display, False);
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            key (c == '-' ? XK_minus : c == '.' ? XK_period : c == ',' ? XK_comma : (KeySym) (XK_0 + (c - '0')));
    }

    // The innermost window at a point of the screen: there, the page's own window.
    Window windowAt (int x, int y) const
    {
        Window at = DefaultRootWindow (display);
        for (;;)
        {
            Window child = 0;
            int cx = 0, cy = 0;
            if (XTranslateCoordinates (display, DefaultRootWindow (display), at, x, y, &cx, &cy, &child) == False || child == 0)
                return at;
            at = child;
        }
    }

    // Moves the keyboard to a window, as a host does on purpose: a plain focus request of
    // another client, with no click.
    void giveKeyboardTo (Window window)
    {
        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XSync (display, False);
    }

    // Asks the window manager to activate a window, as a task bar or a host raising its plug-in
    // window does: no click is involved.
    void activate (Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the window manager obeys without second thoughts
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync (display, False);
    }

    // A window's size as the server has it.
    juce::Point<int> sizeOf (Window window) const
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return {};
        return { attributes.width, attributes.height };
    }

    Window otherApplication() const { return other; }

    // Whether the window manager has taken the window: it mapped it and says so in its WM_STATE.
    bool isManaged (Window window) const
    {
        const auto wmState = XInternAtom (display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const bool normal = XGetWindowProperty (display, window, wmState, 0, 1, False, wmState, &type, &format, &count, &left, &data) == Success
                         && data != nullptr && format == 32 && count == 1 && *reinterpret_cast<long*> (data) == NormalState;
        if (data != nullptr)
            XFree (data);
        return normal;
    }

    // The window with the keyboard and those around it, for a failure's message.
    juce::String keyboardOwner() const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        return focus == PointerRoot ? juce::String ("PointerRoot") : focus == None ? juce::String ("nothing") : chainOf (focus);
    }

    // What the screen holds, for a failure's message: the top-level windows from the bottom up
    // (place, size, name), the windows under a point, the window with the keyboard, and whether
    // another client holds the pointer (then no click reaches any window).
    juce::String describeScreen (int x, int y) const
    {
        const auto root = DefaultRootWindow (display);
        juce::String out;
        out << "pointer at " << x << "," << y << "; under it: " << chainOf (windowAt (x, y)) << "\n";
        out << "keyboard with: " << keyboardOwner() << "\n";
        const auto grab = XGrabPointer (display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        if (grab == GrabSuccess)
            XUngrabPointer (display, CurrentTime);
        out << "pointer: " << (grab == GrabSuccess ? "free" : grab == AlreadyGrabbed ? "grabbed by another client"
                                                             : grab == GrabFrozen ? "frozen by another client's grab"
                                                                                  : "not grabbable")
            << "\n";
        Window rootOut = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, root, &rootOut, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count; ++i)
            {
                XWindowAttributes a {};
                if (XGetWindowAttributes (display, children[i], &a) == 0 || a.map_state != IsViewable)
                    continue;
                out << "  window " << juce::String::toHexString ((juce::int64) children[i]) << " at " << a.x << "," << a.y
                    << " size " << a.width << "x" << a.height << " " << nameWithin (children[i]) << "\n";
            }
            if (children != nullptr)
                XFree (children);
        }
        XSync (display, False);
        return out;
    }

    // The first input-only child of a window (JUCE's 1x1 key proxy in its top-level window), or 0.
    Window inputOnlyChildOf (Window window) const
    {
        Window root = 0, parent = 0, *children = nullptr, found = 0;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            XWindowAttributes attributes {};
            if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.c_class == InputOnly)
                found = children[i];
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    // Whether the keyboard is with this window or one inside it.
    bool keyboardWithin (Window window) const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        while (focus != 0 && focus != PointerRoot)
        {
            if (focus == window)
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, focus, &root, &parent, &children, &count) == 0)
                return false;
            if (children != nullptr)
                XFree (children);
            if (parent == root)
                return false;
            focus = parent;
        }
        return false;
    }

private:
    // The window's name, or the first name among its descendants (a frame's client), in quotes.
    juce::String nameWithin (Window window) const
    {
        char* name = nullptr;
        if (XFetchName (display, window, &name) != 0 && name != nullptr)
        {
            const auto text = "\"" + juce::String (name) + "\"";
            XFree (name);
            return text;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        juce::String found;
        if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
        {
            for (unsigned int i = 0; i < count && found.isEmpty(); ++i)
                found = nameWithin (children[i]);
            if (children != nullptr)
                XFree (children);
        }
        return found;
    }

    // A window and its ancestors below the root, innermost first, each with its name if it has one.
    juce::String chainOf (Window window) const
    {
        juce::StringArray chain;
        while (window != 0 && window != DefaultRootWindow (display))
        {
            char* name = nullptr;
            juce::String entry = juce::String::toHexString ((juce::int64) window);
            if (XFetchName (display, window, &name) != 0 && name != nullptr)
            {
                entry << " \"" << name << "\"";
                XFree (name);
            }
            chain.add (entry);
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
                break;
            if (children != nullptr)
                XFree (children);
            window = parent;
        }
        return chain.isEmpty() ? juce::String ("the root") : chain.joinIntoString (" < ");
    }

    Display* display = nullptr;
    Window other = 0;
    bool hasXTest = false;
    static constexpr int otherX = 1300, otherY = 900;
};

// Another application of the kind most toolkits make: it asks the window manager to offer it the
// keyboard (WM_TAKE_FOCUS) rather than to set it, and takes it itself, with the time of the click
// the offer answers. It runs on a connection and a thread of its own, as a separate program does.
class SelfFocusingApplication
{
public:
    SelfFocusingApplication() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        window = createApplicationWindow (display, x, y, "An application that takes the keyboard itself");
        XWMHints hints {};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints (display, window, &hints);
        takeFocus = XInternAtom (display, "WM_TAKE_FOCUS", False);
        XSetWMProtocols (display, window, &takeFocus, 1);
        XSelectInput (display, window, KeyPressMask);
        XMapRaised (display, window);
        XSync (display, False);
        thread = std::thread ([this] { serve(); });
    }

    ~SelfFocusingApplication()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }
    }

    Window handle() const { return window; }
    int keyPresses() const { return keys; }

private:
    void serve()
    {
        pollfd connection { ConnectionNumber (display), POLLIN, 0 };
        while (! stop)
        {
            if (XPending (display) == 0)
            {
                poll (&connection, 1, 10);
                continue;
            }
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == KeyPress)
                ++keys;
            else if (event.type == ClientMessage && (Atom) event.xclient.data.l[0] == takeFocus)
            {
                XSetInputFocus (display, window, RevertToParent, (Time) event.xclient.data.l[1]);
                XFlush (display);
            }
        }
    }

    Display* display = nullptr;
    Window window = 0;
    Atom takeFocus = 0;
    std::atomic<int> keys { 0 };
    std::atomic<bool> stop { false };
    std::thread thread;
    static constexpr int x = 1300, y = 600;
};

// Holds the window manager while it lives (it is stopped, as on a desktop too loaded to answer in
// time): a click meanwhile waits for it, and it answers the click only once let go.
class HeldWindowManager
{
public:
    HeldWindowManager() : pid (juce::SystemStats::getEnvironmentVariable ("TESSARY_WM_PID", {}).getIntValue())
    {
        if (pid <= 0 || kill (pid, SIGSTOP) != 0)
            pid = 0;
        // The signal takes effect when the window manager next runs: wait until it has.
        else if (! waitUntil ([this] { return state() == 'T'; }, 5000))
            ADD_FAILURE() << "the window manager did not stop";
    }

    ~HeldWindowManager() { release(); }

    bool holding() const { return pid > 0; }

    void release()
    {
        if (pid > 0)
            kill (pid, SIGCONT);
        pid = 0;
    }

private:
    char state() const
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.fromLastOccurrenceOf (")", false, false).trimStart()[0];
    }

    int pid;
    JUCE_DECLARE_NON_COPYABLE (HeldWindowManager)
};

// The centre of a page element in the page's own coordinates (CSS pixels), or nothing.
std::optional<juce::Point<int>> centreOf (const juce::String& selector)
{
    const auto centre = probe::evaluate ("(function () { var e = document.querySelector(" + quoted (selector) + ");"
                                         " if (!e) return null; var r = e.getBoundingClientRect();"
                                         " if (r.width < 4 || r.height < 4) return null;"
                                         " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    if (! centre || ! centre->isArray() || centre->size() != 2)
        return std::nullopt;
    return juce::Point<int> ((int) (*centre)[0], (int) (*centre)[1]);
}

int pagePresses()
{
    const auto presses = probe::evaluate ("window.__presses");
    return presses ? (int) *presses : -1;
}

// The plug-in's window with its page up and the output trim's field showing, a user at the
// keyboard, and openbox managing the screen.
class WindowKeyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (user.ready()) << "no X display with the XTest extension";
        // A window manager that has just started can take seconds more before it serves; the
        // plug-in's window is opened once it has taken a window.
        ASSERT_TRUE (waitUntil ([&] { return user.isManaged (user.otherApplication()); }))
            << "the window manager never took a window\n" << user.describeScreen (0, 0);
        session = std::make_unique<PageSession> (*plugin);
        ASSERT_TRUE (session->booted);
        // Nothing is measured before the host's window and the page in it have the size they
        // opened at: a window manager answering late would otherwise move the field afterwards.
        auto& editor = session->window->editor();
        const auto sizeOf = [] (const juce::Component& c) { return c.getLocalBounds().getBottomRight(); };
        const auto opened = sizeOf (editor);
        ASSERT_TRUE (waitUntil ([&] {
            const auto viewport = probe::evaluate ("[window.innerWidth, window.innerHeight]");
            return user.sizeOf (hostTopLevel()) == sizeOf (*editor.getTopLevelComponent()) && viewport && viewport->size() == 2
                && juce::Point<int> ((*viewport)[0], (*viewport)[1]) == sizeOf (editor);
        })) << "the host's window never settled under the window manager\n" << user.describeScreen (0, 0);
        ASSERT_TRUE (sizeOf (editor) == opened) << "the host's window was resized from " << opened.toString() << " to "
                                                << sizeOf (editor).toString() << "\n" << user.describeScreen (0, 0);
        ASSERT_TRUE (showInCell ("Output", trimField));
        ASSERT_TRUE (waitUntil ([&] { return measureField(); }));
        page = user.windowAt (field.x, field.y);
        // Counts the presses the page has seen, so a test knows the window manager has let a
        // click through.
        ASSERT_TRUE (probe::evaluate ("(window.__presses = 0, window.addEventListener('pointerdown',"
                                      " function () { window.__presses++; }, true), true)").has_value());
    }

    // Where the trim field's centre is on the screen, measured afresh; false when it does not show.
    bool measureField()
    {
        const auto inPage = centreOf (trimField);
        if (inPage)
            field = session->window->editor().getScreenPosition() + *inPage;
        return inPage.has_value();
    }

    void TearDown() override { session = nullptr; }

    // Clicks the trim field as a user does, and gives the window manager, the host and the
    // page time to answer the click: the page has seen the press, and the keyboard is with the
    // page (a bounded wait: where it never gets there, the typing that follows is lost). With
    // heldMs, the window manager is held that long around the click.
    void clickTrimField (int heldMs = 0)
    {
        measureField();
        const auto before = pagePresses();
        {
            HeldWindowManager held;
            if (heldMs > 0)
                ASSERT_TRUE (held.holding()) << "no window manager to hold (TESSARY_WM_PID)";
            else
                held.release();
            user.clickAt (field.x, field.y);
            pumpMessages (heldMs);
        }
        if (! waitUntil ([&] { return pagePresses() > before; }, kAnswerMs))
            ADD_FAILURE() << "the page never saw the click" << (describedMiss ? juce::String() : describeMiss());
        waitUntil ([&] { return user.keyboardWithin (page); }, kAnswerMs);
    }

    // Clicks into the other application, and waits until the window manager gave it the keyboard.
    void clickElsewhere()
    {
        user.clickElsewhere();
        EXPECT_TRUE (waitUntil ([&] { return user.keyboardWithin (user.otherApplication()); }, kAnswerMs))
            << "the other application never got the keyboard; it is with " << user.keyboardOwner();
    }

    // Whether the page takes itself for having the keyboard, as its toolkit was last told.
    bool pageTakesItselfForFocused()
    {
        const auto focused = probe::evaluate ("document.hasFocus()");
        return focused && (bool) *focused;
    }

    // Where everything was at the first click the page did not see: the screen, and the page.
    juce::String describeMiss()
    {
        describedMiss = true;
        saveScreenshot (artefactsFolder().getChildFile ("window-keyboard-missed-click.png"));
        const auto pageState = probe::evaluate ("JSON.stringify({ href: location.href, viewport: [window.innerWidth, window.innerHeight],"
                                                " presses: window.__presses, focused: document.hasFocus(), active: document.activeElement"
                                                " ? document.activeElement.outerHTML.slice(0, 120) : null })");
        juce::String out;
        out << "\nthe editor at " << session->window->editor().getScreenBounds().toString() << ", the field at "
            << field.toString() << ", the page's window " << juce::String::toHexString ((juce::int64) page)
            << "\n" << user.describeScreen (field.x, field.y) << "the page said \"ready\" " << logLines ("ready").size()
            << " times; page: " << (pageState ? pageState->toString() : juce::String ("no answer")) << "\n";
        return out;
    }

    // Types a value into the field that has the keyboard, as a user does (select all, the digits,
    // Return); true when it reached the processor.
    bool typeTrim (double want)
    {
        user.key (XK_a, true);
        user.type (juce::String (want, 1));
        user.key (XK_Return);
        return waitUntil ([&] { return std::abs (trim() - want) < 0.05; }, kAnswerMs);
    }

    // The host's own top-level window, which holds the plug-in's window.
    Window hostTopLevel()
    {
        auto* peer = session->window->editor().getTopLevelComponent()->getPeer();
        return peer != nullptr ? (Window) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
    }

    double trim() { return hostPlainValue (*plugin, kOutput); }
    // The value the strip's Output cell shows (its minus sign is U+2212).
    double outputCellShows()
    {
        const auto shown = probe::evaluate ("(function () { var c = Array.prototype.find.call(document.querySelectorAll('.scell'),"
                                            " function (x) { var k = x.querySelector('k'); return k && k.textContent === 'Output'; });"
                                            " return c ? c.querySelector('v b').textContent.replace('\\u2212', '-') : ''; })()");
        return shown ? shown->toString().getDoubleValue() : std::nan ("");
    }
    juce::String trimFieldText()
    {
        return probe::evaluate ("document.querySelector(" + quoted (trimField) + ").value").value_or ("<none>").toString();
    }

    // How long the window manager, the host and the page may take to answer a click or the keys
    // typed: a bound for a failing run on a machine that is busy with much else, never a pause.
    static constexpr int kAnswerMs = 20000;
    // How long the plug-in may still answer a click into the page, with a margin.
    static constexpr int kClickAnswersMs = 1500;
    const juce::String trimField { "input.numfield[aria-label=\"Trim\"]" };
    User user;
    std::unique_ptr<juce::AudioPluginInstance> plugin = loadPlugin();
    std::unique_ptr<PageSession> session;
    juce::Point<int> field;
    Window page = 0;
    bool describedMiss = false;
};
} // namespace

//==============================================================================
// The user edits the trim again and again, sometimes coming from another application, sometimes
// straight after the last value (the window manager then focuses the host's frame around a page
// that already has the keyboard).
TEST_F (WindowKeyboard, EveryValueTypedIntoTheFieldLands)
{
    constexpr int attempts = 20;
    int landed = 0;
    for (int i = 0; i < attempts; ++i)
    {
        const double want = -1.0 - 0.5 * i;
        const auto typed = juce::String (want, 1);
        const bool fromElsewhere = i % 2 == 0;
        SCOPED_TRACE ("attempt " + juce::String (i) + ": " + typed + (fromElsewhere ? ", from another application" : ", again"));
        if (fromElsewhere)
        {
            clickElsewhere();
        }
        clickTrimField();
        if (typeTrim (want))
            ++landed;
        else
            ADD_FAILURE() << "typed " << typed << ", the processor holds " << trim() << " and the field shows " << trimFieldText();
    }
    EXPECT_EQ (landed, attempts);
    const double last = -1.0 - 0.5 * (attempts - 1);
    EXPECT_TRUE (waitUntil ([&] { return std::abs (outputCellShows() - last) < 0.05; }, kAnswerMs))
        << "the Output cell shows " << outputCellShows();
    saveScreenshot (artefactsFolder().getChildFile ("window-typed-under-openbox.png"));
}

// The host moves the keyboard to a window of its own on purpose while the pointer rests over the
// page, long after the last click: the keyboard stays with the host. With the host's key proxy,
// what is typed next goes to the host, not into the page's field; with the top-level window
// itself, X sends the keys to the window under the pointer (the page's), which is the X server's
// routing, not the page taking the keyboard back, so only the focus is checked there.
TEST_F (WindowKeyboard, AHostMovingTheKeyboardWithoutAClickKeepsIt)
{
    const auto topLevel = hostTopLevel();
    ASSERT_NE (topLevel, 0u);

    const struct
    {
        const char* target;
        Window window;
        bool typeAfterwards;
        const char* screenshot;
    } cases[] = {
        { "the host's top-level window", topLevel, false, "window-host-keeps-keyboard-top-level.png" },
        { "the host's key proxy", user.inputOnlyChildOf (topLevel), true, "window-host-keeps-keyboard-key-proxy.png" },
    };
    double typed = -2.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        ASSERT_NE (c.window, 0u);
        typed -= 1.0;
        clickTrimField();
        ASSERT_TRUE (typeTrim (typed)) << "the value typed into the page never landed";
        ASSERT_TRUE (user.keyboardWithin (page));

        // The pointer stays over the field; a while later the host takes the keyboard.
        pumpMessages (2000);
        user.giveKeyboardTo (c.window);
        EXPECT_FALSE (waitUntil ([&] { return user.keyboardWithin (page); }, 3000)) << "the page took the keyboard back";
        EXPECT_TRUE (user.keyboardWithin (c.window));

        if (c.typeAfterwards)
        {
            const auto hostKeysBefore = session->window->keyPresses();
            user.key (XK_a, true);
            user.type ("7");
            user.key (XK_Return);
            EXPECT_TRUE (waitUntil ([&] { return session->window->keyPresses() > hostKeysBefore; }, kAnswerMs))
                << "the keys did not reach the host";
            EXPECT_NEAR (trim(), typed, 0.05);
            EXPECT_EQ (trimFieldText(), juce::String (typed, 1));
        }
        saveScreenshot (artefactsFolder().getChildFile (c.screenshot));
    }
}

// The page takes the keyboard back only from its own window's frame, after a click into it: a
// click into another application leaves the keyboard there.
TEST_F (WindowKeyboard, AClickIntoAnotherApplicationTakesTheKeyboardAway)
{
    clickTrimField();
    ASSERT_TRUE (typeTrim (-3.0)) << "the first value never landed";
    user.keysReachingElsewhere();

    clickElsewhere();
    user.type ("7");
    user.key (XK_Return);
    int keys = 0;
    EXPECT_TRUE (waitUntil ([&] { return (keys += user.keysReachingElsewhere()) >= 2; }, kAnswerMs));
    EXPECT_EQ (keys, 2) << "the other application did not get the keys";
    EXPECT_FALSE (user.keyboardWithin (page));
    EXPECT_NEAR (trim(), -3.0, 0.05);
    EXPECT_EQ (trimFieldText(), juce::String ("-3.0"));
}

// Whatever happened before, a click into the field gives the page the keyboard: the value typed
// next lands, and so do those typed after the next clicks. Before the click, the window manager
// is held around it (it answers late, as on a loaded desktop), the host moved the keyboard to its
// own window moments after an earlier click, or the plug-in's window was activated without a click.
TEST_F (WindowKeyboard, AClickIntoTheFieldAlwaysGivesItTheKeyboard)
{
    enum class Before { nothing, clickElsewhere, hostTakesKeyboard, windowActivated };
    const struct
    {
        const char* name;
        Before before;
        int afterMs; // how long after the earlier click the host takes the keyboard
        int heldMs;  // how long the window manager is held around the click
    } cases[] = {
        { "held 1.5 s, into the field that has the keyboard", Before::nothing, 0, 1500 },
        { "held 3 s, into the field that has the keyboard", Before::nothing, 0, 3000 },
        { "held 1.5 s, coming from another application", Before::clickElsewhere, 0, 1500 },
        { "held 3 s, coming from another application", Before::clickElsewhere, 0, 3000 },
        { "the host took the keyboard 100 ms after a click", Before::hostTakesKeyboard, 100, 0 },
        { "the host took the keyboard 200 ms after a click", Before::hostTakesKeyboard, 200, 0 },
        { "the host took the keyboard 300 ms after a click", Before::hostTakesKeyboard, 300, 0 },
        { "the plug-in's window activated without a click", Before::windowActivated, 0, 0 },
    };
    const auto topLevel = hostTopLevel();
    ASSERT_NE (topLevel, 0u);

    double value = -1.0;
    clickTrimField();
    ASSERT_TRUE (typeTrim (value)) << "the first value never landed";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        switch (c.before)
        {
            case Before::nothing:
                break;
            case Before::clickElsewhere:
                clickElsewhere();
                break;
            case Before::hostTakesKeyboard:
                clickTrimField();
                pumpMessages (c.afterMs);
                user.giveKeyboardTo (topLevel);
                // Whatever the plug-in does about it, it has done once a click's answers are over.
                pumpMessages (1500);
                break;
            case Before::windowActivated:
                clickElsewhere();
                user.activate (topLevel);
                EXPECT_TRUE (waitUntil ([&] { return user.keyboardWithin (topLevel); }, kAnswerMs)) << "the window manager never activated the window";
                break;
        }

        clickTrimField (c.heldMs);
        value -= 0.5;
        EXPECT_TRUE (typeTrim (value)) << "typed " << value << " after the click, the processor holds " << trim()
                                       << " and the field shows " << trimFieldText()
                                       << "; the keyboard is with " << user.keyboardOwner();

        // Later clicks keep working: one straight after, one coming from another application.
        for (const bool fromElsewhere : { false, true })
        {
            if (fromElsewhere)
            {
                clickElsewhere();
            }
            clickTrimField();
            value -= 0.5;
            EXPECT_TRUE (typeTrim (value)) << "typed " << value << " after a later click" << (fromElsewhere ? " from another application" : "")
                                           << ", the processor holds " << trim() << " and the field shows " << trimFieldText()
                                           << "; the keyboard is with " << user.keyboardOwner();
        }
    }
    EXPECT_TRUE (waitUntil ([&] { return std::abs (outputCellShows() - value) < 0.05; }, kAnswerMs))
        << "the Output cell shows " << outputCellShows();
    saveScreenshot (artefactsFolder().getChildFile ("window-keyboard-after-late-clicks.png"));
}


// A click into another application takes the keyboard from the page however soon it follows a
// click into the page, and however late the window manager answers, for an application the window
// manager gives the keyboard to and for one that takes it itself: nothing typed afterwards reaches
// the page. The window manager is held (a loaded desktop) around the click elsewhere, or around
// both clicks, which it then answers in one burst. The keys go to the other application, or to
// the host's own window where the host took the keyboard itself: JUCE's side of the test host
// answers its window being focused for the first click with a move stamped with the server's
// current time, which can land after the window manager's answer to the second.
TEST_F (WindowKeyboard, AClickElsewhereSoonAfterAClickIntoThePageTakesTheKeyboard)
{
    SelfFocusingApplication selfFocusing;
    ASSERT_TRUE (waitUntil ([&] { return user.isManaged (selfFocusing.handle()); })) << "the window manager never took the application";
    clickTrimField();
    ASSERT_TRUE (typeTrim (-3.0)) << "the first value never landed";
    ASSERT_TRUE (pageTakesItselfForFocused());

    enum class Held { none, clickElsewhere, bothClicks };
    const struct
    {
        const char* name;
        Held held;
        int ms;
    } lateness[] = {
        { "at once", Held::none, 0 },
        { "to the click elsewhere 300 ms late", Held::clickElsewhere, 300 },
        { "to the click elsewhere 1.2 s late", Held::clickElsewhere, 1200 },
        { "to both clicks 300 ms after the second", Held::bothClicks, 300 },
        { "to both clicks 1.2 s after the second", Held::bothClicks, 1200 },
    };
    const struct
    {
        const char* name;
        Window window;
        std::function<int()> keys;
        std::vector<int> afterMs;
    } applications[] = {
        { "an application the window manager gives the keyboard to", user.otherApplication(),
          [&] { return user.keysReachingElsewhere(); }, { 0, 50, 150, 400, 800 } },
        { "an application that takes the keyboard itself", selfFocusing.handle(),
          [&] { return selfFocusing.keyPresses(); }, { 0, 150, 800 } },
    };

    int rows = 0, hostTookIt = 0;
    for (const auto& application : applications)
        for (const auto after : application.afterMs)
            for (const auto& late : lateness)
            {
                SCOPED_TRACE (juce::String (application.name) + ", clicked " + juce::String (after)
                              + " ms after the field, the window manager answering " + late.name);
                ++rows;
                measureField();
                const auto presses = pagePresses();
                const auto keysThere = application.keys();
                const auto hostKeys = session->window->keyPresses();
                {
                    std::optional<HeldWindowManager> held;
                    if (late.held == Held::bothClicks)
                        held.emplace();
                    user.clickAt (field.x, field.y);
                    pumpMessages (after);
                    // XTest stamps a click with the server's time, in milliseconds: no user's two
                    // clicks into two windows share one, as two clicks straight after another would.
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                    if (late.held == Held::clickElsewhere)
                        held.emplace();
                    if (held)
                        ASSERT_TRUE (held->holding()) << "no window manager to hold (TESSARY_WM_PID)";
                    user.clickElsewhere (application.window);
                    pumpMessages (late.ms);
                }
                EXPECT_TRUE (waitUntil ([&] { return pagePresses() > presses; }, kAnswerMs)) << "the page never saw its click";

                // The keyboard leaves the page, and stays away once every answer to the clicks came.
                const auto away = [&] {
                    return ! user.keyboardWithin (page) && (user.keyboardWithin (application.window) || user.keyboardWithin (hostTopLevel()));
                };
                EXPECT_TRUE (waitUntil (away, kAnswerMs)) << "the keyboard is with " << user.keyboardOwner();
                pumpMessages (kClickAnswersMs);
                EXPECT_TRUE (away()) << "the keyboard went back to " << user.keyboardOwner();
                EXPECT_FALSE (pageTakesItselfForFocused()) << "the page still shows a focused field";

                user.type ("7");
                user.key (XK_Return);
                const auto keysElsewhere = [&] { return application.keys() - keysThere + session->window->keyPresses() - hostKeys; };
                EXPECT_TRUE (waitUntil ([&] { return keysElsewhere() >= 2; }, kAnswerMs))
                    << keysElsewhere() << " of 2 keys reached the application and the host; the keyboard is with " << user.keyboardOwner();
                pumpMessages (100);
                EXPECT_NEAR (trim(), -3.0, 0.05) << "the keys reached the page";
                EXPECT_EQ (trimFieldText(), juce::String ("-3.0")) << "the keys reached the page";
                if (session->window->keyPresses() > hostKeys)
                    ++hostTookIt;

                if (std::abs (trim() + 3.0) >= 0.05)
                {
                    clickTrimField();
                    typeTrim (-3.0);
                }
            }
    // How often JUCE's side of the test host took the keyboard itself: not the plug-in's doing.
    std::cout << "[          ] the host's own window took the keyboard in " << hostTookIt << " of " << rows << " rows\n";
    saveScreenshot (artefactsFolder().getChildFile ("window-keyboard-after-clicks-elsewhere.png"));
}
