// Audio through the hosted plug-in: rates and block sizes, automation, and the host's bypass.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tessary::test;

namespace
{
// A sample passes when it is finite and, if nonzero, not subnormal; exact zero passes, so true
// silence after a ring-down is accepted.
bool isClean (float v)
{
    return std::isfinite (v) && ! (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL);
}

// A noise burst followed by silence, so the filters ring down towards denormal territory.
float testSignal (juce::int64 n, double sampleRate)
{
    // Bursts last 0.05 s (2205 samples at 44.1 kHz) and repeat every eight burst lengths, so each
    // burst is followed by seven lengths of silence, 0.35 s.
    const auto burst = (juce::int64) (0.05 * sampleRate);
    if (n % (8 * burst) >= burst)
        return 0.0f;
    // Two sines at 0.0713 and 1.3 radians per sample (about 545 Hz and 9.9 kHz at 48 kHz),
    // together never above 0.75.
    return 0.5f * (float) std::sin ((double) n * 0.0713) + 0.25f * (float) std::sin ((double) n * 1.3);
}

// Three bands passed to pageStateJson; linear picks the phase mode that the failure messages call
// linear or minimum.
const juce::String boostJson (bool linear)
{
    return pageStateJson ({ { 40.0, 12.0, 8.0 }, { 1000.0, -20.0, 0.5 }, { 18000.0, 6.0, 24.0 } }, linear, "medium", false);
}

// Feeds both channels a unit sine of 0.01 radians per sample whose phase runs on across blocks
// through b * blockSize + i, and returns the left channel of every processed block joined end to
// end, numBlocks * blockSize samples.
std::vector<float> renderRamp (juce::AudioPluginInstance& plugin, int blockSize, int numBlocks)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, (float) std::sin (0.01 * (b * blockSize + i)));
        plugin.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
    return out;
}
} // namespace

TEST (HostProcessing, RatesAndBlockSizesGiveCleanOutput)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // Sizes of 1 and 2, odd and non-power-of-two sizes, and 4096, the largest block the plug-in is
    // prepared for below.
    const int blockSizes[] = { 1, 2, 31, 64, 480, 1024, 4096 };

    for (const bool linear : { false, true })
        for (const double rate : rates)
        {
            auto plugin = loadPlugin (rate, 4096, 2, false);
            SavedState state;
            state.profileJson = boostJson (linear);
            // +12 dB is the top of the output range (normalised 1.0 in the automation test), the
            // loudest output the state can carry.
            state.output = 12.0f;
            setPluginChunk (*plugin, makeChunk (state));
            plugin->setRateAndBufferSizeDetails (rate, 4096);
            plugin->prepareToPlay (rate, 4096);

            // A fixed seed gives the same random sizes on every run, so a failure can be replayed.
            std::mt19937 random (7);
            juce::AudioBuffer<float> buffer (2, 4096);
            juce::MidiBuffer midi;
            juce::int64 position = 0;
            // Each fixed size for a while, then sizes that change every block.
            std::vector<int> sizes;
            for (const int size : blockSizes)
                sizes.insert (sizes.end(), (size_t) juce::jmax (2, 8192 / size), size);
            for (int i = 0; i < 200; ++i)
                sizes.push_back (1 + (int) (random() % 4096));

            for (const int size : sizes)
            {
                // The buffer was made 4096 long and avoidReallocating is set, so each resize
                // within that length reuses its memory.
                buffer.setSize (2, size, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < size; ++i)
                        buffer.setSample (ch, i, testSignal (position + i, rate));
                plugin->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < size; ++i)
                        ASSERT_TRUE (isClean (buffer.getSample (ch, i)))
                            << rate << " Hz, " << (linear ? "linear" : "minimum") << ", block of " << size
                            << ", sample " << position + i << " is " << buffer.getSample (ch, i);
                position += size;
            }
        }
}

