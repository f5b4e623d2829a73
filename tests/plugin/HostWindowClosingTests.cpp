// Closing the plug-in's window while a value is still being typed: the value reaches the
// processor as if the field had been left, during the close itself (a host may run none of the
// plug-in's messages afterwards), and the host hears of it afterwards. The close runs no message
// loop and calls nothing in the host; a page with nothing typed changes nothing, a page that is
// busy cannot hold the close, and a value typed into a room that a restore has replaced is not
// taken.

#include "EditorHost.h"
#include "HostedPlugin.h"
#include "PageSession.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessary::test;

namespace
{
juce::String quoted (const juce::String& s) { return juce::JSON::toString (s); }

const juce::String trimField ("input.numfield[aria-label=\"Trim\"]");

// One parameter's value as a save of the instance holds it: the processor's own, whatever the
// host has heard so far.
double savedValue (juce::AudioPluginInstance& plugin, const char* id)
{
    const auto xml = chunkXml (pluginChunk (plugin));
    if (xml == nullptr)
        return std::nan ("");
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child->getDoubleAttribute ("value");
    return std::nan ("");
}

// Posts a draft as the page's runtime does: the state the field would commit, and what it stands on.
bool postDraft (const juce::String& json, const juce::String& basisJson)
{
    return probe::evaluate ("(window.__JUCE__.backend.emitEvent('draft', { json: " + quoted (json) + ", basis: " + basisJson
                            + " }), true)")
        .has_value();
}
} // namespace

