// Linear-phase kernel design: the length rule, the magnitude it follows, the kernel's shape,
// the designer's state machine and the designer thread's start and stop.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"

namespace
{
using namespace enginetest;
using ostrel::Engine;
using ostrel::Settings;

TEST (KernelLength, Table)
{
    struct Case
    {
        int quality;
        double fs;
        int expected;
    };
    const Case cases[] = {
        { 0, 44100, 4096 },   { 1, 48000, 16384 },  { 2, 48000, 65536 },  { 1, 88200, 30720 },
        { 1, 96000, 32768 },  { 1, 192000, 65536 }, { 7, 48000, 16384 },  { -1, 48000, 16384 },
        { 0, 8000, 4096 },    { 1, 8000, 16384 },   { 2, 8000, 65536 },   { 0, 88200, 8192 },
        { 0, 96000, 8192 },   { 2, 96000, 65536 },  { 0, 176400, 15360 }, { 1, 176400, 60416 },
        { 0, 192000, 16384 }, { 2, 192000, 65536 }, { 1, 768000, 65536 }, { 0, 50000, 5120 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ostrel::lengthFor (c.quality, c.fs), c.expected) << "quality " << c.quality << " at " << c.fs;
}

TEST (KernelLength, DesignSizes)
{
    const int cases[][2] = { { 4096, 16384 }, { 16384, 65536 }, { 30720, 131072 }, { 32768, 131072 }, { 60416, 262144 }, { 65536, 262144 } };
    for (const auto& c : cases)
        EXPECT_EQ (ostrel::designSizeFor (c[0]), c[1]) << c[0];
}

TEST (KernelMagnitude, SharedGridEqualsThePlainEvaluationBitForBit)
{
    std::mt19937 rng (5);
    for (int trial = 0; trial < 12; ++trial)
    {
        const Settings s = randomSettings (rng, 1);
        const double fs = trial % 2 ? 44100.0 : 96000.0;
        const int n = 4096;
        const ostrel::MagnitudePlan plan (s, fs, n);
        std::vector<double> m0 ((size_t) n / 2, -1), m1 ((size_t) n / 2, -1);
        ASSERT_TRUE (plan.sample (0, n / 2, m0.data(), m1.data(), nullptr));
        for (int k = 0; k < n / 2; ++k)
        {
            const double f = ((double) k * fs) / n;
            ASSERT_EQ (m0[(size_t) k], ostrel::targetMagnitudeAt (s, 0, f, fs)) << "trial " << trial << " bin " << k;
            ASSERT_EQ (plan.sameOnBoth ? m0[(size_t) k] : m1[(size_t) k], ostrel::targetMagnitudeAt (s, 1, f, fs))
                << "trial " << trial << " bin " << k;
        }
    }
}

TEST (KernelMagnitude, FollowsTheBandsAmountAndBypass)
{
    const double fs = 48000;
    Settings s = oneBand (1000, 6, 1);
    EXPECT_NEAR (20 * std::log10 (ostrel::targetMagnitudeAt (s, 0, 1000, fs)), 6.0, 1e-9);
    s.correctionPct = 50;
    EXPECT_NEAR (20 * std::log10 (ostrel::targetMagnitudeAt (s, 0, 1000, fs)), 3.0, 1e-9);
    s.bypass = true;
    EXPECT_EQ (ostrel::targetMagnitudeAt (s, 0, 1000, fs), 1.0);
    Settings lp = oneBand (1000, 0.04, 1, ostrel::kLowPass);
    EXPECT_EQ (ostrel::targetMagnitudeAt (lp, 0, 10000, fs), 1.0) << "below 0.05 dB a filter band is absent too";
    lp.bands[0].gainDb = 1;
    EXPECT_LT (ostrel::targetMagnitudeAt (lp, 0, 10000, fs), 0.1) << "then it acts with its full shape";
}

// The plain design of one channel's kernel, written out from the rule.
std::vector<double> referenceKernel (const Settings& s, int channel, double fs)
{
    const int length = ostrel::lengthFor (s.firQuality, fs);
    const int n = ostrel::designSizeFor (length);
    int log2n = 0;
    while ((1 << log2n) < n)
        ++log2n;
    ostrel::FftT<double> fft;
    fft.prepare (log2n);
    std::vector<double> re ((size_t) n, 0.0), im ((size_t) n, 0.0);
    re[0] = ostrel::targetMagnitudeAt (s, channel, 0.0, fs);
    for (int k = 1; k < n / 2; ++k)
        re[(size_t) k] = re[(size_t) (n - k)] = ostrel::targetMagnitudeAt (s, channel, ((double) k * fs) / n, fs);
    re[(size_t) n / 2] = 0;
    for (auto& v : im)
        v = -v;
    fft.forward (re.data(), im.data());
    for (auto& v : re)
        v = v * (1.0 / n);
    std::vector<double> kernel ((size_t) length);
    for (int j = 0; j < length; ++j)
        kernel[(size_t) j] = re[(size_t) (((j - length / 2) % n + n) % n)];
    const double t = 0.25 * (length - 1) * 0.5;
    for (int j = 0; j < length; ++j)
    {
        const double x = j;
        double w = 1;
        if (x < t)
            w = 0.5 * (1 + std::cos (3.141592653589793 * (x / t - 1)));
        else if (x > (length - 1) - t)
            w = 0.5 * (1 + std::cos (3.141592653589793 * (x - ((length - 1) - t)) / t));
        kernel[(size_t) j] = kernel[(size_t) j] * w;
    }
    return kernel;
}

bool sameSpectra (const ostrel::KernelSpectra& a, const ostrel::KernelSpectra& b)
{
    if (a.numPartitions != b.numPartitions)
        return false;
    const size_t used = (size_t) a.numPartitions * (size_t) ostrel::ConvolutionEngine::kBinStride;
    for (size_t i = 0; i < used; ++i)
        if (a.re[i] != b.re[i] || a.im[i] != b.im[i])
            return false;
    return true;
}

// Designs s on a freshly prepared engine and returns it with the kernel in its standby slots.
// Weight of tap x of the Tukey window (parameter 0.25) over a kernel of 16384 taps.
double tukey16384 (double x)
{
    const double t = 0.25 * 16383 * 0.5;
    if (x < t)
        return 0.5 * (1 + std::cos (3.141592653589793 * (x / t - 1)));
    if (x > 16383 - t)
        return 0.5 * (1 + std::cos (3.141592653589793 * (x - (16383 - t)) / t));
    return 1.0;
}

std::unique_ptr<Engine> designed (const Settings& s, double fs = 48000)
{
    return preparedEngine (fs, 512, s);
}

TEST (KernelDesign, StandbySpectraEqualThePlainDesign)
{
    std::mt19937 rng (21);
    for (int trial = 0; trial < 4; ++trial)
    {
        Settings s = randomSettings (rng, 1);
        s.firQuality = trial == 3 ? ostrel::kFirMedium : ostrel::kFirLow;
        if (trial == 1)
            s.bands[0].appliesRight = ! s.bands[0].appliesLeft; // channels differ
        auto e = designed (s, trial == 2 ? 44100 : 48000);
        ASSERT_TRUE (probe (*e).kernelReady.load());
        for (int c = 0; c < 2; ++c)
        {
            const auto ref = referenceKernel (s, c, probe (*e).sampleRate);
            ostrel::KernelSpectra expected = probe (*e).channels[(size_t) c].convolver.spectra[1];
            probe (*e).channels[(size_t) c].convolver.makeKernel (ref.data(), (int) ref.size(), expected);
            EXPECT_TRUE (sameSpectra (probe (*e).channels[(size_t) c].convolver.spectra[1], expected)) << "trial " << trial << " channel " << c;
        }
    }
}

TEST (KernelDesign, ShapeOfTheKernel)
{
    const Settings s = oneBand (1000, 6, 2);
    auto e = designed (s);
    const auto& k = probe (*e).kernel;
    ASSERT_EQ (k.size(), 16384u);
    EXPECT_EQ (k.front(), 0.0);
    EXPECT_EQ (k.back(), 0.0);
    // The response is symmetric about 8192 and the window about 8191.5: undo the window and compare.
    const auto w = tukey16384;
    for (int m = 1; m < 8191; ++m)
    {
        EXPECT_NEAR (w (8191.5 + m - 0.5), w (8191.5 - m + 0.5), 1e-12);
        const double wa = w (8192 + m), wb = w (8192 - m);
        if (wa > 1e-3 && wb > 1e-3)
            ASSERT_NEAR (k[(size_t) (8192 + m)] / wa, k[(size_t) (8192 - m)] / wb, 1e-12) << "m " << m;
    }
}

TEST (KernelDesign, BypassKernelIsADelayedIdentity)
{
    Settings s = oneBand (1000, 6, 2);
    s.bypass = true;
    auto e = designed (s);
    const auto& k = probe (*e).kernel;
    ASSERT_EQ (k.size(), 16384u);
    // A flat grid whose bin at fs/2 is 0 is a unit impulse less the alternating 1/N sequence of
    // that one bin; centred at 8192 and windowed, tap j is -(-1)^(j - 8192) w(j) / N.
    const double n = 65536;
    EXPECT_NEAR (k[8192], 1.0 - 1.0 / n, 1e-15);
    for (size_t j = 0; j < k.size(); ++j)
        if (j != 8192)
        {
            const double sign = (j % 2 == 0) ? 1.0 : -1.0; // 8192 is even
            ASSERT_NEAR (k[j], -sign * tukey16384 ((double) j) / n, 1e-15) << "tap " << j;
        }
}

TEST (KernelDesign, BandsBelowTheThresholdAreAbsent)
{
    struct Case
    {
        const char* name;
        double gain, pct;
    };
    const Case cases[] = { { "+0.04 dB", 0.04, 100 }, { "+1 dB at 4 %", 1, 4 }, { "-0.04 dB", -0.04, 100 } };
    auto none = designed (Settings {});
    for (const auto& c : cases)
    {
        Settings s = oneBand (1000, c.gain, 1);
        s.correctionPct = c.pct;
        auto e = designed (s);
        EXPECT_TRUE (sameSpectra (probe (*e).channels[0].convolver.spectra[1], probe (*none).channels[0].convolver.spectra[1])) << c.name;
    }
    Settings audible = oneBand (1000, 1, 1);
    audible.correctionPct = 5;
    auto e = designed (audible);
    EXPECT_FALSE (sameSpectra (probe (*e).channels[0].convolver.spectra[1], probe (*none).channels[0].convolver.spectra[1])) << "+1 dB at 5 % is present";
}

TEST (KernelDesign, ChannelFlagsShapeOnlyTheirChannel)
{
    auto none = designed (Settings {});
    Settings s = oneBand (1000, 6, 1);
    s.bands[0].appliesLeft = false;
    auto e = designed (s);
    EXPECT_TRUE (sameSpectra (probe (*e).channels[0].convolver.spectra[1], probe (*none).channels[0].convolver.spectra[1]));
    EXPECT_FALSE (sameSpectra (probe (*e).channels[1].convolver.spectra[1], probe (*none).channels[1].convolver.spectra[1]));
}

//==============================================================================
TEST (KernelDesigner, StateMachine)
{
    auto e = preparedEngine (48000, 512, Settings {});
    // After preparation: waiting.
    EXPECT_FALSE (probe (*e).rebuildPending);
    EXPECT_TRUE (probe (*e).kernelReady.load());
    EXPECT_FALSE (e->serviceKernelRebuild()) << "waiting, nothing new";

    // Two edits while the kernel waits: both taken, neither designed.
    Settings a = oneBand (500, 3, 1), b = oneBand (700, -4, 2);
    e->publish (a);
    EXPECT_FALSE (e->serviceKernelRebuild());
    e->publish (b);
    EXPECT_FALSE (e->serviceKernelRebuild());
    EXPECT_TRUE (probe (*e).rebuildPending) << "pending and waiting";
    EXPECT_EQ (probe (*e).designCopy.bands[0].freqHz, 700.0) << "the designer's copy follows every edit";

    // The audio thread takes the waiting kernel: pending -> one design, of the newest settings.
    probe (*e).activeSpectra = 1;
    probe (*e).kernelReady.store (false);
    EXPECT_TRUE (e->serviceKernelRebuild());
    EXPECT_FALSE (probe (*e).rebuildPending);
    EXPECT_TRUE (probe (*e).kernelReady.load());
    auto newest = designed (b);
    EXPECT_TRUE (sameSpectra (probe (*e).channels[0].convolver.spectra[0], probe (*newest).channels[0].convolver.spectra[1]))
        << "designed into the standby slot 0, from the second edit";
    EXPECT_FALSE (e->serviceKernelRebuild()) << "no further design";

    // Idle: kernel taken, nothing new -> nothing designed; a new edit is designed in the same step.
    probe (*e).activeSpectra = 0;
    probe (*e).kernelReady.store (false);
    EXPECT_FALSE (e->serviceKernelRebuild());
    e->publish (a);
    EXPECT_TRUE (e->serviceKernelRebuild());
}

TEST (KernelDesigner, AbandonedDesignHandsNothingOverAndStaysPending)
{
    auto e = preparedEngine (48000, 512, Settings {});
    probe (*e).activeSpectra = 1;
    probe (*e).kernelReady.store (false);
    const auto before = probe (*e).channels[1].convolver.spectra[0];
    e->publish (oneBand (900, 5, 1));
    probe (*e).designAbort.store (true);
    EXPECT_FALSE (e->serviceKernelRebuild());
    EXPECT_FALSE (probe (*e).kernelReady.load());
    EXPECT_TRUE (probe (*e).rebuildPending);
    EXPECT_EQ (probe (*e).designCopy.bands[0].freqHz, 900.0);
    EXPECT_TRUE (sameSpectra (probe (*e).channels[1].convolver.spectra[0], before));
    probe (*e).designAbort.store (false);
    EXPECT_TRUE (e->serviceKernelRebuild()) << "the pending settings are designed once allowed";
}

// Waits (without asserting on time) until pred holds or a generous limit passes.
template <typename Pred>
bool eventually (Pred pred)
{
    for (int i = 0; i < 4000 && ! pred(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return pred();
}

TEST (KernelDesignerThread, DesignsInTheBackgroundAfterAWake)
{
    auto e = preparedEngine (48000, 512, Settings {});
    ostrel::KernelDesignerThread designer (*e);
    probe (*e).activeSpectra = 1; // as if the audio thread took the first kernel
    probe (*e).kernelReady.store (false);
    designer.start();
    designer.start(); // already running: still one designer
    e->publish (oneBand (1500, 4, 1));
    designer.notify();
    EXPECT_TRUE (eventually ([&] { return probe (*e).kernelReady.load(); }));
    designer.stop();
    EXPECT_FALSE (designer.isThreadRunning());
    auto expected = designed (oneBand (1500, 4, 1));
    EXPECT_TRUE (sameSpectra (probe (*e).channels[0].convolver.spectra[0], probe (*expected).channels[0].convolver.spectra[1]));
}

TEST (KernelDesignerThread, StopWhileADesignIsAbandonedReturnsOnlyAfterExitAndLowersTheAbort)
{
    auto e = preparedEngine (48000, 512, Settings {});
    ostrel::KernelDesignerThread designer (*e);
    probe (*e).activeSpectra = 1;
    probe (*e).kernelReady.store (false);
    // The abort is up before the designer sees the settings, as stop() raises it, so the design
    // is abandoned whenever the thread gets to it: no race between the design and stop().
    e->setDesignAbort (true);
    designer.start();
    Settings big = oneBand (1000, 6, 1);
    big.numBands = 24;
    for (int i = 1; i < 24; ++i)
        big.bands[(size_t) i] = oneBand (40.0 * (i + 1), i % 2 ? 3 : -3, 2).bands[0];
    big.firQuality = ostrel::kFirHigh; // the longest design
    e->publish (big);
    designer.notify();
    // The fresh bit clears when the designer takes the settings; the design starts right then
    // and gives up at its first check.
    ASSERT_TRUE (eventually ([&] { return (probe (*e).designSettings.stateBits() & 0x40) == 0; }));
    designer.stop();
    EXPECT_FALSE (designer.isThreadRunning()) << "stop returns only once the thread has exited";
    EXPECT_FALSE (probe (*e).kernelReady.load()) << "an abandoned design hands nothing over";
    EXPECT_TRUE (probe (*e).rebuildPending) << "its settings stay pending";
    EXPECT_FALSE (probe (*e).designAbort.load());

    // Preparing now is safe, and a restarted designer designs the pending settings.
    e->prepare (44100, 256);
    e->publish (big);
    EXPECT_TRUE (e->serviceKernelRebuild());
    probe (*e).activeSpectra = 1;
    probe (*e).kernelReady.store (false);
    e->publish (oneBand (300, 2, 1));
    designer.start();
    EXPECT_TRUE (eventually ([&] { return probe (*e).kernelReady.load(); }));
    designer.stop();
}

TEST (KernelDesignerThread, RepeatedStartStopNeverLeavesADesignerRunning)
{
    auto e = preparedEngine (48000, 512, Settings {});
    ostrel::KernelDesignerThread designer (*e);
    for (int round = 0; round < 20; ++round)
    {
        probe (*e).activeSpectra = 1 - probe (*e).activeSpectra;
        probe (*e).kernelReady.store (false);
        designer.start();
        Settings s = oneBand (200.0 + round * 50, 3, 1);
        s.firQuality = round % 3;
        e->publish (s);
        designer.notify();
        if (round % 2)
            std::this_thread::yield();
        designer.stop();
        ASSERT_FALSE (designer.isThreadRunning()) << "round " << round;
        // With the thread gone, the engine is ours: prepare must not race a design.
        e->prepare (round % 2 ? 44100 : 48000, 128);
    }
}
} // namespace
