#pragma once
// The correction engine: preparation, one host block of processing, the settings step with its
// safe headroom, latency, and the linear-phase kernel design step run by the designer thread.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
 #include <xmmintrin.h>
 #define OSTREL_HAS_MXCSR 1
#else
 #define OSTREL_HAS_MXCSR 0
#endif

#include "BiquadCascade.h"
#include "ConvolutionEngine.h"
#include "DelayLine.h"
#include "Fft.h"
#include "KernelDesign.h"
#include "LatestValue.h"
#include "Settings.h"

namespace ostrel
{
namespace detail
{
    // Runs fn(0) .. fn(count - 1), fn(0) here and the others on helper threads, returning when
    // all are done. A part whose thread cannot be started runs here too. Designer side only.
    template <typename Fn>
    void runParts (int count, Fn&& fn)
    {
        std::vector<std::thread> helpers;
        std::vector<int> leftOver;
        for (int i = 1; i < count; ++i)
        {
            try
            {
                helpers.emplace_back ([&fn, i] { fn (i); });
            }
            catch (const std::system_error&)
            {
                leftOver.push_back (i);
            }
        }
        fn (0);
        for (auto& t : helpers)
            t.join();
        for (int i : leftOver)
            fn (i);
    }

    // How many parts the designer splits its sampling into: one per core, at most four.
    inline int designParts() noexcept
    {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores < 2 ? 1 : (cores > 4 ? 4 : (int) cores);
    }
} // namespace detail

// Sets flush-to-zero and denormals-are-zero for its scope and restores the previous mode after.
class ScopedFlushDenormals
{
public:
#if OSTREL_HAS_MXCSR
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | kFtzDaz); }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }

private:
    static constexpr unsigned int kFtzDaz = 0x8040;
    unsigned int saved;
#else
    ScopedFlushDenormals() noexcept {}
#endif
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;
};

// The safe-headroom frequency grid: 20 Hz upwards in 1/127-decade-of-1000 steps, at most 128
// points, stopping before fs/2. Its unit-circle points depend only on the rate, so they are
// formed once per preparation.
struct HeadroomGrid
{
    static constexpr int kMaxPoints = 128;
    static constexpr double kStartHz = 20.0;
    static constexpr double kRatio = 1.0558981944335788; // 1000^(1/127)

    // e^(-jw) and e^(-2jw) per point, one array per part so the evaluation loop vectorises.
    std::array<double, kMaxPoints> c1 {}, s1 {}, c2 {}, s2 {};
    int size = 0;

    static HeadroomGrid forRate (double fs) noexcept
    {
        HeadroomGrid g;
        double f = kStartHz;
        // Repeated multiplication, not powers: the grid's frequencies are defined that way.
        while (g.size < kMaxPoints && f < fs / 2.0)
        {
            const UnitCirclePoint z = UnitCirclePoint::at (f, fs);
            const auto p = (size_t) g.size++;
            g.c1[p] = z.c1;
            g.s1[p] = z.s1;
            g.c2[p] = z.c2;
            g.s2[p] = z.s2;
            f *= kRatio;
        }
        return g;
    }
};

class Engine
{
public:
    using Section = ostrel::Section;

    struct Channel
    {
        // Band state: one cascade slot per settings band record.
        std::array<Section, kMaxBands> sections {};
        std::array<double, kMaxBands> targetFreqHz {};
        std::array<double, kMaxBands> targetGainDb {};
        std::array<double, kMaxBands> targetQ {};
        std::array<double, kMaxBands> currentFreqHz {};
        std::array<double, kMaxBands> currentGainDb {};
        std::array<double, kMaxBands> currentQ {};
        std::array<int32_t, kMaxBands> bandType {};
        // Low pass, high pass and band pass ignore gain, so fading the gain cannot take them out
        // of the path. Their section output is blended with its input by a smoothed mix that
        // follows the slot's activity (1 active, 0 inactive); peaking and shelves always use 1.
        std::array<double, kMaxBands> targetMix {};
        std::array<double, kMaxBands> currentMix {};
        std::array<double, kMaxBands> sectionWet {}; // per block, from currentMix and bandType
        // The values each section was last designed from. Smoothed values come to rest exactly
        // on a floating-point fixed point, after which the same design need not be repeated.
        struct DesignInputs
        {
            double freqHz, gainDb, q;
            int32_t type;
        };
        std::array<DesignInputs, kMaxBands> designedFrom = unDesigned();