//==============================================================================
TEST (WindowClosing, AValueStillBeingTypedReachesTheProcessorWhenTheWindowCloses)
{
    struct Case
    {
        const char* name;
        const char* cell;
        const char* selector;
        const char* typed;
        ParameterIndex parameter;
        const char* id;
        double want;
    };
    const Case cases[] = {
        { "trim -7,5", "Output", "input.numfield[aria-label=\"Trim\"]", "-7,5", kOutput, "output", -7.5 },
        { "left delay 3.25", "Speaker timing", "input.numfield[aria-label=\"Left speaker delay\"]", "3.25", kDelayL, "delayL", 3.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = loadPlugin();
        PageSession session (*plugin);
        ASSERT_TRUE (session.booted);
        ASSERT_TRUE (showInCell (c.cell, c.selector));
        probe::clearLog();

        EXPECT_EQ (typeInto (c.selector, c.typed, false), juce::String (c.typed));
        // A second round trip: a "state" posted by the typing would have arrived before its answer.
        ASSERT_TRUE (probe::evaluate ("true").has_value());
        ASSERT_TRUE (logLines ("state").isEmpty()) << "typing alone committed the value";
        const auto before = hostPlainValue (*plugin, c.parameter);

        session.window = nullptr; // the host closes the window, and runs none of its messages
        EXPECT_NEAR (savedValue (*plugin, c.id), c.want, 1e-3) << "held " << before << " before closing";
        EXPECT_EQ (logLines ("state accepted").size(), 1);
        EXPECT_EQ (logLines ("closing: draft taken").size(), 1);

        // The host hears of it with the next block it processes.
        runSilence (*plugin, 1, 512);
        EXPECT_NEAR (hostPlainValue (*plugin, c.parameter), c.want, 1e-3);
    }
}

TEST (WindowClosing, ClosingWithNothingTypedChangesNothing)
{
    auto plugin = loadPlugin();
    PageSession session (*plugin);
    ASSERT_TRUE (session.booted);
    ASSERT_TRUE (showInCell ("Output", trimField));
    ASSERT_TRUE (probe::evaluate ("(document.querySelector(" + quoted (trimField) + ").focus(), true)").has_value());
    const auto saved = pluginChunk (*plugin);
    probe::clearLog();

    session.window = nullptr;
    EXPECT_EQ (logLines ("closing: nothing being typed").size(), 1);
    EXPECT_TRUE (logLines ("state").isEmpty());
    EXPECT_TRUE (pluginChunk (*plugin) == saved) << "closing changed what a save holds";
}

TEST (WindowClosing, APageThatDoesNotAnswerCannotHoldTheClose)
{
    auto plugin = loadPlugin();
    PageSession session (*plugin);
    ASSERT_TRUE (session.booted);
    ASSERT_TRUE (showInCell ("Output", trimField));
    EXPECT_EQ (typeInto (trimField, "-4", false), juce::String ("-4"));
    // The page's script is busy far longer than any close may take; it is asked nothing.
    ASSERT_TRUE (probe::evaluate ("(setTimeout(function () { var t = Date.now(); while (Date.now() - t < 30000) {} }, 0), true)")
                     .has_value());
    probe::clearLog();

    const auto started = juce::Time::getMillisecondCounter();
    session.window = nullptr;
    const auto tookMs = juce::Time::getMillisecondCounter() - started;
    EXPECT_EQ (logLines ("closing: draft taken").size(), 1);
    EXPECT_NEAR (savedValue (*plugin, "output"), -4.0, 1e-3) << "the value typed before the page went busy";
    // Not a speed figure: a close that waited for the page would take the page's 30 s.
    EXPECT_LT (tookMs, 20000u);
}

// The host removes the window from inside a call of its own; whatever the close did through the
// message loop (a resize, a change notice, an X event for the half-removed window) or told the
// host directly would reach the host from inside that call. The close runs no loop, and what it
// takes reaches the host afterwards.
TEST (WindowClosing, NoCallReachesTheHostFromInsideTheClose)
{
    struct Case
    {
        const char* name;
        std::function<bool()> leaveTheWindow;
        std::function<bool (juce::AudioPluginInstance&, const HostWatch&)> thenTheHostHears;
    };
    const auto roomWithAGain = [] (double gain) {
        return pageStateJson ({ { 60.0, gain, 3.0 } });
    };
    const Case cases[] = {
        { "nothing typed",
          [] { return probe::evaluate ("(document.querySelector(" + quoted (trimField) + ").focus(), true)").has_value(); },
          [] (juce::AudioPluginInstance&, const HostWatch& watch) { return watch.changes.empty() && watch.dirty == 0; } },
        { "trim being typed",
          [] { return typeInto (trimField, "-7,5", false) == "-7,5"; },
          [] (juce::AudioPluginInstance& plugin, const HostWatch&) { return std::abs (hostPlainValue (plugin, kOutput) + 7.5) < 1e-3; } },
        { "a band's gain being typed",
          [&] {
              return postFromPage ("state", roomWithAGain (-6.0))
                  && waitUntil ([] { return ! logLines ("state accepted").isEmpty(); })
                  && postDraft (roomWithAGain (-2.5), "{}");
          },
          [] (juce::AudioPluginInstance&, const HostWatch& watch) { return watch.dirty > 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = loadPlugin();
        PageSession session (*plugin);
        ASSERT_TRUE (session.booted);
        ASSERT_TRUE (showInCell ("Output", trimField));
        ASSERT_TRUE (c.leaveTheWindow());
        ASSERT_TRUE (probe::evaluate ("true").has_value());

        HostWatch watch (*plugin);
        const int markersBefore = probe::markersRun();
        probe::postMarker();
        session.window = nullptr;
        EXPECT_EQ (probe::markersRun(), markersBefore) << "the close ran the plug-in's message loop";
        EXPECT_EQ (watch.callsSoFar().joinIntoString (", "), "") << "the host was called from inside the close";

        // Afterwards, with the host's own loop and audio, it hears what the close took.
        EXPECT_TRUE (waitUntil ([&] { return probe::markersRun() > markersBefore; }, 10000));
        runSilence (*plugin, 1, 512);
        EXPECT_TRUE (waitUntil ([&] { return c.thenTheHostHears (*plugin, watch); }, 10000))
            << "the host heard: " << watch.callsSoFar().joinIntoString (", ");
    }
}

// A restore that replaces the room wins over a value being typed into the room it replaced, also
// when the window closes before it could show the restored room.
TEST (WindowClosing, ClosingRightAfterARestoreKeepsTheRestoredRoom)
{
    auto plugin = loadPlugin();
    PageSession session (*plugin);
    ASSERT_TRUE (session.booted);
    ASSERT_TRUE (loadDemoRoom());
    ASSERT_TRUE (showInCell ("Output", trimField));
    EXPECT_EQ (typeInto (trimField, "-5", false), juce::String ("-5"));
    ASSERT_TRUE (probe::evaluate ("true").has_value());

    const auto restored = roomState ("Restored room", std::array<double, 5> { 0, 40, 1, 2, -3 });
    setPluginChunk (*plugin, makeChunk ({ restored, "Restored room", 0.0f, 40.0f, 1.0f, 2.0f, -3.0f }));
    probe::clearLog();
    session.window = nullptr; // before the window's timer could send the restored room

    EXPECT_EQ (logLines ("closing: draft refused").size(), 1);
    EXPECT_EQ (savedJson (*plugin), restored);
    EXPECT_NEAR (savedValue (*plugin, "output"), -3.0, 1e-3) << "the restored trim, not the one typed before";
}
