// The host's view of the parameters and bus layouts.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

using namespace tessary::test;

TEST (HostParameters, FiveParametersInOrderThenTheFrameworkBypass)
{
    struct Expected
    {
        const char* name;
        const char* label;
        float defaultNormalised;
        const char* defaultText;
    };
    // Ranges behind the defaults: correction 0 to 100 % at 0.65 gives 65, delays run 0 to 20 ms,
    // and output spans -24 to 12 dB, so 24/36 is 0 dB.
    const Expected expected[] = {
        { "Bypass", "", 0.0f, "Off" },
        { "Correction", "%", 0.65f, "65" },
        { "Delay L", "ms", 0.0f, "0.000" },
        { "Delay R", "ms", 0.0f, "0.000" },
        { "Output", "dB", 24.0f / 36.0f, "0.0" },
    };

    auto plugin = loadPlugin();
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 6) << "five of the processor's own and the host bypass";

    for (int i = 0; i < 5; ++i)
    {
        auto* p = params[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.name);
        EXPECT_EQ (p->getName (64), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        EXPECT_NEAR (p->getDefaultValue(), e.defaultNormalised, 1e-6f);
        EXPECT_NEAR (p->getValue(), e.defaultNormalised, 1e-6f);
        EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        // Each of the five is compared with the host bypass, so the processor's Bypass at index 0
        // stays a separate parameter even though the names match.
        EXPECT_NE (p, plugin->getBypassParameter()) << "the processor's own bypass is not the host's";
    }

    auto* hostBypass = plugin->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    EXPECT_EQ (hostBypass, params[5]);
    EXPECT_EQ (hostBypass->getName (64), "Bypass");
}

TEST (HostParameters, ValuesSnapToTheirStepsAndShowTheirUnits)
{
    struct Case
    {
        ParameterIndex index;
        float normalised;
        const char* text; // the parameter's own text, after snapping to its step
    };
    // Worked values: delay 0.125 of 20 ms is 2.5 ms; 0.00003 of 20 ms is 0.6 us against a 1 us
    // step; output 22.5/36 of the 36 dB span above -24 gives -1.5.
    const Case cases[] = {
        { kBypass, 1.0f, "On" },
        { kBypass, 0.0f, "Off" },
        { kCorrection, 0.0f, "0" },
        { kCorrection, 1.0f, "100" },
        { kCorrection, 0.5049f, "50" }, // 50.49 % snaps to whole percent
        { kCorrection, 0.506f, "51" },
        { kDelayL, 1.0f, "20.000" },
        { kDelayL, 0.125f, "2.500" },
        { kDelayR, 0.00002f, "0.000" }, // 0.4 us snaps to 0
        { kDelayR, 0.00003f, "0.001" }, // 0.6 us snaps to 1 us
        { kOutput, 0.0f, "-24.0" },
        { kOutput, 1.0f, "12.0" },
        { kOutput, 22.5f / 36.0f, "-1.5" },
    };

    auto plugin = loadPlugin();
    for (const auto& c : cases)
    {
        auto& p = parameter (*plugin, c.index);
        p.setValueNotifyingHost (c.normalised);
        runSilence (*plugin, 1, 64); // the host hands the change over with the next block
        // The text comes from the value read back, so it shows the snapped value rather than the
        // one set.
        EXPECT_EQ (p.getText (p.getValue(), 64), c.text)
            << p.getName (64) << " set to " << c.normalised;
    }
}

TEST (HostParameters, OnlyMatchingMonoOrStereoLayoutsAreAccepted)
{
    auto plugin = loadPlugin (48000.0, 512, 2, false);
    // Only layouts a host can offer are checked; for each, the plug-in's answer must match the
    // case's expected support.
    for (const auto& c : layoutCases())
        if (c.hostable)
            EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c)), c.supported) << c.what;
}
