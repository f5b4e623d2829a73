// The plug-in's window through the built bundle, with the real WebKitGTK web view and the real
// page: what it serves, the "ready" handshake, "state" from the page reaching the processor and
// the engine, automation reaching the page, saved projects, every character both ways, its
// size, hiding, and many fast openings and closings with audio running. Each suite runs in its
// own process under an Xvfb without a window manager (with-xvfb.sh).

#include "EditorHost.h"
#include "HostedPlugin.h"
#include "PageFiles.h"
#include "PageSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace tessary::test;

namespace
{

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// The room name that has to cross every boundary unchanged: umlauts, an em dash, a sharp.
const juce::String kKitchen = utf8 ("K\xc3\xbc" "che \xe2\x80\x94 S\xc3\xbc" "d \xe2\x99\xaf");

// Posts a "state" as the page's runtime would; a failed post fails the test.
void postState (const juce::String& jsonText)
{
    ASSERT_TRUE (postFromPage ("state", jsonText));
}

// Index of the first log line starting with prefix, or -1.
int firstLine (const juce::String& prefix)
{
    const auto lines = probe::log();
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith (prefix))
            return i;
    return -1;
}

// A round trip through the page: once it answers, every script task queued before has run and
// what it posted has reached the editor (both travel the web view's one ordered channel).
bool pageAnswers()
{
    return probe::evaluate ("true").has_value();
}

// True when a "params" payload holds the five host values (bypass, correction, delayL, delayR, output).
bool paramsHold (const juce::var& params, const std::array<double, 5>& values)
{
    const char* keys[] = { "bypass", "correctionPct", "delayLeftMs", "delayRightMs", "outputDb" };
    for (size_t i = 0; i < 5; ++i)
        if (std::abs ((double) params[keys[i]] - values[i]) > 1e-4)
            return false;
    return true;
}

// Counts the host notifications of each parameter (the host's view of parameter writes).
struct ParameterWatch : juce::AudioProcessorParameter::Listener
{
    explicit ParameterWatch (juce::AudioPluginInstance& p) : plugin (p)
    {
        for (auto* parameter : plugin.getParameters())
            parameter->addListener (this);
    }
    ~ParameterWatch() override
    {
        for (auto* parameter : plugin.getParameters())
            parameter->removeListener (this);
    }
    void parameterValueChanged (int index, float) override { ++changes[index]; }
    void parameterGestureChanged (int, bool) override {}
    int total() const
    {
        int n = 0;
        for (auto& [index, count] : changes)
            n += count;
        return n;
    }

    juce::AudioPluginInstance& plugin;
    std::map<int, int> changes;
};
} // namespace