TEST (HostProcessing, AutomationReachesTheAudio)
{
    struct Case
    {
        const char* what;
        ParameterIndex index;
        float normalised;
        double expectedGain; // steady-state gain of a low tone with no bands
    };
    // Output spans -24 to +12 dB, 36 dB in all, so normalised 18/36 = 0.5 gives -6 dB, a gain of
    // about 0.501.
    const Case cases[] = {
        { "output -6 dB", kOutput, 18.0f / 36.0f, std::pow (10.0, -6.0 / 20.0) },
        { "output +12 dB", kOutput, 1.0f, std::pow (10.0, 12.0 / 20.0) },
        { "output -24 dB", kOutput, 0.0f, std::pow (10.0, -24.0 / 20.0) },
    };

    for (const auto& c : cases)
    {
        auto plugin = loadPlugin();
        parameter (*plugin, c.index).setValueNotifyingHost (c.normalised);
        const auto out = renderRamp (*plugin, 256, 400);
        float peak = 0.0f;
        // The last 4096 samples hold about six and a half periods of the 628-sample tone, so the
        // peak is the unit input's amplitude times the gain, checked to within 1 percent.
        for (size_t i = out.size() - 4096; i < out.size(); ++i)
            peak = std::max (peak, std::abs (out[i]));
        EXPECT_NEAR (peak, c.expectedGain, 0.01 * c.expectedGain) << c.what;
    }
}

TEST (HostProcessing, AutomatedDelayMovesTheReportedLatency)
{
    auto plugin = loadPlugin();
    parameter (*plugin, kDelayR).setValueNotifyingHost (0.25f); // 5 ms
    runSilence (*plugin, 400, 256);
    pumpMessages();
    EXPECT_EQ (plugin->getLatencySamples(), 240 + 15);
}

TEST (HostProcessing, HostBypassDelaysTheDryInputByTheReportedLatency)
{
    struct Case
    {
        double sampleRate;
        float delayL, delayR;
        bool linear;
        int expectedLatency;
    };
    // 1 ms and 2 ms at 48 kHz give 96 + 15 = 111, so the latency follows the larger delay; 20 ms
    // at 44.1 kHz gives 882 + 15 = 897.
    const Case cases[] = {
        { 48000.0, 1.0f, 2.0f, false, 111 },
        { 44100.0, 0.0f, 20.0f, false, 897 },
        { 48000.0, 0.0f, 2.0f, true, 9327 },
    };

    for (const auto& c : cases)
    {
        constexpr int block = 512;
        auto plugin = loadPlugin (c.sampleRate, block, 2, false);
        SavedState state;
        state.delayL = c.delayL;
        state.delayR = c.delayR;
        state.profileJson = boostJson (c.linear); // bands must not colour the bypassed signal
        setPluginChunk (*plugin, makeChunk (state));
        plugin->setRateAndBufferSizeDetails (c.sampleRate, block);
        plugin->prepareToPlay (c.sampleRate, block);
        runSilence (*plugin, 2, block);
        pumpMessages();
        ASSERT_EQ (plugin->getLatencySamples(), c.expectedLatency);

        auto* hostBypass = plugin->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        hostBypass->setValueNotifyingHost (1.0f);
        runSilence (*plugin, 1, block); // the host's bypass arrives with this block

        // A ramp through the bypassed plug-in comes out as the same ramp, latency samples late.
        const int length = c.expectedLatency + 4 * block;
        std::vector<float> in ((size_t) length), out ((size_t) length);
        for (int i = 0; i < length; ++i)
            in[(size_t) i] = (float) ((i % 1000) + 1) / 1000.0f;

        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int pos = 0; pos + block <= length; pos += block)
        {
            for (int ch = 0; ch < 2; ++ch)
                std::copy (in.begin() + pos, in.begin() + pos + block, buffer.getWritePointer (ch));
            plugin->processBlock (buffer, midi);
            std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + block, out.begin() + pos);
            // Both channels get the same input, so equal outputs show that both are delayed by the
            // same amount.
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << "both channels share the delay";
        }

        // Only whole blocks were processed: for latency 111, a length of 2159 gives four blocks,
        // so 2048 samples are checked.
        const int checked = (length / block) * block;
        // Exact equality: the bypassed path must pass the input unchanged, with no gain and no
        // colour from the bands.
        for (int i = c.expectedLatency; i < checked; ++i)
            ASSERT_EQ (out[(size_t) i], in[(size_t) (i - c.expectedLatency)])
                << c.sampleRate << " Hz, latency " << c.expectedLatency << ", sample " << i;
        for (int i = 0; i < c.expectedLatency; ++i)
            ASSERT_EQ (out[(size_t) i], 0.0f) << "history before the ramp was silence, sample " << i;
    }
}
