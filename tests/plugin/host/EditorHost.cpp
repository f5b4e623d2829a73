// GoogleTest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "EditorHost.h"

#include "HostedPlugin.h"
#include "WindowSystemX11.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>

namespace tessary::test
{
bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        pumpMessages (10);
    }
    return true;
}

void prepareHostWindows()
{
    tessary::prepareWindowSystem();
}

//==============================================================================
namespace
{
// A top-level window as the X server has it: whether a window manager has taken it (true when
// none runs on the display; otherwise it has mapped the window and says so in its WM_STATE),
// and its size.
struct ServerView
{
    bool managed = false;
    juce::Point<int> size;
};

ServerView serverViewOf (juce::Component& window)
{
    ServerView view;
    auto* peer = window.getPeer();
    auto* display = XOpenDisplay (nullptr);
    if (peer == nullptr || display == nullptr)
    {
        if (display != nullptr)
            XCloseDisplay (display);
        return view;
    }
    const auto windowH = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto property = [display] (::Window w, const char* name, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        long first = -1;
        if (XGetWindowProperty (display, w, XInternAtom (display, name, False), 0, 1, False, type, &actual, &format, &count,
                                &left, &data) == Success && data != nullptr && format == 32 && count == 1)
            first = *reinterpret_cast<long*> (data);
        if (data != nullptr)
            XFree (data);
        return first;
    };
    const bool managerRuns = property (DefaultRootWindow (display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != -1;
    view.managed = ! managerRuns || property (windowH, "WM_STATE", XInternAtom (display, "WM_STATE", False)) == NormalState;
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, windowH, &attributes) != 0)
        view.size = { attributes.width, attributes.height };
    XCloseDisplay (display);
    return view;
}
} // namespace

struct HostWindow::Window : juce::DocumentWindow, juce::KeyListener
{
    // Shown empty; the editor goes in once a window manager, where one runs, has taken the window
    // at its size (serverViewOf). JUCE creates a window 1 pixel square and sizes it afterwards; a
    // window manager busy when the window is made can take it at that size, and an editor already
    // in it would be squeezed to its smallest size.
    explicit Window (juce::AudioProcessorEditor& editor)
        : DocumentWindow ("Test host", juce::Colours::darkgrey, 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setBounds (0, 0, editor.getWidth(), editor.getHeight());
        addKeyListener (this);
        setVisible (true);
    }
    ~Window() override { removeKeyListener (this); }
    void closeButtonPressed() override {}
    bool keyPressed (const juce::KeyPress&, juce::Component*) override
    {
        ++keyPresses;
        return false;
    }
    int keyPresses = 0;
};

HostWindow::HostWindow (juce::AudioPluginInstance& plugin)
{
    editorComponent.reset (plugin.createEditorIfNeeded());
    if (editorComponent == nullptr)
    {
        ADD_FAILURE() << "the plug-in made no editor";
        std::abort();
    }
    prepareHostWindows();
    window = std::make_unique<Window> (*editorComponent);
    // The window manager may take the window before it has honoured the window's size (JUCE
    // makes it 1 pixel square and sizes it afterwards); the size is then asked for again.
    const auto wanted = editorComponent->getLocalBounds().getBottomRight();
    EXPECT_TRUE (waitUntil ([this, wanted] {
        const auto view = serverViewOf (*window);
        if (! view.managed || view.size == wanted)
            return view.managed;
        if (window->getLocalBounds().getBottomRight() == view.size)
            window->setSize (wanted.x, wanted.y);
        return false;
    })) << "the host's window never got its size under the window manager";
    window->setContentNonOwned (editorComponent.get(), true);
}

HostWindow::~HostWindow()
{
    window = nullptr;
    editorComponent = nullptr;
    // The plug-in ends a closed window's web view from its message loop; let it, so no helper
    // outlives the test that opened it.
    EXPECT_TRUE (waitUntil ([] { return probe::retiredWebViews() == 0; }));
}

int HostWindow::keyPresses() const
{
    return window->keyPresses;
}

void HostWindow::setVisible (bool visible)
{
    window->setVisible (visible);
}

void HostWindow::resizeTo (int width, int height)
{
    editorComponent->setSize (width, height);
}

//==============================================================================
AudioThread::AudioThread (juce::AudioPluginInstance& p, int size)
    : juce::Thread ("Test audio"), plugin (p), blockSize (size)
{
    startThread (juce::Thread::Priority::high);
}

AudioThread::~AudioThread()
{
    stopThread (10000);
}

void AudioThread::run()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    while (! threadShouldExit())
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto s = (float) (0.25 * std::sin (phase));
            phase += 0.0523;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    finite = false;
        ++blockCount;
        // Roughly real time at 48 kHz, so the message thread is not starved on a small machine.
        juce::Thread::sleep (5);
    }
}