//==============================================================================
TEST (WindowPage, ServesTheThirteenFilesAndShowsEveryCharacter)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted) << probe::log().joinIntoString ("\n");
    EXPECT_EQ (page.window->editor().getWidth(), 1120);
    EXPECT_EQ (page.window->editor().getHeight(), 860);

    std::set<juce::String> served;
    for (const auto& line : logLines ("served "))
    {
        const auto name = line.fromFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
        served.insert (name.isEmpty() ? "index.html" : name);
    }
    std::set<juce::String> pageFileNames;
    for (const auto& file : pageFiles())
        pageFileNames.insert (file.first);
    ASSERT_FALSE (pageFileNames.empty()) << "plugin/page-files.json unreadable";
    EXPECT_EQ (served, pageFileNames);
    for (const auto& line : logLines ("not found "))
        ADD_FAILURE() << "the page asked for something that is not one of its files: " << line;

    // The page's own non-ASCII texts, read back from the window: not windows-1252 mojibake.
    EXPECT_EQ (probe::evaluate ("document.title")->toString(), utf8 ("Velmora \xe2\x80\x94 Tessary"));
    EXPECT_EQ (probe::evaluate ("document.characterSet")->toString(), "UTF-8");
    const auto empty = probe::evaluate ("document.body.innerText")->toString();
    EXPECT_TRUE (empty.containsChar (0x2026)) << "the empty console's drop hint starts with an ellipsis";
    ASSERT_TRUE (loadDemoRoom());
    // The host answers the load with "params" (the right delay moved); the page shows them,
    // and a room just loaded is still unedited.
    ASSERT_TRUE (waitUntil ([] { return sentToPage ("params").size() >= 2; }));
    ASSERT_TRUE (waitUntil ([] { return pageText ("profileMeta").containsChar (0x00B7); })) << pageText ("profileMeta");
    const auto meta = pageText ("profileMeta");
    EXPECT_TRUE (meta.containsChar (0x00B7)) << meta; // "12 filters · 65% correction"
    EXPECT_FALSE (meta.contains ("edited")) << meta;
    EXPECT_TRUE (juce::exactlyEqual ((double) sentToPage ("params").getLast()["delayRightMs"], 0.354)) << "the parameter's step, not its float";
    const auto body = probe::evaluate ("document.body.innerText")->toString();
    EXPECT_TRUE (body.containsChar (0x2212)) << "a dB readout below zero carries U+2212";
    for (auto mojibake : { utf8 ("\xc3\xa2\xe2\x82\xac"), utf8 ("\xc3\x82\xc2\xb7"), utf8 ("\xc3\xa2\xcb\x86") })
        EXPECT_FALSE (body.contains (mojibake) || meta.contains (mojibake)) << "windows-1252 reading of UTF-8";

    // What the user sees, for a person to look at (not compared by pixels), once its fonts are in.
    EXPECT_TRUE (waitUntil ([] {
        const auto done = probe::evaluate ("document.readyState === 'complete' && document.fonts.status === 'loaded'");
        return done && (bool) *done;
    }));
    EXPECT_TRUE (saveScreenshot (artefactsFolder().getChildFile ("plugin-window.png")));
}

TEST (WindowPage, NavigationStaysOnTheEmbeddedPage)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    EXPECT_FALSE (logLines ("navigate about:blank").isEmpty()) << "the web view's own start page is let through";

    // Each address is either refused by the editor or, for schemes WebKit keeps away from a
    // page on its own (local files), never asked about; either way the page stays.
    const juce::StringArray elsewhere { "https://example.com/", "juce://juce.backend.example/", "file:///etc/passwd",
                                        "data:text/html,<p>x</p>" };
    for (const auto& address : elsewhere)
    {
        SCOPED_TRACE (address);
        ASSERT_TRUE (probe::evaluate ("(location.href = " + juce::JSON::toString (address) + ", true)"));
        waitUntil ([&] { return ! logLines ("refuse " + address).isEmpty(); }, 3000);
        ASSERT_TRUE (probe::evaluate ("(window.open(" + juce::JSON::toString (address) + "), true)"));
        EXPECT_TRUE (probe::evaluate ("location.href")->toString().startsWith ("juce://juce.backend/"));
    }
    EXPECT_FALSE (logLines ("refuse https://example.com/").isEmpty());
    EXPECT_TRUE (logLines ("navigate ").size() == 2) << probe::log().joinIntoString ("\n");

    // Still talking to the plug-in after every attempt, and still the page the editor served.
    postState (roomState ("Still here"));
    EXPECT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
    EXPECT_TRUE (probe::evaluate ("location.href")->toString().startsWith ("juce://juce.backend/"));
    EXPECT_EQ (probe::evaluate ("document.querySelectorAll('#app .win').length")->toString(), "1");
}

