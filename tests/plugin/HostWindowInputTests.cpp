// Typed input in the plug-in's window through the built bundle, with the real WebKitGTK web view
// and the real page: a value typed with a decimal comma reaches the processor as the number the
// user meant. The probe runs script only, so each value is delivered as the web view delivers
// typing: the field's text is set, then the events the console listens to are fired.

#include "EditorHost.h"
#include "HostedPlugin.h"
#include "PageSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tessary::test;

namespace
{

double firstBandGain (juce::AudioPluginInstance& plugin)
{
    const auto xml = chunkXml (pluginChunk (plugin));
    if (xml == nullptr)
        return std::nan ("");
    const auto state = juce::JSON::parse (xml->getStringAttribute ("profileJson"));
    const auto* bands = state["bands"].getArray();
    return bands != nullptr && ! bands->isEmpty() ? (double) (*bands)[0]["gainDb"] : std::nan ("");
}
} // namespace

//==============================================================================
TEST (WindowPage, ADecimalCommaTypedIntoAFieldReachesTheProcessorAsMeant)
{
    struct Case
    {
        const char* name;
        const char* cell;
        const char* selector;
        const char* typed;
        const char* shows;
        std::function<double (juce::AudioPluginInstance&)> read;
        double want;
    };
    const Case cases[] = {
        { "trim -1,5", "Output", "input.numfield[aria-label=\"Trim\"]", "-1,5", "-1.5",
          [] (juce::AudioPluginInstance& p) { return hostPlainValue (p, kOutput); }, -1.5 },
        { "left delay 0,354", "Speaker timing", "input.numfield[aria-label=\"Left speaker delay\"]", "0,354", "0.354",
          [] (juce::AudioPluginInstance& p) { return hostPlainValue (p, kDelayL); }, 0.354 },
        { "band table gain -4,5", "Filters", ".bandscroll tbody tr:nth-child(1) input[aria-label=\"Gain\"]", "-4,5", "-4.5",
          [] (juce::AudioPluginInstance& p) { return firstBandGain (p); }, -4.5 },
    };

    auto plugin = loadPlugin();
    probe::clearLog();
    HostWindow window (*plugin);
    ASSERT_TRUE (waitForPage());

    const auto demo = probe::evaluate ("(function () { var b = Array.prototype.find.call(document.querySelectorAll('button'),"
                                       " function (x) { return x.textContent === 'Try the demo room'; });"
                                       " if (!b) return false; b.click(); return true; })()");
    ASSERT_TRUE (demo.has_value() && (bool) *demo);
    ASSERT_TRUE (waitUntil ([] { return ! logLines ("state accepted").isEmpty(); }));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String selector (c.selector);
        ASSERT_TRUE (showInCell (c.cell, selector));
        probe::clearLog();

        EXPECT_EQ (typeInto (selector, c.typed), juce::String (c.shows));
        const auto& read = c.read;
        auto& instance = *plugin;
        const bool reached = waitUntil ([&] { return std::abs (read (instance) - c.want) < 1e-3; }, 10000);
        EXPECT_TRUE (reached) << "the processor holds " << read (instance) << ", the user typed " << c.typed;
    }
}
