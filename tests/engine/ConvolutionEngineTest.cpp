// The partitioned convolver: delay, agreement with direct convolution, partitioning, reset, the
// one-block crossfade and the kernel hand-over as the engine drives it across host block sizes.

#include "ConvolutionEngine.h"
#include "KernelDesign.h"
#include "PeakIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using ostrel::ConvolutionEngine;
using ostrel::KernelSpectra;

constexpr int kBlock = 1024;

std::vector<float> noise (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

std::vector<double> noiseKernel (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> v (n);
    for (auto& s : v)
        s = dist (rng) / std::sqrt ((double) n);
    return v;
}

std::vector<double> impulseKernel (size_t length, size_t at, double value = 1.0)
{
    std::vector<double> k (length, 0.0);
    k[at] = value;
    return k;
}

// y[n] of the linear convolution of x with the first `taps` taps of h, in double.
double directAt (const std::vector<float>& x, const std::vector<double>& h, size_t taps, long n)
{
    double acc = 0;
    const long last = std::min<long> ((long) taps - 1, n);
    for (long j = 0; j <= last; ++j)
        if (n - j < (long) x.size())
            acc += h[(size_t) j] * (double) x[(size_t) (n - j)];
    return acc;
}

// Heap-allocated: the convolver carries a few megabytes of spectra.
std::unique_ptr<ConvolutionEngine> preparedEngine()
{
    auto c = std::make_unique<ConvolutionEngine>();
    c->prepare();
    return c;
}

std::vector<float> runActive (ConvolutionEngine& c, const std::vector<float>& x, int slot = 0)
{
    std::vector<float> y (x.size());
    bool crossfaded = false;
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = c.processSample (x[i], c.spectra[(size_t) slot], nullptr, crossfaded);
    EXPECT_FALSE (crossfaded) << "no standby was offered, yet the flag was set";
    return y;
}

TEST (ConvolutionEngine, PreparedForTheLongestKernelTheDesignerMakes)
{
    // Every kernel length the designer can ask for fits the partitions a prepared convolver
    // holds, and the last of them still sounds: its final tap arrives one block plus its index late.
    const int longest = ostrel::lengthFor (ostrel::kFirHigh, 768000.0);
    ASSERT_EQ (longest, ostrel::kMaxKernelLength);
    EXPECT_EQ (ConvolutionEngine::kMaxPartitions * ConvolutionEngine::kBlockSize, longest);

    auto c = preparedEngine();
    const auto k = impulseKernel ((size_t) longest, (size_t) longest - 1, 0.5);
    c->makeKernel (k.data(), longest, c->spectra[0]);
    EXPECT_EQ (c->spectra[0].numPartitions, ConvolutionEngine::kMaxPartitions);

    const size_t arrival = (size_t) kBlock + (size_t) longest - 1;
    std::vector<float> x (arrival + 8, 0.0f);
    x[0] = 1.0f;
    const auto y = runActive (*c, x);
    EXPECT_EQ (peakIndex (y), (int) arrival);
    EXPECT_NEAR (y[arrival], 0.5f, 1e-6f);
}

TEST (ConvolutionEngine, FirstBlockIsSilentAfterPrepareAndAfterReset)
{
    auto c = preparedEngine();
    const auto k = noiseKernel (3000, 5);
    c->makeKernel (k.data(), (int) k.size(), c->spectra[0]);

    // Loud input, kernel with output at index 0: any leak shows immediately.
    const auto x = noise (kBlock, 11);
    auto y = runActive (*c, x);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ (y[(size_t) i], 0.0f) << "after prepare, sample " << i;

    runActive (*c, noise (2500, 12)); // leave the convolver mid-block with a full history
    c->reset();
    y = runActive (*c, x);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ (y[(size_t) i], 0.0f) << "after reset, sample " << i;
}

TEST (ConvolutionEngine, UnitImpulseKernelDelaysByBlockPlusIndex)
{
    for (int d : { 0, 1, 1023, 1024, 5000, 65535 })
    {
        auto c = preparedEngine();
        const auto k = impulseKernel ((size_t) d + 1, (size_t) d);
        c->makeKernel (k.data(), (int) k.size(), c->spectra[0]);

        const size_t delay = (size_t) kBlock + (size_t) d;
        const auto x = noise (delay + 3000, 100u + (unsigned) d);
        const auto y = runActive (*c, x);
        for (size_t n = 0; n < y.size(); ++n)
        {
            const float want = n < delay ? 0.0f : x[n - delay];
            ASSERT_NEAR (y[n], want, 2e-6f) << "impulse at " << d << ": output sample " << n << " should be input "
                                            << (long) n - (long) delay;
        }
    }
}

TEST (ConvolutionEngine, RandomKernelMatchesDirectConvolution)
{
    struct Case
    {
        int length;       // taps handed to makeKernel
        int usedTaps;     // taps that must take part
        size_t checkFrom; // first output index compared
    };
    const Case cases[] = {
        { 1, 1, 0 },
        { 700, 700, 0 },
        { 1024, 1024, 0 },
        { 1025, 1025, 0 },      // one tap into the second partition
        { 2900, 2900, 0 },      // a partial last partition
        { 16384, 16384, 0 },
        { 70000, 65536, 66000 }, // taps beyond 64 partitions are ignored
    };
    for (const auto& cs : cases)
    {
        auto c = preparedEngine();
        auto h = noiseKernel ((size_t) cs.length, 7u + (unsigned) cs.length);
        for (size_t j = 65536; j < h.size(); ++j)
            h[j] = 10.0; // would dominate the output if it were used
        c->makeKernel (h.data(), cs.length, c->spectra[0]);

        const size_t total = std::max<size_t> (cs.checkFrom + 2500, (size_t) cs.usedTaps + 3 * kBlock);
        const auto x = noise (total, 3u + (unsigned) cs.length);
        const auto y = runActive (*c, x);

        double worst = 0;
        size_t worstAt = 0;
        double worstWant = 0;
        for (size_t n = std::max (cs.checkFrom, (size_t) kBlock); n < y.size(); ++n)
        {
            const double want = directAt (x, h, (size_t) cs.usedTaps, (long) (n - kBlock));
            const double err = std::abs ((double) y[n] - want);
            if (err > worst)
            {
                worst = err;
                worstAt = n;
                worstWant = want;
            }
        }
        EXPECT_LT (worst, 2e-5) << "kernel of " << cs.length << " taps: at output " << worstAt << " expected "
                                << worstWant << " got " << y[worstAt];
    }
}

#if OSTREL_SIMD_DISPATCH
TEST (ConvolutionEngine, BaselineAndAvx2BuildsGiveIdenticalOutput)
{
    if (! ostrel::simd::detectAvx2())
        GTEST_SKIP() << "no AVX2 on this CPU: only the baseline build runs";
    const auto h = noiseKernel (20000, 61);
    const auto x = noise (8 * kBlock, 62);
    std::vector<float> out[2];
    for (int build = 0; build < 2; ++build)
    {
        ostrel::simd::useAvx2 = build == 0;
        auto c = preparedEngine();
        c->makeKernel (h.data(), (int) h.size(), c->spectra[0]);
        out[build] = runActive (*c, x);
    }
    ostrel::simd::useAvx2 = true;
    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_EQ (out[0][n], out[1][n]) << "output " << n;
}
#endif

TEST (ConvolutionEngine, MakeKernelPartitionCount)
{
    struct Case
    {
        int length, partitions;
    };
    const Case cases[] = { { 0, 0 }, { 1, 1 }, { 1024, 1 }, { 1025, 2 }, { 16384, 16 }, { 65535, 64 }, { 65536, 64 }, { 65537, 64 }, { 100000, 64 } };
    auto c = preparedEngine();
    for (const auto& cs : cases)
    {
        const std::vector<double> h ((size_t) std::max (cs.length, 1), 0.25);
        KernelSpectra out = c->spectra[0];
        c->makeKernel (h.data(), cs.length, out);
        EXPECT_EQ (out.numPartitions, cs.partitions) << "length " << cs.length;
        EXPECT_EQ (out.fftSize, 2048) << "length " << cs.length;
    }
}

// Partition 0 is stored as the 1024-point spectra of its two 512-tap halves, partition p >= 1 as
// the 1025 bins of its 2048-point spectrum; slots beyond the kernel keep what they held.
TEST (ConvolutionEngine, MakeKernelLeavesHigherPartitionsAndStoresRoundedDoubleSpectra)
{
    auto c = preparedEngine();
    KernelSpectra& slot = c->spectra[1];
    std::fill (slot.re.begin(), slot.re.end(), 7.0f);
    std::fill (slot.im.begin(), slot.im.end(), -7.0f);

    // Taps 3 (first half of partition 0), 600 (its second half, 88 into it) and 1024 (the first
    // tap of partition 1).
    std::vector<double> h (1025, 0.0);
    h[3] = 1.0;
    h[600] = 0.25;
    h[1024] = 0.5;
    c->makeKernel (h.data(), (int) h.size(), slot);
    ASSERT_EQ (slot.numPartitions, 2);

    const size_t headStride = (size_t) ConvolutionEngine::kHeadStride, stride = (size_t) ConvolutionEngine::kBinStride;
    for (int k = 0; k < ConvolutionEngine::kHeadBins; ++k)
    {
        const double a0 = -2.0 * 3.141592653589793 * 3.0 * k / 1024.0;
        const double a1 = -2.0 * 3.141592653589793 * 88.0 * k / 1024.0;
        ASSERT_NEAR (slot.re[(size_t) k], std::cos (a0), 1e-6) << "first half bin " << k;
        ASSERT_NEAR (slot.im[(size_t) k], std::sin (a0), 1e-6) << "first half bin " << k;
        ASSERT_NEAR (slot.re[headStride + (size_t) k], 0.25 * std::cos (a1), 1e-6) << "second half bin " << k;
        ASSERT_NEAR (slot.im[headStride + (size_t) k], 0.25 * std::sin (a1), 1e-6) << "second half bin " << k;
    }
    for (int k = 0; k < ConvolutionEngine::kBins; ++k)
    {
        ASSERT_EQ (slot.re[stride + (size_t) k], 0.5f) << "partition 1 bin " << k;
        ASSERT_EQ (slot.im[stride + (size_t) k], 0.0f) << "partition 1 bin " << k;
    }
    for (size_t i = 2u * stride; i < slot.re.size(); ++i)
    {
        ASSERT_EQ (slot.re[i], 7.0f) << "untouched partition entry " << i;
        ASSERT_EQ (slot.im[i], -7.0f) << "untouched partition entry " << i;
    }
}

TEST (ConvolutionEngine, ResetForgetsHistoryAndQueuedOutputButKeepsKernels)
{
    auto c = preparedEngine();
    const auto h = noiseKernel (4000, 21);
    c->makeKernel (h.data(), (int) h.size(), c->spectra[0]);
    const auto before = c->spectra[0].re;

    runActive (*c, noise (5000 + 333, 22)); // mid-block, with history in several slots
    c->reset();
    EXPECT_EQ (c->inPos, 0);
    EXPECT_EQ (c->outRead, 0);
    EXPECT_EQ (c->pending, 1024);
    EXPECT_EQ (c->fdlPos, 0);
    EXPECT_EQ (c->spectra[0].re, before);
    EXPECT_EQ (c->spectra[0].numPartitions, 4);

    // Afterwards the output is the convolution of the new input alone.
    const auto x = noise (4000 + 3 * kBlock, 23);
    const auto y = runActive (*c, x);
    for (size_t n = kBlock; n < y.size(); ++n)
        ASSERT_NEAR (y[n], directAt (x, h, h.size(), (long) (n - kBlock)), 2e-5) << "output " << n;
}

TEST (ConvolutionEngine, PendingPlusInputPositionStaysOneBlock)
{
    auto c = preparedEngine();
    const auto h = impulseKernel (1, 0);
    c->makeKernel (h.data(), 1, c->spectra[0]);
    bool crossfaded = false;
    for (int i = 0; i < 5000; ++i)
    {
        c->processSample (0.5f, c->spectra[0], nullptr, crossfaded);
        ASSERT_EQ (c->pending + c->inPos, 1024) << "after sample " << i;
    }
}

// Weights are (i + 1)/1024: constant input through DC gains a (old) and b (new) gives the
// straight line a + (b - a)(i + 1)/1024 across the hand-over block.
TEST (ConvolutionEngine, CrossfadeIsAStraightRampOverOneBlock)
{
    struct Case
    {
        double oldGain, newGain;
    };
    const Case cases[] = { { 0.0, 1.0 }, { 1.0, 0.0 }, { 0.5, -2.0 }, { 1.0, 1.0 } };
    for (const auto& cs : cases)
    {
        auto c = preparedEngine();
        const auto hOld = impulseKernel (1, 0, cs.oldGain);
        const auto hNew = impulseKernel (1, 0, cs.newGain);
        c->makeKernel (hOld.data(), 1, c->spectra[0]);
        c->makeKernel (hNew.data(), 1, c->spectra[1]);

        bool crossfaded = false;
        for (int i = 0; i < 2 * kBlock; ++i) // steady state on the old kernel
            c->processSample (1.0f, c->spectra[0], nullptr, crossfaded);

        std::vector<float> y (3 * kBlock);
        for (auto& s : y)
            s = c->processSample (1.0f, c->spectra[0], &c->spectra[1], crossfaded);
        EXPECT_TRUE (crossfaded);

        // Outputs 0..1023 of this run were computed before the standby was offered.
        for (int i = 0; i < kBlock; ++i)
            ASSERT_NEAR (y[(size_t) i], cs.oldGain, 1e-6) << "old " << cs.oldGain << " new " << cs.newGain << " before fade " << i;
        for (int i = 0; i < kBlock; ++i)
        {
            const double w = (i + 1) / 1024.0;
            const double want = cs.oldGain + (cs.newGain - cs.oldGain) * w;
            ASSERT_NEAR (y[(size_t) kBlock + (size_t) i], want, 1e-6) << "old " << cs.oldGain << " new " << cs.newGain << " fade sample " << i;
        }
        // Crossfaded already set: further blocks use the standby alone, unfaded.
        for (int i = 0; i < kBlock; ++i)
            ASSERT_NEAR (y[2u * kBlock + (size_t) i], cs.newGain, 1e-6) << "old " << cs.oldGain << " new " << cs.newGain << " after fade " << i;
    }
}

// The engine's side of the hand-over, reduced to one channel: the ready flag is read once per
// host block, the standby slot offered for the whole call, and the slot flips after the call
// only if a block completed (and so crossfaded) within it.
struct HandOverDriver
{
    std::unique_ptr<ConvolutionEngine> conv = preparedEngine();
    int activeSpectra = 0;
    bool kernelReady = false;
    int flips = 0;

    // Returns whether this call crossfaded.
    bool processCall (const float* in, float* out, int n)
    {
        const bool standbyFlag = kernelReady;
        bool crossfaded = false;
        const KernelSpectra* standby = standbyFlag ? &conv->spectra[(size_t) (1 - activeSpectra)] : nullptr;
        for (int i = 0; i < n; ++i)
            out[i] = conv->processSample (in[i], conv->spectra[(size_t) activeSpectra], standby, crossfaded);
        if (standbyFlag && crossfaded)
        {
            activeSpectra = 1 - activeSpectra;
            kernelReady = false;
            ++flips;
        }
        return crossfaded;
    }
};

TEST (ConvolutionEngine, HandOverHappensInTheCallThatCompletesABlock)
{
    struct Case
    {
        int hostBlock;
        int readyBeforeCall; // the designer finishes before this call starts
    };
    const Case cases[] = { { 1, 1500 }, { 256, 6 }, { 256, 8 }, { 333, 5 }, { 4096, 1 }, { 1024, 2 } };

    const auto hOld = noiseKernel (1500, 41);
    const auto hNew = noiseKernel (2100, 42);

    for (const auto& cs : cases)
    {
        HandOverDriver d;
        d.conv->makeKernel (hOld.data(), (int) hOld.size(), d.conv->spectra[0]);

        const size_t total = (size_t) cs.readyBeforeCall * (size_t) cs.hostBlock + 6u * kBlock;
        const auto x = noise (total + (size_t) cs.hostBlock, 43);
        std::vector<float> y (x.size());

        const size_t readyAt = (size_t) cs.readyBeforeCall * (size_t) cs.hostBlock; // first sample offered the standby
        int fadeCall = -1;
        int call = 0;
        for (size_t pos = 0; pos + (size_t) cs.hostBlock <= x.size(); pos += (size_t) cs.hostBlock, ++call)
        {
            if (call == cs.readyBeforeCall)
            {
                d.conv->makeKernel (hNew.data(), (int) hNew.size(), d.conv->spectra[1]);
                d.kernelReady = true;
            }
            if (d.processCall (x.data() + pos, y.data() + pos, cs.hostBlock))
            {
                EXPECT_EQ (fadeCall, -1) << "host block " << cs.hostBlock << ": a second crossfade in call " << call;
                fadeCall = call;
            }
        }
        const size_t produced = (size_t) call * (size_t) cs.hostBlock;

        // The block that crossfades is the first one completing at or after readyAt.
        const size_t fadeBlock = readyAt / kBlock; // input block index whose last sample comes at or after readyAt
        const size_t completingSample = fadeBlock * kBlock + (kBlock - 1);
        EXPECT_EQ (fadeCall, (int) (completingSample / (size_t) cs.hostBlock))
            << "host block " << cs.hostBlock << ", ready before call " << cs.readyBeforeCall;
        EXPECT_EQ (d.flips, 1) << "host block " << cs.hostBlock;
        EXPECT_EQ (d.activeSpectra, 1) << "host block " << cs.hostBlock;
        EXPECT_FALSE (d.kernelReady) << "host block " << cs.hostBlock;

        // Output n comes from input block b = n/1024 - 1: old kernel before fadeBlock, the ramp in
        // it, the new kernel alone afterwards.
        double worst = 0;
        size_t worstAt = 0;
        for (size_t n = kBlock; n < produced; ++n)
        {
            const size_t b = n / kBlock - 1, i = n % kBlock;
            const long t = (long) (n - kBlock);
            const double yOld = directAt (x, hOld, hOld.size(), t);
            const double yNew = directAt (x, hNew, hNew.size(), t);
            double want = b < fadeBlock ? yOld : yNew;
            if (b == fadeBlock)
            {
                const double w = (double) (i + 1) / 1024.0;
                want = (1.0 - w) * yOld + w * yNew;
            }
            const double err = std::abs ((double) y[n] - want);
            if (err > worst)
            {
                worst = err;
                worstAt = n;
            }
        }
        EXPECT_LT (worst, 2e-5) << "host block " << cs.hostBlock << ": worst output " << worstAt << " got " << y[worstAt];
    }
}

// Full linear convolution of x with h in double through one large transform.
std::vector<double> referenceConvolution (const std::vector<float>& x, const std::vector<double>& h)
{
    int log2n = 1;
    while ((size_t) 1 << log2n < x.size() + h.size())
        ++log2n;
    ostrel::FftT<double> fft;
    fft.prepare (log2n);
    const auto n = (size_t) fft.n;
    std::vector<double> xr (n, 0.0), xi (n, 0.0), hr (n, 0.0), hi (n, 0.0);
    std::copy (x.begin(), x.end(), xr.begin());
    std::copy (h.begin(), h.end(), hr.begin());
    fft.forward (xr.data(), xi.data());
    fft.forward (hr.data(), hi.data());
    for (size_t k = 0; k < n; ++k)
    {
        const double re = xr[k] * hr[k] - xi[k] * hi[k], im = xr[k] * hi[k] + xi[k] * hr[k];
        xr[k] = re;
        xi[k] = -im; // inverse by conjugation
    }
    fft.forward (xr.data(), xi.data());
    std::vector<double> y (x.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = xr[i] / (double) n;
    return y;
}

// The output against a double-precision convolution of the same input with the same kernels
// (and, across a hand-over, the same linear crossfade): every error stays 100 dB below the
// reference's peak. The transforms, the spread of the work over the calls and the hand-over
// change the order of the float arithmetic, not the result beyond that.
TEST (ConvolutionEngine, MatchesDoublePrecisionReferenceWithin100dB)
{
    enum Signal
    {
        impulses,
        noiseSignal
    };
    struct Case
    {
        Signal signal;
        int oldTaps, newTaps; // newTaps 0: no hand-over
        int hostBlock;
        int readyBeforeCall;
    };
    const Case cases[] = {
        { impulses, 16384, 0, 32, 0 },         { noiseSignal, 16384, 0, 64, 0 },
        { noiseSignal, 65536, 0, 256, 0 },     { noiseSignal, 700, 0, 1, 0 },
        { impulses, 16384, 4096, 32, 77 },     { noiseSignal, 16384, 65536, 64, 50 },
        { noiseSignal, 65536, 16384, 333, 9 }, { noiseSignal, 3000, 1025, 4096, 2 },
        { impulses, 1024, 20000, 1, 2500 },
    };
    for (const auto& cs : cases)
    {
        const std::string what = std::string (cs.signal == impulses ? "impulses" : "noise") + ", kernels of "
                               + std::to_string (cs.oldTaps) + " / " + std::to_string (cs.newTaps) + " taps, host block "
                               + std::to_string (cs.hostBlock);
        const auto hOld = noiseKernel ((size_t) cs.oldTaps, 71u + (unsigned) cs.oldTaps);
        const auto hNew = noiseKernel ((size_t) std::max (cs.newTaps, 1), 72u + (unsigned) cs.newTaps);

        const size_t calls = ((size_t) std::max (cs.oldTaps, cs.newTaps) + 6u * kBlock) / (size_t) cs.hostBlock + 1;
        const size_t total = calls * (size_t) cs.hostBlock;
        std::vector<float> x (total, 0.0f);
        if (cs.signal == impulses)
        {
            for (size_t n = 5; n < total; n += 1237)
                x[n] = (n / 1237) % 2 == 0 ? 1.0f : -0.5f;
        }
        else
        {
            x = noise (total, 73);
        }

        HandOverDriver d;
        d.conv->makeKernel (hOld.data(), (int) hOld.size(), d.conv->spectra[0]);
        std::vector<float> y (total);
        int fadeCall = -1;
        for (size_t call = 0; call < calls; ++call)
        {
            if (cs.newTaps > 0 && (int) call == cs.readyBeforeCall)
            {
                d.conv->makeKernel (hNew.data(), (int) hNew.size(), d.conv->spectra[1]);
                d.kernelReady = true;
            }
            const size_t pos = call * (size_t) cs.hostBlock;
            if (d.processCall (x.data() + pos, y.data() + pos, cs.hostBlock))
                fadeCall = (int) call;
        }

        // The input block whose output fades: the first completed at or after the offer.
        const size_t readyAt = (size_t) cs.readyBeforeCall * (size_t) cs.hostBlock;
        const size_t fadeBlock = cs.newTaps > 0 ? readyAt / kBlock : total;
        ASSERT_TRUE (cs.newTaps == 0 || fadeCall >= 0) << what;

        const auto yOld = referenceConvolution (x, hOld);
        const auto yNew = cs.newTaps > 0 ? referenceConvolution (x, hNew) : yOld;
        double peak = 0, worst = 0;
        size_t worstAt = 0;
        for (size_t n = kBlock; n < total; ++n)
        {
            const size_t b = n / kBlock - 1, t = n - kBlock;
            double want = b < fadeBlock ? yOld[t] : yNew[t];
            if (b == fadeBlock)
            {
                const double w = (double) (n % kBlock + 1) / 1024.0;
                want = (1.0 - w) * yOld[t] + w * yNew[t];
            }
            peak = std::max (peak, std::abs (want));
            const double err = std::abs ((double) y[n] - want);
            if (err > worst)
            {
                worst = err;
                worstAt = n;
            }
        }
        for (size_t n = 0; n < kBlock; ++n)
            ASSERT_EQ (y[n], 0.0f) << what << ": the first block is silent";
        ASSERT_GT (peak, 0.01) << what;
        EXPECT_LT (worst, 1e-5 * peak) << what << ": worst error " << 20.0 * std::log10 (worst / peak) << " dB at output "
                                       << worstAt;
    }
}

TEST (ConvolutionEngine, KernelWaitingThroughMinimumPhaseIsFadedInAfterSilence)
{
    // Linear phase on the old kernel, then minimum phase (convolver idle) while a new kernel is
    // finished; entering linear phase again resets the convolver: 1024 samples of silence, then
    // the first computed block crossfades from the old kernel to the waiting one.
    HandOverDriver d;
    const auto hOld = impulseKernel (1, 0, 1.0);
    const auto hNew = impulseKernel (1, 0, -1.0);
    d.conv->makeKernel (hOld.data(), 1, d.conv->spectra[0]);

    std::vector<float> x (3000, 0.75f), y (3000);
    d.processCall (x.data(), y.data(), 3000);

    d.conv->makeKernel (hNew.data(), 1, d.conv->spectra[1]);
    d.kernelReady = true; // not read while in minimum phase
    d.conv->reset();      // phase-mode change back to linear

    std::vector<float> in (3 * kBlock, 0.75f), out (in.size());
    for (size_t pos = 0; pos < in.size(); pos += 256)
        d.processCall (in.data() + pos, out.data() + pos, 256);

    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << "silent sample " << i;
    for (int i = 0; i < kBlock; ++i)
    {
        const double w = (i + 1) / 1024.0;
        ASSERT_NEAR (out[(size_t) kBlock + (size_t) i], 0.75 * (1.0 - 2.0 * w), 1e-6) << "fade sample " << i;
    }
    for (int i = 0; i < kBlock; ++i)
        ASSERT_NEAR (out[2u * kBlock + (size_t) i], -0.75, 1e-6) << "after fade " << i;
    EXPECT_EQ (d.flips, 1);
}

} // namespace