//==============================================================================
TEST (WindowBridge, ReadyIsAnsweredByRestoreWhenStoredAndOneFullParams)
{
    struct Case
    {
        const char* name;
        bool prepare;
        juce::String stored;
        int keys;
    };
    const Case cases[] = {
        // The rate the host merely announced is not the engine's: no "sampleRate" until the
        // host prepares.
        { "fresh, not prepared", false, {}, 5 },
        { "prepared, with a stored room", true, roomState ("Stored room", std::array<double, 5> { 0, 50, 1, 2, -3 }), 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = loadPlugin (48000.0, 512, 2, c.prepare);
        if (c.stored.isNotEmpty())
            setPluginChunk (*plugin, makeChunk ({ c.stored, "Stored room", 0.0f, 50.0f, 1.0f, 2.0f, -3.0f }));

        PageSession page (*plugin);
        ASSERT_TRUE (page.booted);
        // The timer ticks from the start; nothing goes out before the page says "ready".
        const auto ready = firstLine ("ready");
        ASSERT_GE (ready, 0);
        for (auto prefix : { "params", "restore" })
            EXPECT_TRUE (firstLine (prefix) < 0 || firstLine (prefix) > ready) << prefix << " before ready";

        ASSERT_TRUE (waitUntil ([&] {
            return ! sentToPage ("params").isEmpty() && (c.stored.isEmpty() || pageText ("profileName") == "Stored room");
        })) << probe::log().joinIntoString ("\n");
        const auto restores = logLines ("restore ");
        if (c.stored.isEmpty())
            EXPECT_TRUE (restores.isEmpty());
        else
        {
            ASSERT_EQ (restores.size(), 1);
            EXPECT_EQ (restores[0].fromFirstOccurrenceOf ("restore ", false, false), c.stored);
            EXPECT_EQ (pageText ("profileName"), "Stored room");
        }
        const auto sent = sentToPage ("params");
        ASSERT_EQ (sent.size(), 1) << "one full params, then nothing while nothing moves";
        auto* params = sent[0].getDynamicObject();
        ASSERT_NE (params, nullptr);
        EXPECT_EQ (params->getProperties().size(), c.keys);
        if (c.prepare)
            EXPECT_EQ ((double) params->getProperty ("sampleRate"), 48000.0);
        EXPECT_TRUE (logLines ("state").isEmpty()) << "the page posts nothing back";

        // Every "ready" is answered in full again.
        probe::clearLog();
        ASSERT_TRUE (probe::evaluate ("(window.__JUCE__.backend.emitEvent('ready', {}), true)"));
        ASSERT_TRUE (waitUntil ([] { return sentToPage ("params").size() == 1; }));
        EXPECT_EQ (logLines ("restore ").size(), c.stored.isEmpty() ? 0 : 1);
        EXPECT_EQ (sentToPage ("params")[0].getDynamicObject()->getProperties().size(), c.keys);
    }
}

TEST (WindowBridge, StateFromThePageReachesParametersAndEngine)
{
    // The five host values: bypass, correction, delayL, delayR, output.
    using Values = std::array<double, 5>;
    struct Case
    {
        const char* name;
        juce::String sent;
        Values before;
        Values after;
        bool accepted;
        int parameterWrites;
        int publishes;
        bool paramsBack;
    };
    const Values start { 0, 60, 1, 2, 0 };
    const Case cases[] = {
        { "not JSON", "not json {", start, start, false, 0, 0, false },
        { "no bands", "{\"version\":1,\"correctionPct\":10}", start, start, false, 0, 0, false },
        { "no correctionPct leaves the parameters", roomState ("Room"), start, start, true, 0, 1, false },
        { "equal values write nothing", roomState ("Room", start), start, start, true, 0, 1, false },
        { "output 0 to -3 dB", roomState ("Room", Values { 0, 60, 1, 2, -3 }), start, { 0, 60, 1, 2, -3 }, true, 1, 2, true },
        { "65.4 % snaps to 65", roomState ("Room", Values { 0, 65.4, 1, 2, 0 }), start, { 0, 65, 1, 2, 0 }, true, 1, 2, true },
    };

    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    const juce::String earlier = roomState ("Earlier room");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The same starting point for every case: a stored room and the starting values.
        postState (earlier);
        ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
        probe::clearLog();
        bool moved = false;
        for (int i = 0; i < 5; ++i)
        {
            moved = moved || std::abs (hostPlainValue (*plugin, (ParameterIndex) i) - c.before[(size_t) i]) > 1e-4;
            setHostPlainValue (*plugin, (ParameterIndex) i, c.before[(size_t) i]);
        }
        // The page has been told the starting values before the case begins.
        if (moved)
            ASSERT_TRUE (waitUntil ([&] { return ! sentToPage ("params").isEmpty() && paramsHold (sentToPage ("params").getLast(), c.before); }));
        probe::clearLog();

        ParameterWatch watch (*plugin);
        postState (c.sent);
        ASSERT_TRUE (waitUntil ([] { return ! logLines ("state ").isEmpty(); }));
        if (c.paramsBack)
            ASSERT_TRUE (waitUntil ([] { return ! sentToPage ("params").isEmpty(); }));
        ASSERT_TRUE (pageAnswers());

        EXPECT_EQ (logLines ("state accepted").size(), c.accepted ? 1 : 0);
        EXPECT_EQ (savedJson (*plugin), c.accepted ? c.sent : earlier);
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (hostPlainValue (*plugin, (ParameterIndex) i), c.after[(size_t) i], 1e-4) << "parameter " << i;
        EXPECT_EQ (watch.total(), c.parameterWrites);
        if (c.accepted)
            EXPECT_EQ (logLines ("state accepted")[0], "state accepted, publishes " + juce::String (c.publishes));

        const auto back = sentToPage ("params");
        EXPECT_EQ (back.size(), c.paramsBack ? 1 : 0) << "a moved value comes back once";
        if (c.paramsBack && back.size() == 1)
        {
            EXPECT_NEAR ((double) back[0]["outputDb"], c.after[4], 1e-4);
            EXPECT_NEAR ((double) back[0]["correctionPct"], c.after[1], 1e-4);
        }
    }
}

