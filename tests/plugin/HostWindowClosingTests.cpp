// Closing the plug-in's window while a value is still being typed: the value reaches the
// processor as if the field had been left, during the close itself (a host may run none of the
// plug-in's messages afterwards); a page with nothing typed changes nothing, and a page that does
// not answer cannot hold the close.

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
        double want;
    };
    const Case cases[] = {
        { "trim -7,5", "Output", "input.numfield[aria-label=\"Trim\"]", "-7,5", kOutput, -7.5 },
        { "left delay 3.25", "Speaker timing", "input.numfield[aria-label=\"Left speaker delay\"]", "3.25", kDelayL, 3.25 },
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
        EXPECT_NEAR (hostPlainValue (*plugin, c.parameter), c.want, 1e-3) << "held " << before << " before closing";
        EXPECT_EQ (logLines ("state accepted").size(), 1);
        EXPECT_EQ (logLines ("closing: page answered").size(), 1);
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
    EXPECT_EQ (logLines ("closing: page answered").size(), 1);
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
    // The page's script is busy far longer than the close waits.
    ASSERT_TRUE (probe::evaluate ("(setTimeout(function () { var t = Date.now(); while (Date.now() - t < 30000) {} }, 0), true)")
                     .has_value());
    probe::clearLog();

    session.window = nullptr;
    EXPECT_EQ (logLines ("closing: page did not answer").size(), 1);
    EXPECT_NEAR (hostPlainValue (*plugin, kOutput), 0.0, 1e-3);
}