//==============================================================================
namespace
{
template <typename Fn>
Fn probeFunction (const char* name)
{
    juce::File library;
    for (const auto& entry : juce::RangedDirectoryIterator (bundleFile().getChildFile ("Contents"), true, "*.so"))
        library = entry.getFile();
    auto* module = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    auto* fn = module != nullptr ? dlsym (module, name) : nullptr;
    if (module != nullptr)
        dlclose (module);
    if (fn == nullptr)
    {
        ADD_FAILURE() << "the bundle has no " << name << " (built without the native tests?)";
        std::abort();
    }
    return reinterpret_cast<Fn> (fn);
}
} // namespace

namespace probe
{
juce::StringArray log()
{
    // Looked up on every call: the module is unloaded with its last instance and may come back elsewhere.
    auto read = probeFunction<size_t (*) (char*, size_t)> ("tessaryProbeLog");
    std::vector<char> text (read (nullptr, 0) + 1);
    read (text.data(), text.size());
    return juce::StringArray::fromLines (juce::String (juce::CharPointer_UTF8 (text.data())));
}

void clearLog() { probeFunction<void (*)()> ("tessaryProbeClearLog")(); }
int openEditors() { return probeFunction<int (*)()> ("tessaryProbeOpenEditors")(); }
int retiredWebViews() { return probeFunction<int (*)()> ("tessaryProbeRetiredWebViews")(); }
void postMarker() { probeFunction<void (*)()> ("tessaryProbePostMarker")(); }
int markersRun() { return probeFunction<int (*)()> ("tessaryProbeMarkersRun")(); }

void deliver (const juce::String& event, const juce::String& payload)
{
    probeFunction<void (*) (const char*, const char*)> ("tessaryProbeDeliver") (event.toRawUTF8(), payload.toRawUTF8());
}

std::optional<juce::var> evaluate (const juce::String& script, int timeoutMs)
{
    using Done = void (*) (void*, const char*);
    auto run = probeFunction<void (*) (const char*, Done, void*)> ("tessaryProbeEvaluate");

    struct Answer
    {
        bool arrived = false;
        std::optional<juce::var> value;
    };
    auto answer = std::make_shared<Answer>();
    // The answer may come after the timeout; it then lands in the shared record, not on the stack.
    auto* keep = new std::shared_ptr<Answer> (answer);
    run (script.toRawUTF8(), [] (void* context, const char* json) {
        auto* holder = static_cast<std::shared_ptr<Answer>*> (context);
        (*holder)->arrived = true;
        if (json != nullptr)
            (*holder)->value = juce::JSON::fromString (juce::String (juce::CharPointer_UTF8 (json)));
        delete holder;
    }, keep);

    if (! waitUntil ([&] { return answer->arrived; }, timeoutMs))
        return std::nullopt;
    return answer->value;
}
} // namespace probe

bool waitForPage (int timeoutMs)
{
    if (auto limit = juce::SystemStats::getEnvironmentVariable ("TESSARY_PAGE_TIMEOUT_MS", {}); limit.isNotEmpty())
        timeoutMs = limit.getIntValue();
    return waitUntil ([] {
        if (! logLines ("ready").isEmpty())
            if (auto drawn = probe::evaluate ("document.querySelectorAll('#app .win').length", 20000))
                return (int) *drawn == 1;
        return false;
    }, timeoutMs);
}

juce::StringArray logLines (const juce::String& prefix)
{
    juce::StringArray found;
    for (const auto& line : probe::log())
        if (line.startsWith (prefix))
            found.add (line);
    return found;
}

int childProcessCount()
{
    int count = 0;
    const auto self = juce::String ((int) getpid());
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // pid (name) state ppid ...: the name may hold blanks, so read after its closing ")".
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() > 2 && fields[2] == self && fields[1] != "Z")
            ++count;
    }
    return count;
}

int openFileCount()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*");
}

bool saveScreenshot (const juce::File& file)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    const auto root = DefaultRootWindow (display);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, root, &attributes);
    auto* shot = XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
    bool saved = false;
    if (shot != nullptr)
    {
        juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
        {
            juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x)
                {
                    const auto p = XGetPixel (shot, x, y);
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xFF), (juce::uint8) ((p >> 8) & 0xFF),
                                                               (juce::uint8) (p & 0xFF)));
                }
        }
        XDestroyImage (shot);
        file.deleteFile();
        file.getParentDirectory().createDirectory();
        if (auto out = file.createOutputStream())
            saved = juce::PNGImageFormat().writeImageToStream (image, *out);
    }
    XCloseDisplay (display);
    return saved;
}

juce::File artefactsFolder()
{
    return juce::File (TESSARY_SOURCE_DIR).getChildFile ("test-results");
}
} // namespace tessary::test