TEST (WindowBridge, TheEngineTakesWhatThePageSends)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);

    const auto render = [&plugin] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double energy = 0.0;
        for (int block = 0; block < 40; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * (block * 512 + i) / 48000.0));
            plugin->processBlock (buffer, midi);
            if (block >= 20)
                energy += buffer.getRMSLevel (0, 0, 512);
        }
        return energy;
    };

    runSilence (*plugin, 8, 512);
    const auto latencyBefore = plugin->getLatencySamples();
    const auto flat = render();

    // A deep cut at 60 Hz, then the same in linear phase.
    postState (roomState ("Cut", std::array<double, 5> { 0, 100, 0, 0, 0 }));
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
    const auto cut = render();
    EXPECT_LT (cut, flat * 0.6) << "the 60 Hz tone is cut";

    probe::clearLog();
    postState (roomState ("Cut", std::array<double, 5> { 0, 100, 0, 0, 0 }, "linear"));
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
    ASSERT_TRUE (waitUntil ([&] {
        runSilence (*plugin, 2, 512);
        return plugin->getLatencySamples() > latencyBefore + 1024;
    })) << "latency " << plugin->getLatencySamples() << " after linear phase, " << latencyBefore << " before";
}

TEST (WindowBridge, AutomationIsShownAndNeverPostedBack)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (loadDemoRoom());
    probe::clearLog();

    auto& correction = parameter (*plugin, kCorrection);
    correction.setValueNotifyingHost (0.4f);
    ASSERT_TRUE (waitUntil ([] {
        const auto sent = sentToPage ("params");
        return ! sent.isEmpty() && std::abs ((double) sent.getLast()["correctionPct"] - 40.0) < 1e-3;
    }));
    ASSERT_TRUE (waitUntil ([] { return pageText ("profileMeta").contains ("40% correction"); })) << pageText ("profileMeta");
    ASSERT_TRUE (pageAnswers());
    EXPECT_TRUE (logLines ("state").isEmpty()) << "the page shows host values without posting them back";
}

