// The window and the audio never disagree, and no edit is lost: a restore while the page is up,
// texts the page and JUCE read differently, the rate the page is told, page edits racing host
// automation, and the host told of a changed room. Through the built bundle with the real page, under Xvfb (suite WindowSync).

#include "EditorHost.h"
#include "HostedPlugin.h"
#include "PageSession.h"

#include <gtest/gtest.h>

#include <map>

using namespace tessary::test;

namespace
{
// Reads the bytes explicitly as UTF-8, so multi-byte test text becomes the intended characters.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// The room name a save of the instance holds.
juce::String savedName (juce::AudioPluginInstance& plugin)
{
    const auto xml = chunkXml (pluginChunk (plugin));
    // A save that does not parse shows up as the name "<no chunk>" in a failed comparison instead
    // of a null dereference.
    return xml != nullptr ? xml->getStringAttribute ("profileName") : juce::String ("<no chunk>");
}

} // namespace

TEST (WindowSync, ARestoreWhileThePageIsUpShowsTheRestoredRoom)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (loadDemoRoom());
    // Kept only for the failure message, to show what the page showed before the restore.
    const auto demoName = pageText ("profileName");

    // A project or preset loaded by the host while the window stays open.
    probe::clearLog();
    // The page state carries the same five values as the chunk below, so the page and the
    // processor are given one room.
    const auto restored = roomState ("Restored room", std::array<double, 5> { 0, 40, 1, 2, -3 });
    setPluginChunk (*plugin, makeChunk ({ restored, "Restored room", 0.0f, 40.0f, 1.0f, 2.0f, -3.0f }));

    ASSERT_TRUE (waitUntil ([] { return pageText ("profileName") == "Restored room"; }))
        << "the page still shows " << pageText ("profileName") << " (was " << demoName << ")";
    // One restore from the host must reach the page exactly once.
    ASSERT_EQ (sentToPage ("restore").size(), 1);
    EXPECT_EQ (sentToPage ("restore")[0]["profileName"].toString(), "Restored room");
    ASSERT_TRUE (waitUntil ([] { return ! sentToPage ("params").isEmpty(); }));
    const auto first = sentToPage ("params")[0];
    auto* params = first.getDynamicObject();
    ASSERT_NE (params, nullptr);
    // The first params after the restore carries all six properties rather than only the changed
    // ones, so nothing from the demo room can linger on the page.
    EXPECT_EQ (params->getProperties().size(), 6) << "a full params, as after a reload";
    EXPECT_EQ ((double) params->getProperty ("correctionPct"), 40.0);
    EXPECT_TRUE (waitUntil ([] { return pageText ("profileMeta").contains ("40% correction"); })) << pageText ("profileMeta");
    EXPECT_TRUE (logLines ("state").isEmpty()) << "the page takes the restore without posting it back";

    // The user's next touch keeps the restored room.
    ASSERT_TRUE (clickPageButton ("Bypass"));
    // The click's state must be accepted before the save is read, so the save reflects the page's
    // post and not the restore alone.
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
    EXPECT_EQ (savedName (*plugin), "Restored room");
    // The saved room still has its two bands after the click's post.
    EXPECT_EQ (juce::JSON::parse (savedJson (*plugin))["bands"].size(), 2);
}

TEST (WindowSync, ANameCutThroughACharacterKeepsTheBridgeAlive)
{
    struct Case
    {
        const char* what;
        juce::String script; // posts a "state"
        juce::String savedName;
    };
    const auto note = utf8 ("\xf0\x9f\x8e\xb5");
    // Each case posts one state, either through OstrelRuntime.apply, which applies the page's own
    // cut, or straight to the backend as a raw event; in the raw ones the doubled backslashes
    // survive both the C++ and the JavaScript literals, so the JSON received holds the escape
    // sequence itself.
    const Case cases[] = {
        { "the page cuts a name of 119 letters and an emoji",
          "(OstrelRuntime.apply({ profileName: '" + juce::String::repeatedString ("a", 119) + "\\ud83c\\udfb5', bands: [{ freqHz: 100, gainDb: -3, q: 2 }] }), true)",
          juce::String::repeatedString ("a", 119) },
        { "a lone half escape from an older page",
          "(window.__JUCE__.backend.emitEvent('state', '{\"bands\":[],\"profileName\":\"ab\\\\ud83c\"}'), true)",
          "ab" + utf8 ("\xef\xbf\xbd") },
        { "a whole pair still crosses",
          "(window.__JUCE__.backend.emitEvent('state', '{\"bands\":[],\"profileName\":\"ab\\\\ud83c\\\\udfb5\"}'), true)",
          "ab" + note },
    };

    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        probe::clearLog();
        // Each script ends in a comma expression whose value is true, so evaluate returns a value
        // once the post has been made.
        ASSERT_TRUE (probe::evaluate (c.script));
        // Waits for a logged outcome of the state, whatever it is; the next check requires that
        // exactly one was an acceptance.
        ASSERT_TRUE (waitUntil ([] { return ! logLines ("state ").isEmpty(); }));
        EXPECT_EQ (logLines ("state accepted").size(), 1) << probe::log().joinIntoString ("\n");
        // The save shows what crossed the bridge for each case, including the expected text after
        // "ab" for a lone half.
        EXPECT_EQ (savedName (*plugin), c.savedName);
    }
}