        static std::array<DesignInputs, kMaxBands> unDesigned() noexcept
        {
            std::array<DesignInputs, kMaxBands> a {};
            for (auto& d : a)
                d = { std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0 };
            return a;
        }

        DelayLine delay;
        double targetDelayMs = 0.0;
        double currentDelayMs = 0.0;

        ConvolutionEngine convolver;

        // Audio thread: runs a buffer through the 24 sections in slot order. Each section takes
        // the whole buffer before the next one, which gives every sample exactly the values of
        // the sample-by-sample cascade but keeps the feedback chains short.
        void runCascade (double* v, int n) noexcept
        {
            for (size_t i = 0; i < (size_t) kMaxBands;)
            {
                if (i + 1 < (size_t) kMaxBands && isExactly (sectionWet[i], 1.0) && isExactly (sectionWet[i + 1], 1.0))
                {
                    runTwoSectionsSkewed (sections[i], sections[i + 1], v, n);
                    i += 2;
                }
                else
                {
                    runSection (sections[i], sectionWet[i], v, n);
                    ++i;
                }
            }
        }
    };

    static constexpr double kDefaultSampleRate = 48000.0;
    // Samples per pass of the minimum-phase path (a stack buffer per channel).
    static constexpr int kCascadeChunk = 128;
    static constexpr double kMinSampleRate = 8000.0;
    static constexpr double kMaxSampleRate = 768000.0;
    // A mix this close to its target is set onto it, so an active filter slot ends up exactly
    // the filter and an inactive one exactly the identity.
    static constexpr double kMixSnap = 1e-6;
    // A slot quieter than this jumps to its new frequency and Q instead of sweeping there.
    static constexpr double kSilentSlotDb = 0.01;
    // Targets of a slot that was never active, so its section is a well-formed identity.
    static constexpr double kFallbackFreqHz = 1000.0;
    static constexpr double kFallbackQ = 1.0;

private:
    // Tests and benchmarks inspect the state through this one probe (tests/engine/EngineProbe.h).
    friend struct EngineProbe;

    std::array<Channel, 2> channels {};
    LatestValue<Settings> audioSettings;
    double sampleRate = kDefaultSampleRate;
    int32_t maxBlockSize = 512;
    double smoothing = 0.1;
    double targetOutputDb = 0.0;
    double currentOutputDb = 0.0;
    double maxDelayMs = 0.0;
    int32_t phaseMode = kMinimumPhase;
    int32_t activeSpectra = 0;
    std::atomic<bool> kernelReady { false };
    LatestValue<Settings> designSettings;
    Settings designCopy {};
    std::vector<double> kernel;
    bool rebuildPending = false;
    double latencyMaxDelayMs = 0.0;
    int32_t latencyPhaseMode = kMinimumPhase;
    int32_t latencyKernelLength = 16384;

