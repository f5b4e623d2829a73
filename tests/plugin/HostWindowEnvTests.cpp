// The window wherever a host runs it, through the built bundle: the size it opens at on the
// screen at hand, a temporary folder the web view's helper cannot run from, a host that is
// process 1, and processes that must end with the window. Each
// suite runs in its own process under the X server set up for it (tests/plugin/CMakeLists.txt).

#include "EditorHost.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>

using namespace tessary::test;

namespace
{
// Every running process below this one (the web view's helpers and the processes they start),
// by id; finished ones waiting to be reaped do not count.
juce::Array<int> descendants()
{
    std::map<int, int> parentOf;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // pid (name) state ppid ...: the name may hold blanks, so read after its closing ")".
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (pid > 0 && fields.size() > 2 && fields[1] != "Z")
            parentOf[pid] = fields[2].getIntValue();
    }
    juce::Array<int> found;
    juce::Array<int> frontier { (int) getpid() };
    while (! frontier.isEmpty())
    {
        const auto parent = frontier.removeAndReturn (0);
        for (const auto& [pid, ppid] : parentOf)
            if (ppid == parent && pid != parent)
            {
                found.add (pid);
                frontier.add (pid);
            }
    }
    return found;
}

juce::String processName (int pid)
{
    return juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();
}

// The web view's helpers and WebKit's own processes among the descendants (a host's toolkit may
// start small programs of its own, such as gsettings).
juce::Array<int> webViewProcesses()
{
    juce::Array<int> found;
    for (auto pid : descendants())
    {
        juce::MemoryBlock raw;
        juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsData (raw);
        for (size_t i = 0; i < raw.getSize(); ++i)
            if (raw[i] == 0)
                raw[i] = ' ';
        const auto cmdline = raw.toString();
        if (cmdline.contains ("--juce-gtkwebkitfork-child") || processName (pid).startsWith ("WebKit"))
            found.add (pid);
    }
    return found;
}

bool isRunning (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
    return fields.size() > 1 && fields[1] != "Z";
}

// The editor in a plain top-level window, without HostWindow's waiting when it closes.
struct BareWindow
{
    explicit BareWindow (juce::AudioPluginInstance& plugin)
        : editor (plugin.createEditorIfNeeded())
    {
        prepareHostWindows();
        window = std::make_unique<juce::DocumentWindow> ("Test host", juce::Colours::darkgrey, 0);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (0, 0);
        window->setVisible (true);
    }
    void close()
    {
        window = nullptr;
        editor = nullptr;
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

// Sets TMPDIR for as long as it lives.
struct ScopedTemporaryFolder
{
    explicit ScopedTemporaryFolder (const juce::String& path)
    {
        if (auto* old = std::getenv ("TMPDIR"))
            previous = juce::String (old);
        setenv ("TMPDIR", path.toRawUTF8(), 1);
    }
    ~ScopedTemporaryFolder()
    {
        if (previous)
            setenv ("TMPDIR", previous->toRawUTF8(), 1);
        else
            unsetenv ("TMPDIR");
    }
    std::optional<juce::String> previous;
};

// A mounted file system that is writable but does not allow running programs, if the machine
// has one (/dev/shm usually is); empty otherwise.
juce::String noexecFolder()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/mounts").loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, " ", "");
        if (fields.size() < 4 || fields[2] != "tmpfs")
            continue;
        const auto options = juce::StringArray::fromTokens (fields[3], ",", "");
        if (options.contains ("noexec") && options.contains ("rw") && access (fields[1].toRawUTF8(), W_OK) == 0)
            return fields[1];
    }
    return {};
}
} // namespace

// ---------------------------------------------------------------- the size it opens at
// Runs once per screen size (the ctest entries set the Xvfb screen); each screen has its row.
TEST (WindowScreenFit, OpensAtTheDesignSizeOrTheLargestSizeTheScreenAllows)
{
    struct Case
    {
        int screenWidth, screenHeight, width, height;
    };
    const Case cases[] = {
        { 1600, 1200, 1120, 860 }, // fits: the design size
        { 1024, 700, 1024, 700 },  // too small both ways: the whole screen
        { 640, 480, 720, 520 },    // smaller than the minimum: the minimum
    };

    auto plugin = loadPlugin();
    HostWindow window (*plugin);
    // Asked once the window exists: the host's side meets the bare X server only after the
    // plug-in did (EditorHost.h).
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto screen = display->userArea;
    const auto* row = std::find_if (std::begin (cases), std::end (cases), [&] (const Case& c) {
        return c.screenWidth == screen.getWidth() && c.screenHeight == screen.getHeight();
    });
    ASSERT_NE (row, std::end (cases)) << "no row for a usable area of " << screen.toString();

    EXPECT_EQ (window.editor().getWidth(), row->width) << "screen " << screen.toString();
    EXPECT_EQ (window.editor().getHeight(), row->height) << "screen " << screen.toString();
    // The limits still hold: the host can make it neither smaller nor larger than they allow.
    window.resizeTo (100, 100);
    EXPECT_EQ (window.editor().getWidth(), 720);
    EXPECT_EQ (window.editor().getHeight(), 520);
}