TEST (WindowSync, SavedTextTheBrowserCannotReadStillReachesThePage)
{
    struct Case
    {
        const char* what;
        juce::String stored;
        juce::String name; // as JUCE's reader takes it
    };
    // Two bands, so the page's meta line can be checked for "2 filters" whatever name it shows.
    const juce::String bands = "[{\"freqHz\":60,\"gainDb\":-9,\"q\":3},{\"freqHz\":400,\"gainDb\":4,\"q\":1.5}]";
    // Each stored text breaks standard JSON, which the browser's JSON.parse rejects, yet JUCE's
    // reader takes it and yields the name given; the page must show that room anyway.
    const Case cases[] = {
        { "single-quoted text", "{\"profileName\":'Den',\"bands\":" + bands + "}", "Den" },
        { "a raw tab in the name", "{\"profileName\":\"Den\tby the window\",\"bands\":" + bands + "}", "Den\tby the window" },
        { "text after the object", "{\"profileName\":\"Den\",\"bands\":" + bands + "} saved by hand", "Den" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh instance per case, so the restore made when the page opens is the first and only
        // one.
        auto plugin = loadPlugin();
        setPluginChunk (*plugin, makeChunk ({ c.stored, {}, 0.0f, 50.0f, 0.0f, 0.0f, 0.0f }));
        const auto& expectedName = c.name;

        PageSession page (*plugin);
        ASSERT_TRUE (page.booted);
        // The stored room is sent once as the page opens.
        ASSERT_EQ (sentToPage ("restore").size(), 1);
        ASSERT_TRUE (waitUntil ([&] { return pageText ("profileName") == expectedName; }))
            << "the page shows " << pageText ("profileName");
        EXPECT_TRUE (pageText ("profileMeta").startsWith ("2 filters")) << pageText ("profileMeta");

        // The next touch saves the room, not an empty one.
        ASSERT_TRUE (clickPageButton ("Bypass"));
        ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
        EXPECT_EQ (savedName (*plugin), expectedName);
        EXPECT_EQ (juce::JSON::parse (savedJson (*plugin))["bands"].size(), 2);
    }
}

TEST (WindowSync, ThePageIsToldTheRateTheEngineRunsAt)
{
    auto plugin = loadPlugin (48000.0, 512, 2, false);
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (waitUntil ([] { return ! sentToPage ("params").isEmpty(); }));
    EXPECT_FALSE (sentToPage ("params")[0].hasProperty ("sampleRate")) << "no rate before the host prepares: "
                                                                       << juce::JSON::toString (sentToPage ("params")[0], true);

    struct Case
    {
        double rate;
    };
    // 48 kHz comes first and still counts as new: it is the first prepare, after which 96 and 44.1
    // kHz each arrive on their own.
    for (const auto& c : { Case { 48000.0 }, Case { 96000.0 }, Case { 44100.0 } })
    {
        SCOPED_TRACE (c.rate);
        probe::clearLog();
        // Released before each new prepare, as a host does when the rate changes.
        plugin->releaseResources();
        plugin->setRateAndBufferSizeDetails (c.rate, 512);
        plugin->prepareToPlay (c.rate, 512);
        ASSERT_TRUE (waitUntil ([&] {
            const auto sent = sentToPage ("params");
            // The latest params is the one checked, so an earlier one with another rate cannot
            // satisfy the wait.
            return ! sent.isEmpty() && (double) sent.getLast()["sampleRate"] == c.rate;
        })) << "a new rate alone sends params";
        // Compared as ints so the page's number and 44100.0 match without floating-point noise.
        EXPECT_TRUE (waitUntil ([&] { return (int) *probe::evaluate ("OstrelRuntime.sampleRate()") == (int) c.rate; }));
    }
}

TEST (WindowSync, APageEditWritesOnlyWhatTheUserMovedAndAsAGesture)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);

    // The page has been told correction 50.
    ASSERT_TRUE (postFromPage ("state", roomState ("Room", std::array<double, 5> { 0, 50, 1, 2, 0 })));
    // Waits until the window's params confirms 50, so the page and the processor agree before the
    // race begins.
    ASSERT_TRUE (waitUntil ([&] {
        const auto sent = sentToPage ("params");
        return ! sent.isEmpty() && (double) sent.getLast()["correctionPct"] == 50.0;
    }));

    // Automation moves correction to 40, and the page's edit of the output trim arrives before
    // the window's next "params": the page still holds 50 for the correction.
    HostWatch watch (*plugin);
    // 0.4 is 40 % on the 0 to 100 range, moved as automation with no gesture.
    parameter (*plugin, kCorrection).setValueNotifyingHost (0.4f);
    runSilence (*plugin, 1, 512); // the automation reaches the plug-in with the audio
    // The page's state still holds correction 50 but moves output to -3; only output differs from
    // what the page was last told, so only output may be written.
    probe::deliver ("state", roomState ("Room", std::array<double, 5> { 0, 50, 1, 2, -3 }));

    // Output's host value reaching -3 dB shows the state was applied.
    ASSERT_TRUE (waitUntil ([&] { return std::abs (hostPlainValue (*plugin, kOutput) + 3.0) < 1e-4; }));
    // A further block, so any write the state caused reaches the host before the gestures are
    // read.
    runSilence (*plugin, 1, 512);
    // The wait's result is ignored so that the expectation below prints the actual gesture record
    // if the pair never closes.
    waitUntil ([&] { return watch.gestures[kOutput] == "()"; }, 5000);
    EXPECT_NEAR (hostPlainValue (*plugin, kCorrection), 40.0, 1e-4) << "the automation's value stands";
    EXPECT_EQ (watch.gestures[kOutput], "()") << "the user's move is one gesture";
    // An empty record: correction saw no gesture, so the page's stale 50 was never written.
    EXPECT_EQ (watch.gestures[kCorrection], "");

    // A value the page did move is written even when it equals what was sent before.
    ASSERT_TRUE (waitUntil ([&] {
        // The page now holds 40 from params before the next state arrives.
        const auto sent = sentToPage ("params");
        return ! sent.isEmpty() && (double) sent.getLast()["correctionPct"] == 40.0;
    }));
    // Moves correction from 40 to 70 with output unchanged at -3, so correction is the one value
    // that differs from the page's last params.
    probe::deliver ("state", roomState ("Room", std::array<double, 5> { 0, 70, 1, 2, -3 }));
    EXPECT_TRUE (waitUntil ([&] { return std::abs (hostPlainValue (*plugin, kCorrection) - 70.0) < 1e-4; }));
}