    // Set by the first prepare. Before it the delay line and the convolver have no storage, so
    // a block passes the host's audio through untouched whatever settings were published.
    bool prepared = false;
    // Set by prepare: the first take afterwards lands on its settings at once instead of gliding
    // from whatever the engine held before.
    bool snapOnNextTake = false;
    // Raised by whoever stops the designer thread: a running design gives up at its next check,
    // hands nothing over and leaves its settings pending.
    std::atomic<bool> designAbort { false };
    HeadroomGrid headroomGrid = HeadroomGrid::forRate (kDefaultSampleRate);
    // The designer's transform, kept between designs of the same size.
    FftT<double> designFft;

public:
    Engine() = default;
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    //==============================================================================
    // Prepare time (the designer thread stopped, no block running): sizes every buffer.
    void prepare (double sr, int maxBlock)
    {
        // A missing, non-finite or absurd rate must not size buffers: fall back to 48 kHz.
        sampleRate = (std::isfinite (sr) && sr >= kMinSampleRate && sr <= kMaxSampleRate) ? sr : kDefaultSampleRate;
        maxBlockSize = maxBlock < 1 ? 1 : maxBlock;

        for (auto& ch : channels)
        {
            ch.delay.prepare (sampleRate);
            for (auto& sec : ch.sections)
                sec.clearState();
            ch.designedFrom = Channel::unDesigned(); // the rate may have changed
            ch.convolver.prepare();
        }

        activeSpectra = 0;
        kernelReady.store (false, std::memory_order_relaxed);
        rebuildPending = false;

        {
            const int l0 = lengthFor (kFirMedium, sampleRate);
            std::vector<double> identity ((size_t) l0, 0.0);
            identity[(size_t) (l0 / 2)] = 1.0;
            for (auto& ch : channels)
            {
                ch.convolver.makeKernel (identity.data(), l0, ch.convolver.spectra[0]);
                ch.convolver.makeKernel (identity.data(), l0, ch.convolver.spectra[1]);
            }
        }

        smoothing = smoothingCoefficient (maxBlockSize, sampleRate);
        headroomGrid = HeadroomGrid::forRate (sampleRate);
        snapToTargets();
        snapOnNextTake = true;
        prepared = true;
    }

    // Writer side of both exchanges (one writer at a time): clamps and publishes.
    void publish (const Settings& s) noexcept
    {
        Settings clamped = s;
        sanitizeSettings (clamped);
        audioSettings.publish (clamped);
        designSettings.publish (clamped);
    }

    //==============================================================================
    // Audio thread: one host block, processed in place. Allocates nothing, takes no lock.
    void processBlock (float* const* audio, int numChannels, int numSamples) noexcept
    {
        // A host may restore a state and run a block before preparing; the settings stay
        // waiting for the first block after prepare.
        if (! prepared)
            return;

        const ScopedFlushDenormals noDenormals;

        if (audioSettings.take())
        {
            Settings s = audioSettings.value();
            sanitizeSettings (s);
            applySettings (s);
            if (snapOnNextTake)
            {
                snapToTargets();
                snapOnNextTake = false;
            }
        }

        smoothStep();
        updateCoefficients();

        if ((numChannels != 1 && numChannels != 2) || numSamples <= 0 || audio == nullptr)
            return;

        const double gain = std::pow (10.0, currentOutputDb / 20.0);
        const bool standby = phaseMode == kLinearPhase && kernelReady.load (std::memory_order_acquire);
        bool anyCrossfaded = false;

        for (int c = 0; c < numChannels; ++c)
        {
            Channel& ch = channels[(size_t) c];
            float* samples = audio[c];
            ch.delay.setDelay (ch.currentDelayMs, sampleRate);

            if (phaseMode == kLinearPhase)
            {
                const KernelSpectra& active = ch.convolver.spectra[(size_t) activeSpectra];
                const KernelSpectra* next = standby ? &ch.convolver.spectra[(size_t) (1 - activeSpectra)] : nullptr;
                bool crossfaded = false;
                for (int n = 0; n < numSamples; ++n)
                {
                    const float y = static_cast<float> (ch.delay.process (samples[n]));
                    const float v = ch.convolver.processSample (y, active, next, crossfaded);
                    samples[n] = static_cast<float> (static_cast<double> (v) * gain);
                }
                anyCrossfaded = anyCrossfaded || crossfaded;
            }
        }

        if (phaseMode != kLinearPhase)
            processMinimumPhase (audio, numChannels, numSamples, gain);

        if (standby && anyCrossfaded)
        {
            // activeSpectra first, then the release store: the designer reads activeSpectra only
            // after it sees kernelReady clear.
            activeSpectra = 1 - activeSpectra;
            kernelReady.store (false, std::memory_order_release);
        }
    }

