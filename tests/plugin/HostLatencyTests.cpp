// The latency the host is told after the first block, and the impulse arriving exactly there.

#include "HostedPlugin.h"
#include "PeakIndex.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessary::test;

namespace
{
// One row of the latency tables: the rate, the delays set through the chunk, and the phase mode
// and FIR quality sent in the page state.
struct LatencyCase
{
    double sampleRate;
    float delayL, delayR; // ms, through the host parameters (snapped, held as floats)
    bool linear;
    const char* firQuality;
    // Samples the host is told. In minimum phase this is 15 plus the longer delay in samples, e.g.
    // 48 kHz with 1 and 2 ms gives 15 + 96 = 111; linear phase adds half the FIR length and 1024.
    int expected;
};

std::ostream& operator<< (std::ostream& os, const LatencyCase& c)
{
    // The FIR quality is printed only for linear phase, the one mode whose latency it changes.
    return os << c.sampleRate << " Hz, delays " << c.delayL << " / " << c.delayR << " ms, "
              << (c.linear ? "linear " : "minimum") << (c.linear ? c.firQuality : "");
}

// The chunk is set before the rate and prepareToPlay, so preparing already sees these delays and
// this phase mode.
std::unique_ptr<juce::AudioPluginInstance> preparedWith (const LatencyCase& c, int blockSize)
{
    auto plugin = loadPlugin (c.sampleRate, blockSize, 2, false);
    SavedState state;
    state.delayL = c.delayL;
    state.delayR = c.delayR;
    // No bands: only the phase mode and FIR quality bear on latency.
    state.profileJson = pageStateJson ({}, c.linear, c.firQuality);
    setPluginChunk (*plugin, makeChunk (state));
    plugin->setRateAndBufferSizeDetails (c.sampleRate, blockSize);
    plugin->prepareToPlay (c.sampleRate, blockSize);
    return plugin;
}
} // namespace

class HostLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P (HostLatency, ReportedAfterTheFirstBlock)
{
    const auto& c = GetParam();
    auto plugin = preparedWith (c, 512);
    // Checked straight after preparing: the report waits for the first processed block.
    EXPECT_EQ (plugin->getLatencySamples(), 0) << "nothing reported before a block";

    runSilence (*plugin, 1, 512);
    // The new latency is read only after the message loop has run.
    pumpMessages();
    EXPECT_EQ (plugin->getLatencySamples(), c.expected) << c;
}

INSTANTIATE_TEST_SUITE_P (
    Table, HostLatency,
    ::testing::Values (
        LatencyCase { 48000.0, 0.0f, 0.0f, false, "medium", 15 },
        LatencyCase { 48000.0, 1.0f, 2.0f, false, "medium", 111 },
        LatencyCase { 44100.0, 5.0f, 0.0f, false, "medium", 236 },     // 235.5 goes to the even 236
        LatencyCase { 176400.0, 0.0f, 18.75f, false, "medium", 3322 }, // 3322.5 goes to the even 3322
        LatencyCase { 44100.0, 15.0f, 0.0f, false, "medium", 677 },    // 15 ms held as 15.000001f: 676.50004
        LatencyCase { 48000.0, 0.0f, 2.0f, true, "medium", 9327 },     // + 16384 / 2 + 1024
        LatencyCase { 44100.0, 2.0f, 0.0f, true, "medium", 9319 },     // 9319.2
        LatencyCase { 96000.0, 0.0f, 0.0f, true, "high", 33807 },      // 65536 taps
        LatencyCase { 96000.0, 20.0f, 20.0f, true, "low", 7055 }));    // 1920 + 15 + 8192 / 2 + 1024

// An impulse on both channels and the sample each channel's impulse arrives at; the latency
// reported (expected) is the later one.
struct ImpulseCase
{
    LatencyCase setup;
    int arrivalL, arrivalR;
};

std::ostream& operator<< (std::ostream& os, const ImpulseCase& c) { return os << c.setup; }

class HostImpulse : public ::testing::TestWithParam<ImpulseCase> {};

TEST_P (HostImpulse, ArrivesAtEachChannelsOwnDelay)
{
    const auto& c = GetParam();
    constexpr int block = 480;
    auto plugin = preparedWith (c.setup, block);

    const int expectedL = c.arrivalL, expectedR = c.arrivalR;
    // At least two blocks past the later arrival; the loop runs whole blocks only, so for arrivals
    // 63 and 111 the length is 1071 and blocks start at 0 and 480, covering 960 samples.
    const int length = std::max (expectedL, expectedR) + 2 * block;

    std::vector<float> out[2] = { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos + block <= length; pos += block)
    {
        // processBlock works in place, so the buffer is cleared each block and only the first
        // block carries the impulse, at sample 0 on both channels.
        buffer.clear();
        if (pos == 0)
        {
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
        }
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + block, out[ch].begin() + pos);
    }

    pumpMessages();
    EXPECT_EQ (plugin->getLatencySamples(), c.setup.expected) << c;
    // Each channel must peak at its own arrival, not the shared latency: at 48 kHz with 1 and 2 ms
    // the left arrives at 63 while 111 is reported.
    EXPECT_EQ (peakIndex (out[0]), expectedL) << c;
    EXPECT_EQ (peakIndex (out[1]), expectedR) << c;
    // The impulse must arrive at unit height, within 0.001.
    EXPECT_NEAR (out[0][(size_t) expectedL], 1.0f, 1e-3f) << c;
    EXPECT_NEAR (out[1][(size_t) expectedR], 1.0f, 1e-3f) << c;
}

INSTANTIATE_TEST_SUITE_P (
    Table, HostImpulse,
    ::testing::Values (
        ImpulseCase { { 48000.0, 1.0f, 2.0f, false, "medium", 111 }, 63, 111 },    // 48 + 15, 96 + 15
        ImpulseCase { { 96000.0, 3.0f, 0.0f, false, "medium", 303 }, 303, 15 },    // 288 + 15, 15
        ImpulseCase { { 48000.0, 0.0f, 2.0f, true, "medium", 9327 }, 9231, 9327 })); // + 16384 / 2 + 1024 each