TEST (WindowBridge, EveryCharacterCrossesBothWaysAndSurvivesTheProject)
{
    struct Case
    {
        const char* name;
        bool fromPage; // else from a saved project holding the raw characters
    };
    for (const auto& c : { Case { "the page sends it", true }, Case { "a project holds it", false } })
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock chunk;
        {
            auto plugin = loadPlugin();
            if (c.fromPage)
            {
                PageSession page (*plugin);
                ASSERT_TRUE (page.booted);
                // Through the page's own runtime, which writes the state's JSON text.
                ASSERT_TRUE (probe::evaluate ("(OstrelRuntime.apply({ profileName: 'K\\u00fcche \\u2014 S\\u00fcd \\u266f',"
                                              " bands: [{ freqHz: 100, gainDb: -3, q: 2 }] }), true)"));
                ASSERT_TRUE (waitUntil ([] { return ! logLines ("state ").isEmpty(); }));
                ASSERT_EQ (logLines ("state accepted").size(), 1) << "the whole message arrived";
            }
            else
            {
                setPluginChunk (*plugin, makeChunk ({ roomState (kKitchen), kKitchen }));
            }
            const auto stored = juce::JSON::parse (savedJson (*plugin));
            EXPECT_EQ (stored["profileName"].toString(), kKitchen);
            EXPECT_EQ (chunkXml (pluginChunk (*plugin))->getStringAttribute ("profileName"), kKitchen);
            chunk = pluginChunk (*plugin);
        }

        auto reopened = loadPlugin();
        setPluginChunk (*reopened, chunk);
        PageSession page (*reopened);
        ASSERT_TRUE (page.booted);
        const auto restores = logLines ("restore ");
        ASSERT_EQ (restores.size(), 1);
        EXPECT_FALSE (restores[0].containsAnyOf (utf8 ("\xc3\xbc\xe2\x80\x94\xe2\x99\xaf"))) << "ASCII on the wire";
        ASSERT_TRUE (waitUntil ([] { return pageText ("profileName") == kKitchen; })) << pageText ("profileName");
    }
}

TEST (WindowBridge, ASavedProjectReopensWithItsRoom)
{
    juce::MemoryBlock chunk;
    juce::String name, meta;
    juce::var values;
    {
        auto plugin = loadPlugin();
        PageSession page (*plugin);
        ASSERT_TRUE (page.booted);
        ASSERT_TRUE (loadDemoRoom());
        parameter (*plugin, kDelayL).setValueNotifyingHost (0.1f);
        ASSERT_TRUE (waitUntil ([] { return pageText ("profileMeta").contains ("delay 2.000"); })) << pageText ("profileMeta");
        name = pageText ("profileName");
        meta = pageText ("profileMeta");
        values = sentToPage ("params").getLast();
        chunk = pluginChunk (*plugin);
    }
    EXPECT_NE (name, "No room loaded");

    auto plugin = loadPlugin();
    setPluginChunk (*plugin, chunk);
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (waitUntil ([] { return ! sentToPage ("params").isEmpty(); }));
    EXPECT_EQ (pageText ("profileName"), name);
    EXPECT_TRUE (waitUntil ([&] { return pageText ("profileMeta") == meta; })) << pageText ("profileMeta") << " vs " << meta;
    EXPECT_EQ (juce::JSON::toString (sentToPage ("params")[0]), juce::JSON::toString (values));
}

//==============================================================================
TEST (WindowLifecycle, HostCannotSizeTheWindowOutsideItsLimits)
{
    auto plugin = loadPlugin();
    HostWindow window (*plugin);
    EXPECT_EQ (window.editor().getWidth(), 1120);
    EXPECT_EQ (window.editor().getHeight(), 860);

    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        { 400, 300, 720, 520 }, { 3000, 2000, 2400, 1600 }, { 1500, 1000, 1500, 1000 },
        { 719, 1601, 720, 1600 }, { 720, 520, 720, 520 }, { 2400, 1600, 2400, 1600 },
    };
    for (const auto& c : cases)
    {
        window.resizeTo (c.width, c.height);
        waitUntil ([&] { return window.editor().getWidth() == c.expectedWidth && window.editor().getHeight() == c.expectedHeight; }, 5000);
        EXPECT_EQ (window.editor().getWidth(), c.expectedWidth) << c.width << " x " << c.height;
        EXPECT_EQ (window.editor().getHeight(), c.expectedHeight) << c.width << " x " << c.height;
    }
}