    // The rate the last prepare settled on (48 kHz before any, or when given none usable).
    double sampleRateInUse() const noexcept { return sampleRate; }

    // Whoever stops the designer thread: raised, a running design gives up at its next check,
    // hands nothing over and leaves its settings pending; lowered, designs run again.
    void setDesignAbort (bool raised) noexcept { designAbort.store (raised); }

private:
    // Audio thread: delay line and cascade for one or two channels, in chunks so that nothing
    // depends on the host's block length. The delay line's output is rounded to float before
    // the cascade and each output sample after the gain.
    void processMinimumPhase (float* const* audio, int numChannels, int numSamples, double gain) noexcept
    {
        double work[2][kCascadeChunk];
        for (int start = 0; start < numSamples; start += kCascadeChunk)
        {
            const int n = std::min (kCascadeChunk, numSamples - start);
            for (int c = 0; c < numChannels; ++c)
            {
                DelayLine& delay = channels[(size_t) c].delay;
                const float* in = audio[c] + start;
                for (int k = 0; k < n; ++k)
                    work[c][k] = static_cast<double> (static_cast<float> (delay.process (in[k])));
            }

            if (numChannels == 2)
            {
                Channel& left = channels[0];
                Channel& right = channels[1];
                auto fullyWet = [&] (size_t i) { return isExactly (left.sectionWet[i], 1.0) && isExactly (right.sectionWet[i], 1.0); };
                for (size_t i = 0; i < (size_t) kMaxBands;)
                {
                    if (i + 1 < (size_t) kMaxBands && fullyWet (i) && fullyWet (i + 1))
                    {
                        runTwoSectionPairs (left.sections[i], left.sections[i + 1], work[0],
                                            right.sections[i], right.sections[i + 1], work[1], n);
                        i += 2;
                    }
                    else if (fullyWet (i))
                    {
                        runSectionPair (left.sections[i], work[0], right.sections[i], work[1], n);
                        ++i;
                    }
                    else
                    {
                        runSection (left.sections[i], left.sectionWet[i], work[0], n);
                        runSection (right.sections[i], right.sectionWet[i], work[1], n);
                        ++i;
                    }
                }
            }
            else
            {
                channels[0].runCascade (work[0], n);
            }

            for (int c = 0; c < numChannels; ++c)
            {
                float* out = audio[c] + start;
                for (int k = 0; k < n; ++k)
                    out[k] = static_cast<float> (work[c][k] * gain);
            }
        }
    }

public:
    // Latency in samples for the settings last taken: the larger delay plus the interpolator's
    // 15, plus half the kernel and the convolver's block in linear phase; halves go to even.
    int latencySamples() const noexcept
    {
        double lat = ((latencyMaxDelayMs * 0.001) * sampleRate) + DelayLine::kInterpolatorDelay;
        if (latencyPhaseMode == kLinearPhase)
            lat += (latencyKernelLength * 0.5) + ConvolutionEngine::kBlockSize;
        return static_cast<int> (std::nearbyint (lat)); // default rounding mode: half to even
    }

    //==============================================================================
    // Width of the headroom's screening window, in dB. The exact per-section sum and the
    // logarithm of the product differ only by rounding: at most a few ulps of each of at most 24
    // terms, below 1e-10 dB for any product in the normal range. 1e-6 dB leaves a wide margin.
    static constexpr double kScreenDb = 1.0e-6;

