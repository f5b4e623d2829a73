// The audio callback of the hosted plug-in allocates nothing and waits on no lock of the
// plug-in's own while settings and kernels change. The counters in this binary replace malloc
// and pthread_mutex_lock for the plug-in too, and count only on this (the audio-calling) thread.

#include "AllocationCounter.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tessary::test;

namespace
{
struct BlockCounts
{
    uint64_t allocations = 0, locks = 0;
    double levelDb = 0.0; // of the block's output, left channel
};

// A tone of exactly five cycles per 256 samples (937.5 Hz at 48 kHz): a settled block of 256
// samples always has the same level, so a change of level is a change of the filter.
constexpr double kProbeStep = 2.0 * 3.141592653589793 * 5.0 / 256.0;

BlockCounts countedBlock (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, int blockIndex)
{
    juce::MidiBuffer midi;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.3f * (float) std::sin (kProbeStep * (blockIndex * buffer.getNumSamples() + i)));

    BlockCounts counts;
    {
        ScopedAllocationCount counter;
        plugin.processBlock (buffer, midi);
        counts.allocations = counter.count();
        counts.locks = counter.locks();
    }
    counts.levelDb = juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, buffer.getNumSamples()), -200.0f);
    return counts;
}

// Settings that keep the latency (linear phase, medium, no delays) but move the bands; the
// bell near the probe tone moves by 1 dB or more from one variant to the next, and safe
// headroom is off so that only a new kernel changes the probe's level.
juce::MemoryBlock roomChunk (int variant)
{
    SavedState state;
    state.profileJson = pageStateJson ({ { 50.0 + 10.0 * variant, -6.0, 3.0 }, { 900.0, 4.0 - variant, 1.0 } }, true,
                                       "medium", false);
    state.profileName = "Room " + juce::String (variant);
    state.correction = 100.0f;
    return makeChunk (state);
}

// Gives the designer thread time to finish a kernel between blocks (not a measurement).
void letTheDesignerRun() { std::this_thread::sleep_for (std::chrono::milliseconds (3)); }
} // namespace

TEST (HostRealtime, NoAllocationAndNoExtraLockWhilePageSettingsAndKernelsChange)
{
    auto plugin = loadPlugin (48000.0, 256);
    setPluginChunk (*plugin, roomChunk (0));
    juce::AudioBuffer<float> buffer (2, 256);

    // Warm up: the first blocks report the latency to the host, which may allocate.
    for (int b = 0; b < 50; ++b)
        countedBlock (*plugin, buffer, b);
    pumpMessages();

    uint64_t quietLocks = 0;
    for (int b = 0; b < 50; ++b)
    {
        const auto counts = countedBlock (*plugin, buffer, b);
        EXPECT_EQ (counts.allocations, 0u) << "quiet block " << b;
        quietLocks = std::max (quietLocks, counts.locks);
    }

    // The level of the last block before each edit: it moves only when a new kernel was
    // crossfaded in while the counters ran.
    std::vector<double> settledLevels;
    for (int b = 0; b < 300; ++b)
    {
        if (b % 20 == 0)
            setPluginChunk (*plugin, roomChunk ((b / 20) % 5)); // a page edit, on this message thread
        letTheDesignerRun();
        const auto counts = countedBlock (*plugin, buffer, b);
        ASSERT_EQ (counts.allocations, 0u) << "block " << b << " after a page edit";
        ASSERT_LE (counts.locks, quietLocks) << "block " << b << " took a lock the quiet blocks did not";
        if (b % 20 == 19)
            settledLevels.push_back (counts.levelDb);
    }

    int kernelSwaps = 0;
    for (size_t i = 1; i < settledLevels.size(); ++i)
        if (std::abs (settledLevels[i] - settledLevels[i - 1]) > 0.25)
            ++kernelSwaps;
    EXPECT_GE (kernelSwaps, 1) << "no kernel swap happened while the blocks were counted";
}

TEST (HostRealtime, NoAllocationWhileAutomationMovesEveryBlock)
{
    auto plugin = loadPlugin (48000.0, 128);
    setPluginChunk (*plugin, roomChunk (1));
    juce::AudioBuffer<float> buffer (2, 128);
    for (int b = 0; b < 50; ++b)
        countedBlock (*plugin, buffer, b);
    pumpMessages();

    auto& correction = parameter (*plugin, kCorrection);
    auto& output = parameter (*plugin, kOutput);
    auto& bypass = parameter (*plugin, kBypass);
    for (int b = 0; b < 400; ++b)
    {
        // Queued by the host, delivered to the plug-in with the block on this thread.
        correction.setValueNotifyingHost ((float) ((b * 7) % 101) / 100.0f);
        output.setValueNotifyingHost ((float) ((b * 13) % 360) / 360.0f);
        if (b % 50 == 0)
            bypass.setValueNotifyingHost (bypass.getValue() > 0.5f ? 0.0f : 1.0f);
        if (b % 10 == 0)
            letTheDesignerRun();

        const auto counts = countedBlock (*plugin, buffer, b);
        ASSERT_EQ (counts.allocations, 0u) << "block " << b << " with automation";
    }
}