TEST (WindowLifecycle, HiddenWindowKeepsItsPageAndFollowsTheHostMeanwhile)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (loadDemoRoom());

    // A host hides its own window; the plug-in's embedded window cannot tell, and on Linux the
    // page stays loaded, so it keeps following the host while hidden and is not booted again
    // when shown.
    page.window->setVisible (false);
    probe::clearLog();
    parameter (*plugin, kDelayL).setValueNotifyingHost (0.25f); // 5 ms
    ASSERT_TRUE (waitUntil ([] { return pageText ("profileMeta").contains ("delay 5.000"); })) << pageText ("profileMeta");
    page.window->setVisible (true);
    ASSERT_TRUE (pageAnswers());
    EXPECT_TRUE (pageText ("profileMeta").contains ("delay 5.000")) << pageText ("profileMeta");
    EXPECT_TRUE (logLines ("ready").isEmpty()) << "no second boot";
    EXPECT_TRUE (logLines ("served ").isEmpty());
    EXPECT_TRUE (logLines ("state").isEmpty());
}

TEST (WindowLifecycle, FiftyFastOpeningsAndClosingsWithAudioRunning)
{
    auto plugin = loadPlugin (48000.0, 256);
    const auto settle = [] {
        return waitUntil ([] { return probe::openEditors() == 0 && probe::retiredWebViews() == 0 && childProcessCount() == 0; });
    };

    // One opening first: what JUCE keeps for the whole process (its X connection, the helper's
    // file) is made then and is not a leak.
    {
        HostWindow window (*plugin);
        waitForPage();
    }
    ASSERT_TRUE (settle());
    const auto files = openFileCount();

    AudioThread audio (*plugin);
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        const auto blocksBefore = audio.blocks();
        HostWindow window (*plugin);
        // Most windows close while the page is still loading; some once it has booted.
        if (cycle % 10 == 9)
            EXPECT_TRUE (waitForPage());
        else
            pumpMessages (cycle % 3 == 0 ? 0 : 30);
        if (cycle % 10 == 0)
            ASSERT_TRUE (waitUntil ([&] { return audio.blocks() > blocksBefore; })) << "audio keeps running";
    }

    EXPECT_TRUE (settle()) << probe::openEditors() << " editors, " << probe::retiredWebViews() << " web views, "
                           << childProcessCount() << " helper processes left";
    // JUCE's Linux web view never closes the four pipe ends it opens for each helper; nothing
    // beyond those may stay open.
    EXPECT_LE (openFileCount(), files + 4 * 50) << "file descriptors leaked";
    EXPECT_TRUE (audio.allFinite());
}

TEST (WindowLifecycle, StrictHostSequencesWithTheProcessorReleasedAndPrepared)
{
    auto plugin = loadPlugin();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        auto window = std::make_unique<HostWindow> (*plugin);
        window->setVisible (false);
        plugin->releaseResources();
        window->resizeTo (900, 700);
        window->setVisible (true);
        plugin->prepareToPlay (round == 1 ? 96000.0 : 48000.0, 512);
        ASSERT_TRUE (waitForPage());
        window->setVisible (false);
        window->setVisible (true);
        runSilence (*plugin, 4, 512);
        window = nullptr;
        runSilence (*plugin, 4, 512);
    }
    EXPECT_TRUE (waitUntil ([] { return probe::retiredWebViews() == 0 && childProcessCount() == 0; }));
}

TEST (WindowLifecycle, AWindowThatCannotShowItsPageSaysWhy)
{
    auto plugin = loadPlugin();
    const auto saved = juce::SystemStats::getEnvironmentVariable ("TMPDIR", {});
    // The web view's helper program is written to the temporary folder and run from there.
    setenv ("TMPDIR", "/nonexistent-tessary-temp", 1);
    probe::clearLog();
    {
        HostWindow window (*plugin);
        pumpMessages (200);
        const auto notes = logLines ("unavailable ");
        ASSERT_EQ (notes.size(), 1);
        EXPECT_TRUE (notes[0].contains ("/nonexistent-tessary-temp")) << notes[0];
        runSilence (*plugin, 4, 512);
    }
    if (saved.isEmpty())
        unsetenv ("TMPDIR");
    else
        setenv ("TMPDIR", saved.toRawUTF8(), 1);
}

//==============================================================================
// A fresh X server where no client has made the window-manager atoms yet.
TEST (BareX, TheWindowOpensWithoutAWindowManager)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    EXPECT_TRUE (page.booted) << probe::log().joinIntoString ("\n");
    EXPECT_EQ (probe::openEditors(), 1);
}