    // The attenuation (dB, <= 0) that keeps the correction's largest boost on the grid from
    // raising the level. Each active band is designed once; the per-channel sums add bands in
    // slot order, so the result is the plain evaluation's to the bit.
    // Any thread; allocates nothing.
    double headroomDbFor (const Settings& s) const noexcept
    {
        if (s.bypass)
            return 0.0;

        // The sections active on each channel, designed once for the whole grid.
        std::array<Coefficients, kMaxBands> sections;
        std::array<bool, kMaxBands> on0 {}, on1 {};
        int count = 0;
        for (int i = 0; i < s.numBands && i < kMaxBands; ++i)
        {
            double g0 = 0.0, g1 = 0.0;
            const bool a0 = bandActiveOn (s, i, 0, g0);
            const bool a1 = bandActiveOn (s, i, 1, g1);
            if (! a0 && ! a1)
                continue;
            const Band& b = s.bands[(size_t) i];
            const auto n = (size_t) count++;
            sections[n] = designSection (b.freqHz, a0 ? g0 : g1, b.q, b.type, sampleRate);
            on0[n] = a0;
            on1[n] = a1;
        }
        if (count == 0)
            return 0.0;

        // The headroom is fixed by the exact sum of per-section logarithms, in slot order, at the
        // grid point where it peaks. Finding that point takes one logarithm per point: the
        // logarithm of the product of the power ratios differs from the exact sum by far less
        // than kScreenDb, so only points within kScreenDb of the largest screened value can hold
        // the peak, and only those are summed exactly. The result is the same to the bit.
        const int points = headroomGrid.size;
        const HeadroomGrid& g = headroomGrid;
        std::array<double, HeadroomGrid::kMaxPoints> product0, product1;
        product0.fill (1.0);
        product1.fill (1.0);
        for (int n = 0; n < count; ++n)
        {
            const Coefficients& k = sections[(size_t) n];
            const bool a0 = on0[(size_t) n], a1 = on1[(size_t) n];
            for (int p = 0; p < points; ++p)
            {
                const auto q = (size_t) p;
                const double r = powerRatio (k, g.c1[q], g.s1[q], g.c2[q], g.s2[q]);
                product0[q] *= a0 ? r : 1.0;
                product1[q] *= a1 ? r : 1.0;
            }
        }

        auto exactSum = [&] (int p, const std::array<bool, kMaxBands>& on) noexcept {
            const auto q = (size_t) p;
            double sum = 0.0;
            for (int n = 0; n < count; ++n)
                if (on[(size_t) n])
                    sum += 10.0 * std::log10 (powerRatio (sections[(size_t) n], g.c1[q], g.s1[q], g.c2[q], g.s2[q]));
            return sum;
        };

        double peak = 0.0;
        auto peakOf = [&] (const std::array<double, HeadroomGrid::kMaxPoints>& product, const std::array<bool, kMaxBands>& on) noexcept {
            std::array<double, HeadroomGrid::kMaxPoints> screened;
            bool usable = true;
            double best = -std::numeric_limits<double>::infinity();
            for (int p = 0; p < points; ++p)
            {
                const double v = product[(size_t) p];
                // A product that left the normal range says nothing reliable: sum every point.
                usable = usable && std::isnormal (v);
                screened[(size_t) p] = 10.0 * std::log10 (v);
                best = std::max (best, screened[(size_t) p]);
            }
            for (int p = 0; p < points; ++p)
                if (! usable || screened[(size_t) p] >= best - kScreenDb)
                    peak = std::max (peak, exactSum (p, on));
        };
        peakOf (product0, on0);
        peakOf (product1, on1);
        return peak > 0.0 ? -(std::floor ((peak * 100.0) + 0.5) / 100.0) : 0.0;
    }

private:
    //==============================================================================
    // Audio thread (and prepare): every section redesigned from the smoothed values.
    void updateCoefficients() noexcept
    {
        for (auto& ch : channels)
        {
            for (int i = 0; i < kMaxBands; ++i)
            {
                const auto si = (size_t) i;
                const Channel::DesignInputs in { ch.currentFreqHz[si], ch.currentGainDb[si], ch.currentQ[si], ch.bandType[si] };
                auto& last = ch.designedFrom[si];
                // Same inputs give the same coefficients, so a slot at rest is not redesigned.
                if (! (isExactly (in.freqHz, last.freqHz) && isExactly (in.gainDb, last.gainDb) && isExactly (in.q, last.q) && in.type == last.type))
                {
                    ch.sections[si].setCoefficients (designSection (in.freqHz, in.gainDb, in.q, in.type, sampleRate));
                    last = in;
                }
                ch.sectionWet[si] = typeIgnoresGain (ch.bandType[si]) ? ch.currentMix[si] : 1.0;
            }
        }
    }

