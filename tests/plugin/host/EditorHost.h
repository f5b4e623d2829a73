#pragma once
// The plug-in's window in the test host: the editor from the built bundle in a top-level window
// on the X server named by DISPLAY (the tests' own Xvfb, no window manager), a thread playing
// audio through the instance meanwhile, and the test build's probe into the window (the
// functions EditorProbe.cpp exports), found with dlsym like any other symbol of the module.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <optional>

namespace tessary::test
{
// Runs the message loop until condition holds or timeoutMs passes; true when it held. The
// timeouts are generous: they only bound a failing run on a slow machine.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 60000);

// The host's own windows on a bare X server: JUCE on the host side looks up atoms that only a
// window manager makes. Called after the plug-in's editor exists, so the plug-in meets the bare
// server on its own.
void prepareHostWindows();

// The editor in a host window; closing destroys the window, then the editor, as a host does.
class HostWindow
{
public:
    explicit HostWindow (juce::AudioPluginInstance&);
    ~HostWindow();

    juce::AudioProcessorEditor& editor() { return *editorComponent; }
    void setVisible (bool);
    // Asks for a size the way a host does when the user drags its window frame.
    void resizeTo (int width, int height);
    // Key presses that reached the host's own window (those the plug-in's window did not take).
    int keyPresses() const;

private:
    struct Window;
    std::unique_ptr<juce::AudioProcessorEditor> editorComponent;
    std::unique_ptr<Window> window;
};

// A thread that keeps processing blocks of a sine through the instance until destroyed.
class AudioThread : private juce::Thread
{
public:
    AudioThread (juce::AudioPluginInstance&, int blockSize = 256);
    ~AudioThread() override;
    int64_t blocks() const { return blockCount.load(); }
    bool allFinite() const { return finite.load(); }

private:
    void run() override;
    juce::AudioPluginInstance& plugin;
    const int blockSize;
    std::atomic<int64_t> blockCount { 0 };
    std::atomic<bool> finite { true };
};

// The window probe of the test build.
namespace probe
{
juce::StringArray log();
void clearLog();
int openEditors();
int retiredWebViews();
// Posts a message to the plug-in's own message queue; markersRun counts those that have run.
void postMarker();
int markersRun();
// Hands the newest window a page event with a text payload at once, as its web view would.
void deliver (const juce::String& event, const juce::String& payload);
// Evaluates script (ASCII) in the newest window's page and waits for its value, which comes
// back as JSON text; nothing when the script threw or no window is open.
std::optional<juce::var> evaluate (const juce::String& script, int timeoutMs = 60000);
} // namespace probe

// Waits until the page in the newest window has booted (it said "ready" and has drawn its
// console); false after the timeout.
bool waitForPage (int timeoutMs = 90000);

// Lines of the probe log that start with prefix.
juce::StringArray logLines (const juce::String& prefix);

// Child processes of this process that are still running (the web view's helpers).
int childProcessCount();
// Open file descriptors of this process.
int openFileCount();

// Saves what the X server shows (the whole screen) as a PNG.
bool saveScreenshot (const juce::File&);
// Where tests put their artefacts (test-results/ in the source tree).
juce::File artefactsFolder();
} // namespace tessary::test