TEST (WindowSync, AnEditOfTheRoomTellsTheHostTheProjectChanged)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    // Created before any post, so each step's dirty count can rise from a known value.
    HostWatch watch (*plugin);

    struct Step
    {
        const char* what;
        juce::String sent;
        bool changesTheSave;
    };
    // The same text posted twice: only the first changes the save and must mark the project
    // changed; switching to linear phase changes it again.
    const Step steps[] = {
        { "a room", roomState ("Den"), true },
        { "the same text again", roomState ("Den"), false },
        { "linear phase", roomState ("Den", std::nullopt, "linear"), true },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        probe::clearLog();
        // Read before the post, so each step compares against its own starting count.
        const int dirtyBefore = watch.dirty;
        ASSERT_TRUE (postFromPage ("state", s.sent));
        ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
        EXPECT_EQ (logLines ("state changed the saved room").size(), s.changesTheSave ? 1 : 0);
        // Only steps that change the save wait for the dirty count to rise; for the repeat just
        // the log is checked.
        if (s.changesTheSave)
            EXPECT_TRUE (waitUntil ([&] { return watch.dirty > dirtyBefore; })) << "the host hears that the project changed";
    }
}

TEST (WindowSync, AStateASaveCannotBringBackIsRefused)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (postFromPage ("state", roomState ("Den")));
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
    // The save as it stood after the accepted room, kept to compare with once the over-long state
    // is refused.
    const auto before = savedJson (*plugin);

    // 1.4 MB of JSON whose saved form would be over 4 MiB.
    probe::clearLog();
    // JSON.stringify turns each quotation mark into two characters, so the 700000 of them make up
    // the 1.4 MB.
    ASSERT_TRUE (probe::evaluate ("(window.__JUCE__.backend.emitEvent('state', JSON.stringify({ bands: [],"
                                  " profileName: '\"'.repeat(700000) })), true)"));
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state ").isEmpty(); }));
    EXPECT_EQ (logLines ("state rejected").size(), 1);
    EXPECT_EQ (savedJson (*plugin), before);

    // After the refusal, a parameter change and a block, then the save is carried into a new
    // instance: both the parameter and the earlier room must come back.
    parameter (*plugin, kCorrection).setValueNotifyingHost (0.3f);
    runSilence (*plugin, 1, 512);
    auto reopened = loadPlugin();
    setPluginChunk (*reopened, pluginChunk (*plugin));
    EXPECT_NEAR (hostPlainValue (*reopened, kCorrection), 30.0, 1e-4);
    EXPECT_EQ (savedJson (*reopened), before);
}