    // Audio thread (and prepare): every smoothed value jumps onto its target.
    void snapToTargets() noexcept
    {
        for (auto& ch : channels)
        {
            ch.currentDelayMs = ch.targetDelayMs;
            ch.currentFreqHz = ch.targetFreqHz;
            ch.currentGainDb = ch.targetGainDb;
            ch.currentQ = ch.targetQ;
            ch.currentMix = ch.targetMix;
        }
        currentOutputDb = targetOutputDb;
        updateCoefficients();
    }

    // Audio thread, once per block: every smoothed value one step towards its target.
    void smoothStep() noexcept
    {
        const double s = smoothing;
        for (auto& ch : channels)
        {
            ch.currentDelayMs = smoothTowards (ch.currentDelayMs, ch.targetDelayMs, s);
            for (size_t i = 0; i < (size_t) kMaxBands; ++i)
            {
                ch.currentFreqHz[i] = smoothTowards (ch.currentFreqHz[i], ch.targetFreqHz[i], s);
                ch.currentGainDb[i] = smoothTowards (ch.currentGainDb[i], ch.targetGainDb[i], s);
                ch.currentQ[i] = smoothTowards (ch.currentQ[i], ch.targetQ[i], s);
                const double mix = smoothTowards (ch.currentMix[i], ch.targetMix[i], s);
                ch.currentMix[i] = std::abs (mix - ch.targetMix[i]) < kMixSnap ? ch.targetMix[i] : mix;
            }
        }
        currentOutputDb = smoothTowards (currentOutputDb, targetOutputDb, s);
    }

    // Audio thread: turns a freshly taken, clamped settings value into targets.
    void applySettings (const Settings& s) noexcept
    {
        maxDelayMs = std::max (s.delayLeftMs, s.delayRightMs);
        latencyMaxDelayMs = maxDelayMs;
        latencyPhaseMode = s.phaseMode;
        latencyKernelLength = lengthFor (s.firQuality, sampleRate);

        if (s.phaseMode != phaseMode)
        {
            // No crossfade between the modes: each convolver restarts from silence.
            phaseMode = s.phaseMode;
            channels[0].convolver.reset();
            channels[1].convolver.reset();
        }

        for (int c = 0; c < 2; ++c)
        {
            Channel& ch = channels[(size_t) c];
            // In bypass both speakers keep the larger delay, so the latency does not move.
            ch.targetDelayMs = s.bypass ? maxDelayMs : (c == 0 ? s.delayLeftMs : s.delayRightMs);
            for (int i = 0; i < kMaxBands; ++i)
            {
                const auto si = (size_t) i;
                double g = 0.0;
                if (bandActiveOn (s, i, c, g))
                {
                    const Band& b = s.bands[si];
                    ch.targetGainDb[si] = g;
                    ch.targetFreqHz[si] = b.freqHz;
                    ch.targetQ[si] = b.q;
                    ch.bandType[si] = b.type;
                    ch.targetMix[si] = 1.0;
                }
                else
                {
                    ch.targetGainDb[si] = 0.0;
                    ch.targetMix[si] = 0.0;
                }

                // A silent slot moves to its new frequency and Q at once rather than sweeping.
                if (std::abs (ch.currentGainDb[si]) < kSilentSlotDb)
                {
                    ch.currentFreqHz[si] = ch.targetFreqHz[si];
                    ch.currentQ[si] = ch.targetQ[si];
                }
                if (! (ch.targetFreqHz[si] > 0.0))
                    ch.targetFreqHz[si] = kFallbackFreqHz;
                if (! (ch.targetQ[si] > 0.0))
                    ch.targetQ[si] = kFallbackQ;
            }
        }

        const double h = s.safeHeadroom ? headroomDbFor (s) : 0.0;
        targetOutputDb = s.bypass ? 0.0 : s.outputDb + h;
    }

public:
    //==============================================================================
    // The straightforward magnitude of the designer's current settings for a channel at f Hz.
    double targetMagnitudeAt (int channel, double f) const noexcept
    {
        return ostrel::targetMagnitudeAt (designCopy, channel, f, sampleRate);
    }

