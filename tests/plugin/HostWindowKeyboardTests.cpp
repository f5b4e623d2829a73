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

#include <cmath>
#include <memory>
#include <optional>

using namespace tessary::test;

namespace
{
juce::String quoted (const juce::String& s) { return juce::JSON::toString (s); }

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
        const auto screen = DefaultScreen (display);
        other = XCreateSimpleWindow (display, RootWindow (display, screen), otherX, otherY, 200, 150, 0,
                                     BlackPixel (display, screen), WhitePixel (display, screen));
        XStoreName (display, other, "Another application");
        // Placed where the user put it, clear of the plug-in's window, not where the window
        // manager would choose.
        XSizeHints hints {};
        hints.flags = USPosition | PPosition;
        hints.x = otherX;
        hints.y = otherY;
        XSetWMNormalHints (display, other, &hints);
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

    // Clicks into the other application's window.
    void clickElsewhere()
    {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates (display, other, DefaultRootWindow (display), 20, 20, &x, &y, &child);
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
    Display* display = nullptr;
    Window other = 0;
    bool hasXTest = false;
    static constexpr int otherX = 1300, otherY = 900;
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
        session = std::make_unique<PageSession> (*plugin);
        ASSERT_TRUE (session->booted);
        ASSERT_TRUE (showInCell ("Output", trimField));
        std::optional<juce::Point<int>> inPage;
        ASSERT_TRUE (waitUntil ([&] { return (inPage = centreOf (trimField)).has_value(); }));
        field = session->window->editor().getScreenPosition() + *inPage;
        page = user.windowAt (field.x, field.y);
        // Counts the presses the page has seen, so a test knows the window manager has let a
        // click through.
        ASSERT_TRUE (probe::evaluate ("(window.__presses = 0, window.addEventListener('pointerdown',"
                                      " function () { window.__presses++; }, true), true)").has_value());
    }

    void TearDown() override { session = nullptr; }

    // Clicks the trim field as a user does, and gives the window manager, the host and the
    // page time to answer the click: the page has seen the press, and the keyboard is with the
    // page (a bounded wait: where it never gets there, the typing that follows is lost).
    void clickTrimField()
    {
        const auto before = pagePresses();
        user.clickAt (field.x, field.y);
        EXPECT_TRUE (waitUntil ([&] { return pagePresses() > before; }, 10000)) << "the page never saw the click";
        pumpMessages (100);
        waitUntil ([&] { return user.keyboardWithin (page); }, 3000);
        pumpMessages (100);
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

    const juce::String trimField { "input.numfield[aria-label=\"Trim\"]" };
    User user;
    std::unique_ptr<juce::AudioPluginInstance> plugin = loadPlugin();
    std::unique_ptr<PageSession> session;
    juce::Point<int> field;
    Window page = 0;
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
            user.clickElsewhere();
            pumpMessages (100);
        }
        clickTrimField();
        user.key (XK_a, true);
        user.type (typed);
        user.key (XK_Return);
        if (waitUntil ([&] { return std::abs (trim() - want) < 0.05; }, 5000))
            ++landed;
        else
            ADD_FAILURE() << "typed " << typed << ", the processor holds " << trim() << " and the field shows " << trimFieldText();
    }
    EXPECT_EQ (landed, attempts);
    const double last = -1.0 - 0.5 * (attempts - 1);
    EXPECT_TRUE (waitUntil ([&] { return std::abs (outputCellShows() - last) < 0.05; }, 5000))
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
    auto* hostWindow = session->window->editor().getTopLevelComponent();
    ASSERT_NE (hostWindow->getPeer(), nullptr);
    const auto hostTopLevel = (Window) (juce::pointer_sized_uint) hostWindow->getPeer()->getNativeHandle();

    const struct
    {
        const char* target;
        Window window;
        bool typeAfterwards;
        const char* screenshot;
    } cases[] = {
        { "the host's top-level window", hostTopLevel, false, "window-host-keeps-keyboard-top-level.png" },
        { "the host's key proxy", user.inputOnlyChildOf (hostTopLevel), true, "window-host-keeps-keyboard-key-proxy.png" },
    };
    double typed = -2.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.target);
        ASSERT_NE (c.window, 0u);
        typed -= 1.0;
        clickTrimField();
        user.key (XK_a, true);
        user.type (juce::String (typed, 1));
        user.key (XK_Return);
        ASSERT_TRUE (waitUntil ([&] { return std::abs (trim() - typed) < 0.05; }, 5000)) << "the value typed into the page never landed";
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
            pumpMessages (500);
            EXPECT_GT (session->window->keyPresses(), hostKeysBefore) << "no key reached the host";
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
    user.key (XK_a, true);
    user.type ("-3");
    user.key (XK_Return);
    ASSERT_TRUE (waitUntil ([&] { return std::abs (trim() + 3.0) < 0.05; }, 5000)) << "the first value never landed";
    user.keysReachingElsewhere();

    user.clickElsewhere();
    pumpMessages (500);
    user.type ("7");
    user.key (XK_Return);
    pumpMessages (500);
    EXPECT_EQ (user.keysReachingElsewhere(), 2) << "the other application did not get the keys";
    EXPECT_FALSE (user.keyboardWithin (page));
    EXPECT_NEAR (trim(), -3.0, 0.05);
    EXPECT_EQ (trimFieldText(), juce::String ("-3.0"));
}