// ---------------------------------------------------------------- a temporary folder that cannot serve
TEST (WindowTemporaryFolder, AFolderTheHelperCannotRunFromIsNamedAtOnceAndNothingStarts)
{
    const auto scratch = juce::File::createTempFile ("tessary-tmp-check");
    ASSERT_TRUE (scratch.replaceWithText ("not a folder"));

    struct Case
    {
        const char* what;
        juce::String folder;
        const char* says;
    };
    std::vector<Case> cases = {
        { "missing", "/nonexistent/tessary-tmp", "does not exist" },
        { "a file", scratch.getFullPathName(), "is not a folder" },
    };
    if (const auto noexec = noexecFolder(); noexec.isNotEmpty())
        cases.push_back ({ "noexec", noexec, "does not allow running programs" });
    else
        std::cout << "note: no writable noexec mount on this machine; that case is not run\n";

    auto plugin = loadPlugin();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.what) + " " + c.folder.toStdString());
        probe::clearLog();
        const auto before = webViewProcesses().size();
        {
            const ScopedTemporaryFolder tmp (c.folder);
            HostWindow window (*plugin);
            // Straight after construction, with no message handled: the reason is known, and no
            // helper was started or waited for.
            const auto reasons = logLines ("unavailable ");
            ASSERT_EQ (reasons.size(), 1);
            EXPECT_TRUE (reasons[0].contains (c.folder)) << reasons[0];
            EXPECT_TRUE (reasons[0].contains (c.says)) << reasons[0];
            juce::StringArray started;
            for (auto pid : webViewProcesses())
                started.add (processName (pid));
            EXPECT_EQ (started.size(), before) << "started: " << started.joinIntoString (", ");
            if (juce::String (c.what) == "missing")
            {
                pumpMessages (200);
                EXPECT_TRUE (saveScreenshot (artefactsFolder().getChildFile ("window-temporary-folder-missing.png")));
            }
        }
    }
    scratch.deleteFile();

    // A usable folder again: the page shows.
    HostWindow window (*plugin);
    EXPECT_TRUE (waitForPage());
}

// ---------------------------------------------------------------- a host that is process 1
// Runs under `unshare --pid --fork --mount-proc`, so this test host is process 1 of its own
// process namespace, as a container's entry point is.
TEST (WindowAsProcessOne, ThePageShowsWhenTheHostIsProcessOne)
{
    ASSERT_EQ ((int) getpid(), 1) << "this suite must run as process 1 (tests/plugin/CMakeLists.txt runs it under unshare)";
    auto plugin = loadPlugin();
    {
        HostWindow window (*plugin);
        EXPECT_TRUE (waitForPage());
        EXPECT_TRUE (logLines ("unavailable ").isEmpty()) << logLines ("unavailable ").joinIntoString ("\n");
    }
    EXPECT_TRUE (waitUntil ([] { return descendants().isEmpty(); }, 10000)) << descendants().size() << " processes left";
}

// ---------------------------------------------------------------- what ends with the window
TEST (WindowClosing, HelperAndWebViewProcessesEndWithTheWindowWithoutItsMessageLoop)
{
    auto plugin = loadPlugin();
    BareWindow window (*plugin);
    ASSERT_TRUE (waitForPage());
    const auto processes = descendants();
    juce::StringArray names;
    for (auto pid : processes)
        names.add (processName (pid));
    // The helper, and the web view's own web and network processes it started.
    ASSERT_GE (processes.size(), 3) << names.joinIntoString (", ");

    // A host may stop running the plug-in's messages once the window is closed, so none are run
    // from here on: the processes must end within a few seconds anyway.
    window.close();
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    const auto anyRunning = [&] { return std::any_of (processes.begin(), processes.end(), isRunning); };
    while (anyRunning() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (20);

    juce::StringArray left;
    for (auto pid : processes)
        if (isRunning (pid))
            left.add (processName (pid) + " " + juce::String (pid));
    EXPECT_TRUE (left.isEmpty()) << "still running 5 s after closing: " << left.joinIntoString (", ")
                                 << " (of " << names.joinIntoString (", ") << ")";
}