    // Designer thread, or prepare while the designer thread is stopped. Takes the newest
    // settings; designs them into the standby slots of both channels unless a kernel still waits.
    // Returns true when a kernel was handed over. Allocates; never runs on the audio thread.
    bool serviceKernelRebuild()
    {
        if (designSettings.take())
        {
            designCopy = designSettings.value();
            sanitizeSettings (designCopy);
            rebuildPending = true;
        }
        if (! rebuildPending)
            return false;
        // Never overwrite a kernel the audio thread has not taken yet. The acquire pairs with
        // the audio thread's release, so activeSpectra below is the flipped one.
        if (kernelReady.load (std::memory_order_acquire))
            return false;

        const int target = 1 - activeSpectra;
        const int length = lengthFor (designCopy.firQuality, sampleRate);
        const int designSize = designSizeFor (length);
        int log2n = 0;
        while ((1 << log2n) < designSize)
            ++log2n;
        // The transform's tables cost more to build than the transform itself: keep them.
        if (designFft.n != designSize)
            designFft.prepare (log2n);

        const auto half = (size_t) designSize / 2;
        const MagnitudePlan plan (designCopy, sampleRate, designSize);
        std::vector<double> mag0 (half), mag1 (plan.sameOnBoth ? 0 : half);
        // Every bin is independent, so the grid is sampled in parts side by side.
        const int parts = detail::designParts();
        std::atomic<int> partsDone { 0 };
        detail::runParts (parts, [&] (int p) {
            const int begin = (int) ((half * (size_t) p) / (size_t) parts);
            const int end = (int) ((half * (size_t) (p + 1)) / (size_t) parts);
            if (plan.sample (begin, end, mag0.data(), mag1.data(), &designAbort))
                partsDone.fetch_add (1);
        });
        if (partsDone.load() != parts || designAbort.load (std::memory_order_relaxed))
            return false;

        // kernel keeps channel 0's taps; channel 1's, when they differ, live only for this design.
        kernel.resize ((size_t) length);
        std::vector<double> re ((size_t) designSize), im ((size_t) designSize);
        // Identical bands on both channels give an identical kernel: it is built once.
        std::vector<double> kernel1 (plan.sameOnBoth ? 0 : (size_t) length);
        std::vector<double> re1 (plan.sameOnBoth ? 0 : (size_t) designSize), im1 (re1.size());
        ConvolutionEngine& conv0 = channels[0].convolver;
        ConvolutionEngine& conv1 = channels[1].convolver;
        detail::runParts (plan.sameOnBoth ? 1 : 2, [&] (int c) {
            if (c == 0)
            {
                kernelFromMagnitudes (mag0.data(), designSize, length, designFft, re.data(), im.data(), kernel.data());
                conv0.makeKernel (kernel.data(), length, conv0.spectra[(size_t) target]);
            }
            else
            {
                kernelFromMagnitudes (mag1.data(), designSize, length, designFft, re1.data(), im1.data(), kernel1.data());
                conv1.makeKernel (kernel1.data(), length, conv1.spectra[(size_t) target]);
            }
        });
        if (plan.sameOnBoth)
            conv1.makeKernel (kernel.data(), length, conv1.spectra[(size_t) target]);

        // A stop request during the design: nothing is handed over and the settings stay pending.
        if (designAbort.load (std::memory_order_relaxed))
            return false;
        rebuildPending = false;
        kernelReady.store (true, std::memory_order_release);
        return true;
    }
};
} // namespace ostrel