// The user's click reaches a page whose script is busy, and the host's change is on its way to
// the page meanwhile: the page acts on what it last had, and the host's change must stand.
namespace
{
// Schedules the click behind a 1.5 s busy loop in the page's script, so anything sent to the page
// in that time waits behind it and the click acts on the page's older values.
bool clickWhenThePageIsFree (const juce::String& buttonText)
{
    return onPageButton (buttonText, "setTimeout(function () { var t = Date.now(); while (Date.now() - t < 1500) {} b.click(); }, 0);");
}
} // namespace

TEST (WindowSync, APageEditCrossingAHostMoveLeavesTheHostsValue)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (loadDemoRoom());
    // Correction set to 50 and handed over with a block, then confirmed by a params carrying 50.
    setHostPlainValue (*plugin, kCorrection, 50.0);
    runSilence (*plugin, 1, 512);
    ASSERT_TRUE (waitUntil ([] {
        const auto sent = sentToPage ("params");
        return ! sent.isEmpty() && (double) sent.getLast()["correctionPct"] == 50.0;
    }));
    // An evaluate round trip only returns after the page has run what was queued before it,
    // including that params.
    ASSERT_TRUE (probe::evaluate ("true").has_value()); // the page has taken it

    HostWatch watch (*plugin);
    probe::clearLog();
    // The click fires 1.5 s later; meanwhile the host moves correction to 40 and the page is sent
    // a params with it that waits behind the busy loop.
    ASSERT_TRUE (clickWhenThePageIsFree ("Bypass"));
    setHostPlainValue (*plugin, kCorrection, 40.0); // automation, while the page is busy
    runSilence (*plugin, 1, 512);
    ASSERT_TRUE (waitUntil ([] {
        const auto sent = sentToPage ("params");
        return ! sent.isEmpty() && (double) sent.getLast()["correctionPct"] == 40.0;
    }));
    // The click's state, made while the page still held 50, is accepted; correction must
    // nonetheless stay at 40.
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));
    runSilence (*plugin, 1, 512);
    // A block and a pump, so anything the accepted state set off has taken effect before the
    // values are read.
    pumpMessages (100);

    EXPECT_NEAR (hostPlainValue (*plugin, kCorrection), 40.0, 1e-4) << "the page's edit undid the host's move";
    // No correction gesture: the page's stale 50 was not written back.
    EXPECT_EQ (watch.gestures[kCorrection], "");
    EXPECT_NEAR (hostPlainValue (*plugin, kBypass), 1.0, 1e-4) << "the user's click";
    // The page ends up showing the host's 40.
    EXPECT_TRUE (waitUntil ([] { return pageText ("profileMeta").contains ("40% correction"); })) << pageText ("profileMeta");
}

TEST (WindowSync, APageEditCrossingARestoreEndsOnTheRestoredRoom)
{
    auto plugin = loadPlugin();
    PageSession page (*plugin);
    ASSERT_TRUE (page.booted);
    ASSERT_TRUE (loadDemoRoom());
    // The round trip makes sure the demo room is on the page before the race starts.
    ASSERT_TRUE (probe::evaluate ("true").has_value());

    probe::clearLog();
    // The click waits behind 1.5 s of script while the restore replaces the room, so the click's
    // state carries the demo room.
    ASSERT_TRUE (clickWhenThePageIsFree ("Bypass"));
    const auto restored = roomState ("Restored room", std::array<double, 5> { 0, 40, 1, 2, -3 });
    setPluginChunk (*plugin, makeChunk ({ restored, "Restored room", 0.0f, 40.0f, 1.0f, 2.0f, -3.0f }));
    // Waits until the click's post is logged, whatever its outcome.
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state").isEmpty(); })) << "the click's state never came";
    ASSERT_TRUE (waitUntil ([] { return pageText ("profileName") == "Restored room"; }));
    // A further round trip and a pump, so nothing still queued in the page or the processor can
    // change the room after the checks.
    ASSERT_TRUE (probe::evaluate ("true").has_value());
    pumpMessages (200);

    EXPECT_EQ (savedName (*plugin), "Restored room");
    // The save must hold the restore's page state exactly, not the demo room the click carried.
    EXPECT_EQ (savedJson (*plugin), restored) << "the processor took the room the restore replaced";
    EXPECT_EQ (pageText ("profileName"), "Restored room") << "the page and the processor disagree";
}
