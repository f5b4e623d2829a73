// Engine benchmarks, side by side with their yardsticks, printed as one table:
//   1. audio path per stereo 48 kHz host block (minimum phase, linear phase at each resolution)
//      against juce::dsp::Convolution running the same kernels at the same block size;
//   2. one settings take on the audio thread against the plain safe-headroom evaluation;
//   3. kernel design per resolution and rate against the plain per-frequency evaluation;
//   4. our 2048-point float FFTs (real input, as the convolver uses, and complex) against FFTW's;
//   5. restoring a saved state, per MiB of its XML text: hostile texts against a plain save.
// Goals are reported as met / not met; nothing here fails a build.

#include "AimedNames.h"
#include "EngineProbe.h"
#include "TessaryProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
// Sample rate for the audio-path, settings-take, headroom and 48 kHz design runs. It is also the
// rate behind the real-time percentage, where one call covers block / kRate seconds of audio.
constexpr double kRate = 48000.0;

double secondsSince (Clock::time_point t0)
{
    // Measures elapsed wall time on the steady clock, which is monotonic, so a clock adjustment
    // during a run cannot make a measured time negative.
    return std::chrono::duration<double> (Clock::now() - t0).count();
}

//==============================================================================
// A dense 24-band correction; some bands on one speaker only, so the two channels differ.
ostrel::Settings benchSettings (int phaseMode, int firQuality, double jitterDb = 0.0)
{
    // Builds the same settings on every call for a given phaseMode, firQuality and jitterDb, so
    // separate runs and separate engines are comparable.
    ostrel::Settings s;
    s.numBands = ostrel::kMaxBands;
    for (int i = 0; i < ostrel::kMaxBands; ++i)
    {
        auto& b = s.bands[(size_t) i];
        // Centre frequencies are spaced geometrically from 30 Hz at i = 0 to 16 kHz at i = 23. For
        // example, i = 23 gives 30 × (16000 / 30)^1 = 16000.
        b.freqHz = 30.0 * std::pow (16000.0 / 30.0, i / 23.0);
        // Every third band boosts 4.5 dB and the others cut 6 dB, each plus 0 to 1 dB from i % 5.
        // For example, i = 3 gives 4.5 + 0.75 = 5.25 dB and i = 4 gives -6 + 1.0 = -5.0 dB.
        // jitterDb shifts every band, so two settings built with different jitter differ
        // everywhere.
        b.gainDb = ((i % 3) == 0 ? 4.5 : -6.0) + 0.25 * (i % 5) + jitterDb;
        // Q repeats through 0.7, 0.85, ..., 1.6 every seven bands.
        b.q = 0.7 + 0.15 * (i % 7);
        b.type = ostrel::kPeaking;
        // Bands with i % 6 == 1 skip the left channel and bands with i % 6 == 4 skip the right. So
        // band 1 is right-only and band 4 is left-only, giving the two channels different
        // responses.
        b.appliesLeft = (i % 6) != 1;
        b.appliesRight = (i % 6) != 4;
    }
    // The outermost bands become shelves, so the shelf section types are exercised as well as
    // peaking.
    s.bands[0].type = ostrel::kLowShelf;
    s.bands[23].type = ostrel::kHighShelf;
    s.correctionPct = 100.0;
    // The two channels also get different delays.
    s.delayLeftMs = 0.4;
    s.delayRightMs = 1.25;
    s.outputDb = -1.0;
    // Safe headroom is on, so each settings take includes the headroom evaluation that section 2
    // times separately.
    s.safeHeadroom = true;
    s.phaseMode = phaseMode;
    s.firQuality = firQuality;
    return s;
}

std::vector<float> noise (size_t n, unsigned seed)
{
    // A fixed seed gives identical input on every run, for our engine and for JUCE alike.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// Times each call separately: what a user of a small host block feels is the worst call, not
// the average.
struct CallTimer
{
    // total, worst and calls cover every call passed to add. samples keeps individual times only
    // up to kMaxSamples, so percentiles and cycle medians rest on the first 2^21 calls.
    double total = 0.0, worst = 0.0;
    int64_t calls = 0;
    std::vector<float> samples;

    // Reserved before the timed loop, so keeping each call's time allocates nothing there.
    CallTimer() { samples.reserve (kMaxSamples); }

    // Called once per timed iteration, after the measured span has closed, so its own cost is
    // never timed.
    void add (double seconds)
    {
        total += seconds;
        worst = std::max (worst, seconds);
        ++calls;
        // Past the cap a call still counts toward the average and the worst but is not stored.
        // Below the cap, push_back stays within the reserved capacity.
        if (samples.size() < kMaxSamples)
            samples.push_back ((float) seconds);
    }

    // `period` calls make one cycle of the convolver's schedule (1024 samples, or one call for
    // larger blocks). On a shared machine a single call's time includes whatever preempted it;
    // the median of the calls at each position of the cycle does not, and the largest of those
    // medians against their mean shows how evenly the work is spread.
    void report (benchmark::State& st, double audioSecondsPerCall = 0.0, int period = 0)
    {
        // Requires at least 20 calls for each cycle position before reporting the phase counters,
        // so each median rests on 20 or more values. Shorter runs report no phase counters.
        if (period > 0 && samples.size() >= (size_t) period * 20)
        {
            std::vector<float> phase;
            double worstMedian = 0.0, sumMedians = 0.0;
            for (int p = 0; p < period; ++p)
            {
                phase.clear();
                // Collects the calls at cycle position p by striding through the samples. With a
                // period of 4, position 1 takes samples 1, 5, 9 and so on.
                for (size_t i = (size_t) p; i < samples.size(); i += (size_t) period)
                    phase.push_back (samples[i]);
                // Selects the median without a full sort. For an even count it takes the upper of
                // the two middle values.
                const auto mid = phase.begin() + (std::ptrdiff_t) (phase.size() / 2);
                std::nth_element (phase.begin(), mid, phase.end());
                worstMedian = std::max (worstMedian, (double) *mid);
                sumMedians += *mid;
            }
            // For example, medians of 10, 10, 10 and 30 us over a period of 4 give a worst of 30
            // and an average of 15, a ratio of 2.
            st.counters["phase_worst_us"] = worstMedian * 1e6;
            st.counters["phase_avg_us"] = sumMedians / period * 1e6;
        }
        // A timer with no calls reports 0 rather than dividing by zero.
        const double avg = calls > 0 ? total / (double) calls : 0.0;
        st.counters["avg_us"] = avg * 1e6;
        st.counters["worst_us"] = worst * 1e6;
        st.counters["calls"] = (double) calls;
        if (samples.size() >= 1000)
        {
            // The worst call on a shared machine can be a preemption; the 99.9th percentile
            // shows whether it is typical.
            const auto at = samples.begin() + (std::ptrdiff_t) ((samples.size() - 1) * 999 / 1000);
            std::nth_element (samples.begin(), at, samples.end());
            st.counters["p999_us"] = (double) *at * 1e6;
        }
        // Call time as a percentage of the audio the call covers. For example, 2 us for a
        // 32-sample block at 48 kHz (666.7 us of audio) is 0.3 %.
        if (audioSecondsPerCall > 0.0)
            st.counters["rt_pct"] = 100.0 * avg / audioSecondsPerCall;
    }

    // 2^21 floats, which reserves 8 MiB per timer.
    static constexpr size_t kMaxSamples = 1u << 21;
};

//==============================================================================
// 1. Audio path.
enum PathMode
{
    // Marks the minimum-phase path. Any other mode value is a linear-phase resolution code, which
    // also indexes kQualityName.
    kMin = -1 // otherwise the linear-phase resolution code
};

void engineBlock (benchmark::State& st, int mode, int block)
{
    // Prepares the engine for the host block size and publishes the settings. It then services the
    // kernel rebuild on this thread, so a linear-phase kernel exists before any audio runs.
    auto engine = std::make_unique<ostrel::Engine>();
    engine->prepare (kRate, block);
    const bool linear = mode != kMin;
    // The minimum-phase path is still given kFirMedium as its resolution.
    engine->publish (benchSettings (linear ? ostrel::kLinearPhase : ostrel::kMinimumPhase, linear ? mode : ostrel::kFirMedium));
    engine->serviceKernelRebuild();

    // One noise buffer of 2 × block samples: the first half feeds the left channel and the second
    // half the right, so the channels carry different signals.
    const auto source = noise ((size_t) block * 2, 7);
    std::vector<float> left ((size_t) block), right ((size_t) block);
    float* chans[2] = { left.data(), right.data() };
    // Processing works in place, so the input is restored before every call. Without this, later
    // calls would filter already-filtered output.
    auto refill = [&] {
        std::copy (source.begin(), source.begin() + block, left.begin());
        std::copy (source.begin() + block, source.end(), right.begin());
    };

    // Past the mode switch, the first kernel's hand-over and the smoothing.
    for (int done = 0; done < (int) kRate * 2; done += block)
    {
        refill();
        // The warm-up covers two seconds of audio, 96000 samples. At block 32 that is 3000 calls.
        engine->processBlock (chans, 2, block);
    }

    CallTimer timer;
    for (auto _ : st)
    {
        refill();
        // Only processBlock falls inside the measured span; the refill copy stays outside it.
        const auto t0 = Clock::now();
        engine->processBlock (chans, 2, block);
        const double t = secondsSince (t0);
        // Manual time, as registered with UseManualTime, drives the library's own per-iteration
        // figure. The CallTimer keeps the per-call detail for the counters.
        st.SetIterationTime (t);
        timer.add (t);
        benchmark::DoNotOptimize (left.data());
    }
    // The period is the number of calls in one convolver cycle, at least 1. With the 1024-sample
    // cycle named in report, block 32 gives 32 and block 1024 gives 1. Minimum phase passes 0, so
    // its runs report no cycle counters.
    timer.report (st, block / kRate, linear ? std::max (1, ostrel::ConvolutionEngine::kBlockSize / block) : 0);
}

// The kernel our engine designs for a resolution at 48 kHz (both JUCE channels get it).
const std::vector<float>& designedKernel (int firQuality)
{
    // Each resolution is designed once and then reused by every JUCE run of that resolution. The
    // returned reference stays valid because std::map never relocates its elements on later
    // insertions.
    static std::map<int, std::vector<float>> cache;
    auto it = cache.find (firQuality);
    if (it != cache.end())
        return it->second;
    auto engine = std::make_unique<ostrel::Engine>();
    engine->prepare (kRate, 512);
    engine->publish (benchSettings (ostrel::kLinearPhase, firQuality));
    engine->serviceKernelRebuild();
    // Copies the kernel out through the probe before the engine is destroyed at the end of the
    // function.
    std::vector<float> k (probe (*engine).kernel.begin(), probe (*engine).kernel.end());
    return cache.emplace (firQuality, std::move (k)).first->second;
}

void juceBlock (benchmark::State& st, int firQuality, int block, int latency)
{
    const auto& kernel = designedKernel (firQuality);
    const int taps = (int) kernel.size();

    // Latencies 0 and 1024 give the two JUCE configurations that the table compares against.
    juce::dsp::Convolution conv { juce::dsp::Convolution::Latency { latency } };
    conv.prepare ({ kRate, (juce::uint32) block, 2 });
    juce::AudioBuffer<float> ir (2, taps);
    for (int c = 0; c < 2; ++c)
        ir.copyFrom (c, 0, kernel.data(), taps);
    // Trim and normalisation are off, so JUCE convolves exactly the designed taps at their
    // designed gain.
    conv.loadImpulseResponse (std::move (ir), kRate, juce::dsp::Convolution::Stereo::yes,
                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    const auto source = noise ((size_t) block * 2, 7);
    juce::AudioBuffer<float> buffer (2, block);
    auto refill = [&] {
        buffer.copyFrom (0, 0, source.data(), block);
        buffer.copyFrom (1, 0, source.data() + block, block);
    };
    auto processOnce = [&] {
        juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> audio (buffer);
        conv.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    // The impulse response is built on JUCE's background thread; wait until it is in use.
    const auto deadline = Clock::now() + std::chrono::seconds (20);
    while (conv.getCurrentIRSize() != taps && Clock::now() < deadline)
    {
        refill();
        processOnce();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (conv.getCurrentIRSize() != taps)
    {
        // A run skipped with an error is stored as failed. find then hides it, so its table row
        // shows n/a and it is listed under failures at the end.
        st.SkipWithError ("JUCE convolution never loaded the impulse response");
        return;
    }
    // Past JUCE's own crossfade to the new response.
    for (int done = 0; done < (int) kRate * 2; done += block)
    {
        refill();
        processOnce();
    }

    CallTimer timer;
    for (auto _ : st)
    {
        refill();
        const auto t0 = Clock::now();
        processOnce();
        const double t = secondsSince (t0);
        st.SetIterationTime (t);
        timer.add (t);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // No period is passed, so JUCE runs report no cycle counters and the even-load goal is judged
    // for our engine only.
    timer.report (st, block / kRate);
}

//==============================================================================
// 2. One settings take on the audio thread (a block of 0 samples right after a publish: the
// take, the targets, the safe headroom, one smoothing step and the coefficient update).
void settingsTake (benchmark::State& st)
{
    auto engine = std::make_unique<ostrel::Engine>();
    engine->prepare (kRate, 256);
    const ostrel::Settings a = benchSettings (ostrel::kMinimumPhase, ostrel::kFirMedium, 0.0);
    const ostrel::Settings b = benchSettings (ostrel::kMinimumPhase, ostrel::kFirMedium, 0.5);
    // A single float serves both channel pointers, because every processBlock call here asks for 0
    // samples.
    float dummy[1] = { 0.0f };
    float* chans[2] = { dummy, dummy };
    // The first publish and take happen before timing, so each timed call is a change between two
    // settings rather than first-time setup.
    engine->publish (a);
    engine->processBlock (chans, 2, 0);

    CallTimer timer;
    bool flip = false;
    for (auto _ : st)
    {
        // Alternates between a and b, which differ by 0.5 dB per band, so every take sees new
        // values. The publish itself stays outside the timed span.
        engine->publish ((flip = ! flip) ? b : a);
        const auto t0 = Clock::now();
        engine->processBlock (chans, 2, 0);
        const double t = secondsSince (t0);
        st.SetIterationTime (t);
        timer.add (t);
    }
    timer.report (st);
}

// The plain safe headroom: every active section designed again at every grid point.
double referenceHeadroomDb (const ostrel::Settings& s, double fs)
{
    // With bypass on, no headroom is applied.
    if (s.bypass)
        return 0.0;
    double peak = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        double f = 20.0;
        // Starts at 20 Hz and multiplies f by a fixed factor at each step. The grid stops after
        // 128 points or at half the sample rate, whichever comes first.
        for (int p = 0; p < 128 && f < fs / 2.0; ++p, f *= 1.0558981944335788)
        {
            double sum = 0.0;
            for (int i = 0; i < s.numBands; ++i)
            {
                double g = 0.0;
                // bandActiveOn decides whether band i applies to channel c and writes the gain to
                // use into g. Bands inactive on this channel add nothing.
                if (! ostrel::bandActiveOn (s, i, c, g))
                    continue;
                const auto& band = s.bands[(size_t) i];
                const auto k = ostrel::designSection (band.freqHz, g, band.q, band.type, fs);
                // The dB responses of cascaded sections add, so sum is the whole chain's response
                // for this channel at f.
                sum += ostrel::responseDb (k, ostrel::UnitCirclePoint::at (f, fs));
            }
            // peak starts at 0, so only a net boost above 0 dB ever produces headroom.
            peak = std::max (peak, sum);
        }
    }
    // Returns the negated peak rounded to 0.01 dB. For example, a peak of 3.456 dB gives -3.46,
    // and a response with no boost gives 0.
    return peak > 0.0 ? -(std::floor ((peak * 100.0) + 0.5) / 100.0) : 0.0;
}

// Cleared if the engine's headroom differs from the plain rule for either settings in any headroom
// run; the table reports it. Doubles are compared with ==, so the two must agree exactly.
bool headroomAgrees = true;

void headroom (benchmark::State& st, bool reference)
{
    auto engine = std::make_unique<ostrel::Engine>();
    engine->prepare (kRate, 256);
    // Two settings, 0.5 dB apart, built with raw mode arguments 0 and 1. Both are sanitized once,
    // so the engine and the plain rule evaluate identical values.
    ostrel::Settings s[2] = { benchSettings (0, 1, 0.0), benchSettings (0, 1, 0.5) };
    for (auto& x : s)
        ostrel::sanitizeSettings (x);
    for (const auto& x : s)
        headroomAgrees = headroomAgrees && engine->headroomDbFor (x) == referenceHeadroomDb (x, kRate);

    CallTimer timer;
    int i = 0;
    for (auto _ : st)
    {
        // i & 1 alternates between the two settings, so consecutive calls never evaluate the same
        // settings twice in a row.
        const auto& x = s[(i++) & 1];
        const auto t0 = Clock::now();
        const double h = reference ? referenceHeadroomDb (x, kRate) : engine->headroomDbFor (x);
        const double t = secondsSince (t0);
        // Keeps the result alive so that neither evaluation can be optimised away.
        benchmark::DoNotOptimize (h);
        st.SetIterationTime (t);
        timer.add (t);
    }
    timer.report (st);
}

//==============================================================================
// 3. Kernel design, both channels.
void engineDesign (benchmark::State& st, int firQuality, double fs)
{
    auto engine = std::make_unique<ostrel::Engine>();
    // The block size of 512 only prepares the engine; design time depends on the resolution and
    // fs.
    engine->prepare (fs, 512);
    const auto settings = benchSettings (ostrel::kLinearPhase, firQuality);
    CallTimer timer;
    for (auto _ : st)
    {
        engine->publish (settings);
        // Republishing the same settings and clearing kernelReady through the probe means each
        // timed serviceKernelRebuild performs a design. If it returns false, the run stops with an
        // error instead of timing an empty call.
        probe (*engine).kernelReady.store (false);
        const auto t0 = Clock::now();
        const bool designed = engine->serviceKernelRebuild();
        const double t = secondsSince (t0);
        if (! designed)
        {
            st.SkipWithError ("no kernel designed");
            break;
        }
        st.SetIterationTime (t);
        timer.add (t);
    }
    timer.report (st);
}

// Compares the reference's partition spectra with the engine's for the same settings.
std::map<std::string, bool> designAgrees;

// The plain rule: every band designed again at every sampled frequency, then the zero-phase
// inverse, centring, Tukey window and partitioning.
void referenceDesign (const ostrel::Settings& settings, double fs, ostrel::ConvolutionEngine& conv, ostrel::KernelSpectra* out)
{
    ostrel::Settings s = settings;
    ostrel::sanitizeSettings (s);
    // n is the smallest power of two that is at least 4 × length, and never less than 4. For
    // example, a length of 1000 gives n = 4096.
    const int length = ostrel::lengthFor (s.firQuality, fs);
    int n = 4;
    while (n < 4 * length)
        n *= 2;
    int log2n = 0;
    // log2n is the exponent FftT::prepare takes; n = 4096 gives 12.
    while ((1 << log2n) < n)
        ++log2n;
    for (int c = 0; c < 2; ++c)
    {
        ostrel::FftT<double> fft;
        fft.prepare (log2n);
        std::vector<double> re ((size_t) n, 0.0), im ((size_t) n, 0.0);
        // Bin 0 holds the DC magnitude for channel c.
        re[0] = ostrel::targetMagnitudeAt (s, c, 0.0, fs);
        for (int k = 1; k < n / 2; ++k)
            re[(size_t) k] = re[(size_t) (n - k)] = ostrel::targetMagnitudeAt (s, c, ((double) k * fs) / n, fs);
        // The Nyquist bin is set to zero.
        re[(size_t) (n / 2)] = 0.0;
        for (auto& v : im)
            v = -v;
        // For a real, even spectrum, the forward transform equals the inverse transform times n.
        // The 1/n scale that follows therefore gives the impulse response.
        fft.forward (re.data(), im.data());
        const double scale = 1.0 / (double) n;
        for (auto& v : re)
            v = v * scale;

        std::vector<double> kernel ((size_t) length);
        for (int j = 0; j < length; ++j)
        {
            // Centres the impulse: tap j takes impulse sample j - length / 2, with negative
            // indices wrapping to the end of the buffer. For example, with length 1000, tap 0
            // reads re[n - 500] and tap 500 reads re[0].
            int idx = (j - length / 2) % n;
            if (idx < 0)
                idx += n;
            kernel[(size_t) j] = re[(size_t) idx];
        }
        // Taper width at each end is 0.125 × (length - 1), a quarter of the half-length. For
        // example, length 1001 gives 125 samples.
        const double tw = 0.25 * (length - 1) * 0.5;
        const double pi = 3.141592653589793;
        for (int j = 0; j < length; ++j)
        {
            const double x = j;
            double w = 1.0;
            // A raised cosine rises from 0 at tap 0 to 1 at tw, and mirrors down over the last tw
            // taps. Taps in between keep a weight of 1.
            if (x < tw)
                w = 0.5 * (1.0 + std::cos (pi * (x / tw - 1.0)));
            else if (x > (length - 1) - tw)
                w = 0.5 * (1.0 + std::cos (pi * (x - ((length - 1) - tw)) / tw));
            kernel[(size_t) j] *= w;
        }
        // Partitions the windowed taps of channel c into out[c].
        conv.makeKernel (kernel.data(), length, out[c]);
    }
}

void referenceDesignBench (benchmark::State& st, int firQuality, double fs, const std::string& key)
{
    const auto settings = benchSettings (ostrel::kLinearPhase, firQuality);
    auto conv = std::make_unique<ostrel::ConvolutionEngine>();
    conv->prepare();
    // The outputs start as copies of the convolver's own spectra, so they already have the buffer
    // sizes set by prepare before makeKernel fills them.
    ostrel::KernelSpectra out[2] = { conv->spectra[0], conv->spectra[1] };

    CallTimer timer;
    for (auto _ : st)
    {
        const auto t0 = Clock::now();
        referenceDesign (settings, fs, *conv, out);
        const double t = secondsSince (t0);
        st.SetIterationTime (t);
        timer.add (t);
    }
    timer.report (st);

    // After timing, a fresh engine designs the same settings so its partitions can be compared
    // with the plain rule's.
    auto engine = std::make_unique<ostrel::Engine>();
    engine->prepare (fs, 512);
    engine->publish (settings);
    engine->serviceKernelRebuild();
    bool same = true;
    for (int c = 0; c < 2; ++c)
    {
        // Reads slot 1 of each channel's convolver spectra, where the engine's design is compared.
        const auto& mine = probe (*engine).channels[(size_t) c].convolver.spectra[1];
        // Only the numPartitions × kBinStride values in use are compared, and with exact equality,
        // so any rounding difference counts as differing.
        const auto used = (std::ptrdiff_t) mine.numPartitions * ostrel::ConvolutionEngine::kBinStride;
        same = same && mine.numPartitions == out[c].numPartitions
            && std::equal (mine.re.begin(), mine.re.begin() + used, out[c].re.begin())
            && std::equal (mine.im.begin(), mine.im.begin() + used, out[c].im.begin());
    }
    // Keyed by the same resolution/rate text as the table rows, for example "high/48000".
    designAgrees[key] = same;
}

//==============================================================================
// 4. FFT, 2048 points, float, forward. Each transforms a fresh copy of the same input.
constexpr int kFftLog2 = 11;
// 2048 points, matching the convolver's transform size named below.
constexpr int kFftN = 1 << kFftLog2;

template <typename Body>
void timeFft (benchmark::State& st, Body&& body)
{
    for (auto _ : st)
    {
        body();
        // ClobberMemory makes the writes of each transform count as observable, so repeated
        // iterations cannot be merged.
        benchmark::ClobberMemory();
    }
}

void ourFft (benchmark::State& st)
{
    ostrel::FftT<float> fft;
    fft.prepare (kFftLog2);
    // The same seeds as the FFTW version, so both transform identical data.
    const auto srcRe = noise (kFftN, 1), srcIm = noise (kFftN, 2);
    std::vector<float> re (kFftN), im (kFftN);
    timeFft (st, [&] {
        std::copy (srcRe.begin(), srcRe.end(), re.begin());
        std::copy (srcIm.begin(), srcIm.end(), im.begin());
        fft.forward (re.data(), im.data());
        benchmark::DoNotOptimize (re.data());
        benchmark::DoNotOptimize (im.data());
    });
}

// The convolver's transform: 2048 real samples to 1025 bins.
void ourRealFft (benchmark::State& st)
{
    ostrel::RealFftT<float> fft;
    fft.prepare (kFftLog2);
    const auto src = noise (kFftN, 1);
    // The spectrum buffers are sized from fft.bins, 1025 for 2048 real points.
    std::vector<float> x (kFftN), re ((size_t) fft.bins), im ((size_t) fft.bins);
    timeFft (st, [&] {
        std::copy (src.begin(), src.end(), x.begin());
        fft.forward (x.data(), re.data(), im.data());
        benchmark::DoNotOptimize (re.data());
        benchmark::DoNotOptimize (im.data());
    });
}

void fftwFft (benchmark::State& st)
{
    // fftwf_malloc returns memory aligned for FFTW's vector code; the transform runs in place in
    // this buffer.
    auto* buf = (fftwf_complex*) fftwf_malloc (sizeof (fftwf_complex) * kFftN);
    // FFTW_MEASURE tries several algorithms during planning and overwrites the buffer while doing
    // so. That is harmless here because each iteration copies the input in again.
    const fftwf_plan plan = fftwf_plan_dft_1d (kFftN, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    const auto srcRe = noise (kFftN, 1), srcIm = noise (kFftN, 2);
    std::vector<float> src (2 * kFftN);
    for (int i = 0; i < kFftN; ++i)
    {
        // Interleaves real and imaginary parts in the layout of fftwf_complex.
        src[(size_t) (2 * i)] = srcRe[(size_t) i];
        src[(size_t) (2 * i + 1)] = srcIm[(size_t) i];
    }
    timeFft (st, [&] {
        // Copies the 16 KB interleaved source into the buffer, the same amount the note in the
        // table mentions for our complex transform.
        std::copy (src.begin(), src.end(), (float*) buf);
        fftwf_execute (plan);
        benchmark::DoNotOptimize (buf);
    });
    fftwf_destroy_plan (plan);
    fftwf_free (buf);
}

void fftwRealFft (benchmark::State& st)
{
    auto* in = (float*) fftwf_malloc (sizeof (float) * kFftN);
    // A real-to-complex transform of N points yields N/2 + 1 bins, here 1025.
    auto* out = (fftwf_complex*) fftwf_malloc (sizeof (fftwf_complex) * (kFftN / 2 + 1));
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d (kFftN, in, out, FFTW_MEASURE);
    const auto src = noise (kFftN, 1);
    timeFft (st, [&] {
        std::copy (src.begin(), src.end(), in);
        fftwf_execute (plan);
        benchmark::DoNotOptimize (out);
    });
    fftwf_destroy_plan (plan);
    fftwf_free (out);
    fftwf_free (in);
}

//==============================================================================
// 5. Restoring a saved state (TessaryProcessor::setStateInformation, the whole call) per MiB of its
// XML text. Plain: what a save writes, padded with a long room name of letters (in the room text and
// in the name). Hostile: many attributes on a PARAM; a comment holding '<' before a root whose room
// name is &quot; repeated; a long &quot;-heavy attribute on a PARAM; a room text of distinct short
// keys in one object (JUCE's JSON parser adds each after a search through those before it); 1,017
// names that all share a slot under the unkeyed hash the reader once used, 63 to a child. At 1 and
// 4 MiB a chunk is within what a save writes; at 16 MiB and at the cap (64 MiB) it is over-long.
constexpr size_t kMiB = 1024 * 1024;
// The sizes are 1 MiB, 4 MiB less 64 KiB (4,128,768 bytes), 16 MiB and the processor's chunk cap.
const size_t kRestoreSizes[] = { kMiB, 4 * kMiB - 64 * 1024, 16 * kMiB, (size_t) TessaryProcessor::kMaxChunkXmlBytes };
const char* const kRestoreShapes[] = { "plain", "plainelements", "attributes", "hiddenroot", "childattribute", "wideroom", "collidingnames" };
const char* const kRestoreShapeNames[] = { "plain save, long room name", "plain save, many ordinary elements",
                                           "many attributes on a PARAM", "comment with '<', then a root whose name is &quot;s",
                                           "long &quot;-heavy attribute on a PARAM", "room text with many keys in one object",
                                           "names colliding in a fixed hash, 63 to a child" };
// Must equal the number of entries in kRestoreShapes and kRestoreShapeNames; it bounds both
// registration and printing.
constexpr int kNumRestoreShapes = 7;

std::string restoreText (int shape, size_t bytes)
{
    // Declaration, the five saved parameters and the opening of profileJson are the pieces every
    // shape is assembled from.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string params = R"(<PARAM id="bypass" value="1.0"/><PARAM id="correction" value="30.0"/><PARAM id="delayL" value="2.0"/>)"
                               R"(<PARAM id="delayR" value="3.0"/><PARAM id="output" value="-4.0"/>)";
    const std::string room = "profileJson=\"{&quot;bands&quot;:[{&quot;freqHz&quot;:80,&quot;gainDb&quot;:-4,&quot;q&quot;:2}],&quot;profileName&quot;:&quot;";
    const auto fill = [] (std::string text, const std::string& piece, size_t bytes, const std::string& tail) {
        text.reserve (bytes);
        // Appends whole pieces while the text still has room for the tail, so the result never
        // exceeds bytes as long as the prefix and tail fit.
        while (text.size() + piece.size() + tail.size() <= bytes)
            text += piece;
        return text + tail;
    };
    switch (shape)
    {
        case 0:
        {
            // The name twice (room text and name attribute), so half the length each.
            const auto name = std::string ((bytes - 600) / 2, 'n');
            return declaration + "<TESSARY " + room + name + "&quot;}\" profileName=\"" + name + "\">" + params + "</TESSARY>";
        }
        case 1:
        {
            // Children of the kind a save writes, for ids no parameter has.
            std::string text = declaration + "<TESSARY " + room + "Attic&quot;}\" profileName=\"Attic\">" + params;
            const std::string tail = "</TESSARY>";
            // Adds children until about 40 bytes before the target, so the result lands just under
            // it.
            for (size_t i = 0; text.size() + tail.size() + 40 < bytes; ++i)
                text += "<PARAM id=\"extra" + std::to_string (i) + "\" value=\"0.0\"/>";
            return text + tail;
        }
        case 2:
        {
            // The PARAM for bypass is left open, so the attributes appended below all land on that
            // one element before it is closed.
            std::string text = declaration + "<TESSARY " + room + "Attic&quot;}\" profileName=\"Attic\"><PARAM id=\"bypass\"";
            const std::string tail = " value=\"1.0\"/>" + params.substr (params.find ("<PARAM id=\"correction")) + "</TESSARY>";
            // Each attribute name is distinct (a0, a1, ...) with an empty value.
            for (size_t i = 0; text.size() + tail.size() + 16 < bytes; ++i)
                text += " a" + std::to_string (i) + "=\"\"";
            return text + tail;
        }
        case 3:
            // The room name attribute is filled with &quot; pieces up to the size, after a leading
            // comment that contains '<'.
            return fill (declaration + "<!--<x>--><TESSARY " + room + "Attic&quot;}\" profileName=\"", "&quot;", bytes,
                         "\">" + params + "</TESSARY>");
        case 4:
            // The note attribute of the bypass PARAM is filled with &quot; pieces up to the size.
            return fill (declaration + "<TESSARY " + room + "Attic&quot;}\" profileName=\"Attic\"><PARAM id=\"bypass\" value=\"1.0\" note=\"",
                         "&quot;", bytes, "\"/>" + params.substr (params.find ("<PARAM id=\"correction")) + "</TESSARY>");
        case 5:
        {
            // No profile name here: the room text is one object whose keys k0, k1, ... follow an
            // empty bands array, and it is closed by the tail.
            std::string text = declaration + "<TESSARY profileJson=\"{&quot;bands&quot;:[]";
            const std::string tail = "}\" profileName=\"\">" + params + "</TESSARY>";
            for (size_t i = 0; text.size() + tail.size() + 32 < bytes; ++i)
                text += ",&quot;k" + std::to_string (i) + "&quot;:0";
            return text + tail;
        }
        default:
        {
            // Static, so the 1,017 names are generated once and reused across every size of this
            // shape.
            static const auto names = tessary::test::namesAimedAtFnv1a (1017);
            std::string text = declaration + "<TESSARY " + room + "Attic&quot;}\" profileName=\"Attic\">" + params;
            const std::string tail = "</TESSARY>";
            // Each element carries 63 of the names, cycling through the list with a modulo. The
            // loop stops while 640 bytes remain, enough room for one more element and the tail.
            for (size_t next = 0; text.size() + tail.size() + 640 < bytes;)
            {
                text += "<c";
                for (int i = 0; i < 63; ++i)
                    text += " " + names[next++ % names.size()] + "=\"\"";
                text += "/>";
            }
            return text + tail;
        }
    }
}

void restoreBench (benchmark::State& st, int shape, size_t bytes)
{
    const auto text = restoreText (shape, bytes);
    juce::MemoryBlock chunk;
    // Chunk layout: a 4-byte tag, the text length as a 32-bit little-endian value (swapIfBigEndian
    // converts only on big-endian hosts), the text, then one zero byte.
    chunk.append ("VC2!", 4);
    const auto n = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
    chunk.append (&n, 4);
    chunk.append (text.data(), text.size());
    chunk.append ("", 1);

    // One processor restores the same chunk on every iteration, and each timed span is the whole
    // setStateInformation call.
    TessaryProcessor processor;
    CallTimer timer;
    for (auto _ : st)
    {
        const auto t0 = Clock::now();
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        const double t = secondsSince (t0);
        st.SetIterationTime (t);
        timer.add (t);
    }
    timer.report (st);
    // The size in MiB, recorded so the table can report time per MiB.
    st.counters["mib"] = (double) text.size() / (double) kMiB;
    // If the processor never counted a restore, the run is marked failed after timing, so its
    // numbers do not appear in the table.
    if (processor.restoreCount() == 0)
        st.SkipWithError ("the chunk was not restored");
}

//==============================================================================
// Collects every run and prints the table at the end.
struct Result
{
    // Filled by the reporter: secondsPerIteration is the library's own per-iteration time, used by
    // the FFT rows that have no CallTimer counters.
    double secondsPerIteration = 0.0;
    std::map<std::string, double> counters;
    bool failed = false;
    std::string error;
};

// Splits a run name at each '/'. For example, "engine/min/32/manual_time" gives engine, min, 32
// and manual_time; text with no '/' comes back as one part.
std::vector<std::string> split (const std::string& s)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = s.find ('/', from)) != std::string::npos; from = at + 1)
        parts.push_back (s.substr (from, at - from));
    parts.push_back (s.substr (from));
    return parts;
}

class TableReporter : public benchmark::BenchmarkReporter
{
public:
    std::map<std::string, Result> results;

    // Returning true lets the library go ahead with the runs.
    bool ReportContext (const Context&) override { return true; }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            Result r;
            r.failed = run.error_occurred;
            r.error = run.error_message;
            // The adjusted real time is given in the run's time unit; dividing by that unit's
            // multiplier turns it into seconds.
            r.secondsPerIteration = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
            for (const auto& c : run.counters)
                r.counters[c.first] = c.second.value;
            // Drop the suffixes the library appends ("/manual_time", "/iterations:2", ...).
            std::string name;
            for (const auto& part : split (run.benchmark_name()))
                if (part != "manual_time" && part.find (':') == std::string::npos)
                    name += (name.empty() ? "" : "/") + part;
            // A later run with the same name replaces the earlier result.
            results[name] = r;
            // Progress goes to stderr one dot per run, keeping stdout for the table alone.
            std::fprintf (stderr, ".");
            std::fflush (stderr);
        }
    }
};

std::string blockLabel (int b) { return std::to_string (b); }

const int kBlocks[] = { 32, 64, 256, 1024 };
const double kRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
// Indexed by the linear-phase resolution code, 0 to 2.
const char* kQualityName[] = { "low", "medium", "high" };

std::string key (const char* prefix, const std::string& rest) { return std::string (prefix) + "/" + rest; }

void registerAll()
{
    for (int b : kBlocks)
    {
        // The minimum phase plus three resolutions per block, with names such as "engine/min/32"
        // and "engine/high/1024".
        for (int mode : { (int) kMin, 0, 1, 2 })
        {
            const std::string name = key ("engine", std::string (mode == kMin ? "min" : kQualityName[mode]) + "/" + blockLabel (b));
            benchmark::RegisterBenchmark (name.c_str(), [mode, b] (benchmark::State& st) { engineBlock (st, mode, b); })
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond);
        }
        // JUCE is run only at the medium and high resolutions, and at two latencies each.
        for (int q : { 1, 2 })
            for (int latency : { 0, 1024 })
            {
                const std::string name = key ("juce", std::string (kQualityName[q]) + "/" + blockLabel (b) + "/lat" + std::to_string (latency));
                benchmark::RegisterBenchmark (name.c_str(), [q, b, latency] (benchmark::State& st) { juceBlock (st, q, b, latency); })
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond);
            }
    }

    benchmark::RegisterBenchmark ("take/engine", settingsTake)->UseManualTime()->Unit (benchmark::kMicrosecond);
    // The headroom runs keep the library's default time unit; the table reads their counters,
    // which are in microseconds anyway.
    benchmark::RegisterBenchmark ("headroom/engine", [] (benchmark::State& st) { headroom (st, false); })->UseManualTime();
    benchmark::RegisterBenchmark ("headroom/reference", [] (benchmark::State& st) { headroom (st, true); })->UseManualTime();

    for (int q = 0; q < 3; ++q)
        for (double fs : kRates)
        {
            const std::string rest = std::string (kQualityName[q]) + "/" + std::to_string ((int) fs);
            benchmark::RegisterBenchmark (key ("design", rest).c_str(), [q, fs] (benchmark::State& st) { engineDesign (st, q, fs); })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond)
                ->MinTime (0.3);
            benchmark::RegisterBenchmark (key ("designref", rest).c_str(),
                                          [q, fs, rest] (benchmark::State& st) { referenceDesignBench (st, q, fs, rest); })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond)
                ->Iterations (2);
        }

    for (int shape = 0; shape < kNumRestoreShapes; ++shape)
        for (auto bytes : kRestoreSizes)
            benchmark::RegisterBenchmark (("restore/" + std::string (kRestoreShapes[shape]) + "/" + std::to_string (bytes)).c_str(),
                                          [shape, bytes] (benchmark::State& st) { restoreBench (st, shape, bytes); })
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond)
                ->Iterations (bytes > 4 * kMiB ? 3 : 10);

    // The FFT runs use the library's own timing rather than manual time; the table reads
    // secondsPerIteration for them.
    benchmark::RegisterBenchmark ("fft/ours", ourFft);
    benchmark::RegisterBenchmark ("fft/fftw", fftwFft);
    benchmark::RegisterBenchmark ("rfft/ours", ourRealFft);
    benchmark::RegisterBenchmark ("rfft/fftw", fftwRealFft);
}

//==============================================================================
// Printing.
const Result* find (const TableReporter& rep, const std::string& name)
{
    auto it = rep.results.find (name);
    // Failed runs are treated like missing ones, so their counters come back NaN and print as n/a.
    return it == rep.results.end() || it->second.failed ? nullptr : &it->second;
}

double counter (const Result* r, const char* name)
{
    // A missing or failed run yields NaN, which flows through any ratio and is shown as n/a.
    if (r == nullptr)
        return NAN;
    auto it = r->counters.find (name);
    return it == r->counters.end() ? NAN : it->second;
}

std::string fmt (double v, const char* f = "%.1f")
{
    // NaN and infinities, including a ratio involving a missing run, print as "n/a".
    if (! std::isfinite (v))
        return "n/a";
    char buf[64];
    std::snprintf (buf, sizeof (buf), f, v);
    return buf;
}

// A goal with no finite data reads "n/a" rather than met or not met.
const char* verdict (bool known, bool met) { return ! known ? "n/a" : (met ? "met" : "NOT MET"); }

void printTable (const TableReporter& rep)
{
    constexpr int kWhat = 70, kNum = 11, kNote = 34;
    // The rule is 70 + 3 × 14 + 34 + 3 + 40 = 189 characters wide.
    const std::string rule ((size_t) (kWhat + 3 * (kNum + 3) + kNote + 3 + 40), '-');
    auto line = [&] (const std::string& what, const std::string& avg, const std::string& p999, const std::string& worst,
                     const std::string& note, const std::string& goal) {
        std::printf ("%-*s | %*s | %*s | %*s | %-*s | %s\n", kWhat, what.c_str(), kNum, avg.c_str(), kNum, p999.c_str(), kNum,
                     worst.c_str(), kNote, note.c_str(), goal.c_str());
    };
    // Times of one call: average, 99.9th percentile and worst, in us (or ms with scale 1e-3).
    auto timed = [&] (const std::string& what, const Result* r, const std::string& note, const std::string& goal,
                      double scale = 1.0, const char* unit = "us") {
        // Times in us are printed with two decimals, for example "%.2f us"; in ms with one, for
        // example "%.1f ms".
        const std::string f = std::string ("%.") + (scale == 1.0 ? "2" : "1") + "f " + unit;
        const double p999 = counter (r, "p999_us"); // only kept for runs of 1000 calls or more
        // A run with too few calls to have a 99.9th percentile shows "-" in that column.
        line (what, fmt (counter (r, "avg_us") * scale, f.c_str()), std::isfinite (p999) ? fmt (p999 * scale, f.c_str()) : "-",
              fmt (counter (r, "worst_us") * scale, f.c_str()), note, goal);
    };

    std::printf ("\n\n");
    line ("measurement (per call)", "average", "99.9 %", "worst", "note", "goal");
    std::printf ("%s\n", rule.c_str());

    // 1. Audio path.
    for (int b : kBlocks)
    {
        const std::string bl = blockLabel (b);
        const std::string head = "stereo 48 kHz, block " + bl + ": ";
        const Result* mn = find (rep, "engine/min/" + bl);
        const double minPct = counter (mn, "rt_pct");
        // The minimum-phase goal is that one call uses less than 0.5 % of a core's time for the
        // audio it covers.
        timed (head + "minimum phase", mn, fmt (minPct, "%.3f %% of one core"),
               std::string ("< 0.5 % of a core: ") + verdict (std::isfinite (minPct), minPct < 0.5));
        for (int q = 0; q < 3; ++q)
        {
            const std::string qn = kQualityName[q];
            const Result* ours = find (rep, "engine/" + qn + "/" + bl);
            std::string goal;
            if (q > 0)
            {
                const double a = counter (ours, "avg_us");
                const double j0 = counter (find (rep, "juce/" + qn + "/" + bl + "/lat0"), "avg_us");
                const double j1 = counter (find (rep, "juce/" + qn + "/" + bl + "/lat1024"), "avg_us");
                // Against JUCE's default, except at high resolution and block 1024: at most half of it.
                const double limit = (q == 2 && b == 1024) ? 0.5 : 1.0;
                goal = "<= " + std::string (limit < 1.0 ? "0.5 x " : "") + "JUCE: default "
                     + verdict (std::isfinite (a / j0), a <= limit * j0) + " (x" + fmt (a / j0, "%.2f") + "), lat. 1024 "
                     + verdict (std::isfinite (a / j1), a <= limit * j1) + " (x" + fmt (a / j1, "%.2f") + ")";
                if (b < 1024)
                {
                    // Even load: the worst call within 3 times the average one, judged on the
                    // median call at each position of the 1024-sample cycle (preemptions on a
                    // shared machine left out); the plain worst and 99.9 % ratios beside it.
                    const double e = counter (ours, "phase_worst_us") / counter (ours, "phase_avg_us");
                    const double w = counter (ours, "worst_us") / a, p = counter (ours, "p999_us") / a;
                    goal += "; worst <= 3 x avg: " + std::string (verdict (std::isfinite (e), e <= 3.0)) + " (cycle x" + fmt (e, "%.2f")
                          + "; raw worst x" + fmt (w, "%.1f") + ", 99.9 % x" + fmt (p, "%.1f") + ")";
                }
            }
            // The tap count comes from lengthFor at 48 kHz for each resolution.
            timed (head + "linear " + qn + " (" + std::to_string (ostrel::lengthFor (q, kRate)) + " taps)", ours,
                   fmt (counter (ours, "rt_pct"), "%.3f %% of one core"), goal);
        }
        for (int q : { 1, 2 })
            for (int latency : { 0, 1024 })
            {
                const Result* j = find (rep, "juce/" + std::string (kQualityName[q]) + "/" + bl + "/lat" + std::to_string (latency));
                timed (head + "JUCE convolution, " + std::to_string (ostrel::lengthFor (q, kRate)) + " taps"
                           + (latency == 0 ? " (default)" : " (latency 1024)"),
                       j, fmt (counter (j, "rt_pct"), "%.3f %% of one core"), "");
            }
        std::printf ("%s\n", rule.c_str());
    }

    // 2. Settings take.
    {
        const Result* take = find (rep, "take/engine");
        const double worst = counter (take, "worst_us");
        // The take's goal is met only if both the single worst call and the 99.9th percentile stay
        // within 50 us.
        timed ("settings take on the audio thread, 24 bands", take, "0-sample block after a publish",
               std::string ("worst <= 50 us: ") + verdict (std::isfinite (worst), worst <= 50.0)
                   + ", 99.9 % <= 50 us: " + verdict (std::isfinite (counter (take, "p999_us")), counter (take, "p999_us") <= 50.0));
        const Result* h = find (rep, "headroom/engine");
        const Result* r = find (rep, "headroom/reference");
        timed ("  of which safe headroom (engine)", h, std::string ("same value as plain rule: ") + (headroomAgrees ? "yes" : "NO"), "");
        // A ratio above 1 means the plain rule is slower than the engine.
        timed ("  safe headroom, plain rule (every section, every point)", r,
               "x" + fmt (counter (r, "avg_us") / counter (h, "avg_us"), "%.1f") + " the engine's time", "");
        std::printf ("%s\n", rule.c_str());
    }

    // 3. Kernel design.
    for (int q = 0; q < 3; ++q)
        for (double fs : kRates)
        {
            const std::string rest = std::string (kQualityName[q]) + "/" + std::to_string ((int) fs);
            const Result* d = find (rep, "design/" + rest);
            const Result* r = find (rep, "designref/" + rest);
            const double avgMs = counter (d, "avg_us") / 1000.0;
            const auto agree = designAgrees.find (rest);
            std::string note = "plain rule " + fmt (counter (r, "avg_us") / 1000.0, "%.0f ms");
            note += agree == designAgrees.end() ? "" : (agree->second ? ", same spectra" : ", spectra DIFFER");
            std::string goal;
            // Only the high resolution at 48 kHz has a design-time goal; the other rows just
            // report times.
            if (q == 2 && fs == 48000.0)
                goal = std::string ("<= 60 ms: ") + verdict (std::isfinite (avgMs), avgMs <= 60.0);
            timed ("kernel design, " + std::string (kQualityName[q]) + " (" + std::to_string (ostrel::lengthFor (q, fs)) + " taps), "
                       + fmt (fs / 1000.0, "%.1f") + " kHz, both channels",
                   d, note, goal, 1e-3, "ms");
        }
    std::printf ("%s\n", rule.c_str());

    // 4. FFT.
    {
        auto us = [&] (const char* name) {
            const Result* r = find (rep, name);
            // These rows use the library's per-iteration time, converted from seconds to us.
            return r != nullptr ? r->secondsPerIteration * 1e6 : NAN;
        };
        const double ro = us ("rfft/ours"), rf = us ("rfft/fftw"), co = us ("fft/ours"), cf = us ("fft/fftw");
        line ("FFT, 2048 real points to 1025 bins, float: ours (the convolver's)", fmt (ro, "%.2f us"), "", "",
              "includes an 8 KB input copy", std::string ("<= 1.5 x FFTW real: ") + verdict (std::isfinite (ro / rf), ro <= 1.5 * rf)
                  + " (x" + fmt (ro / rf, "%.2f") + ")");
        line ("FFT, 2048 real points, float: FFTW r2c (FFTW_MEASURE)", fmt (rf, "%.2f us"), "", "", "same copy", "");
        line ("FFT, 2048 complex points, float: ours", fmt (co, "%.2f us"), "", "", "includes a 16 KB input copy",
              "ours / FFTW = " + fmt (co / cf, "%.2f"));
        line ("FFT, 2048 complex points, float: FFTW (FFTW_MEASURE)", fmt (cf, "%.2f us"), "", "", "same copy", "");
    }
    std::printf ("%s\n", rule.c_str());

    // 5. Restoring a saved state.
    for (auto bytes : kRestoreSizes)
    {
        const auto perMiB = [&] (int shape) {
            const Result* r = find (rep, "restore/" + std::string (kRestoreShapes[shape]) + "/" + std::to_string (bytes));
            // Average milliseconds per call divided by the chunk's MiB. For example, 40 ms on a 4
            // MiB chunk gives 10 ms/MiB.
            return counter (r, "avg_us") / 1000.0 / counter (r, "mib");
        };
        // The goal is judged against the plain save with a long room name, the cheaper of the two.
        const double plain = perMiB (0), plainElements = perMiB (1);
        // Sizes above 4 MiB are labelled over-long, matching the section comment.
        const std::string size = bytes > 4 * kMiB ? fmt ((double) bytes / kMiB, "%.0f MiB (over-long)") : fmt ((double) bytes / kMiB, "%.2f MiB");
        for (int shape = 0; shape < kNumRestoreShapes; ++shape)
        {
            const double ms = perMiB (shape);
            const auto* r = find (rep, "restore/" + std::string (kRestoreShapes[shape]) + "/" + std::to_string (bytes));
            // Shapes 0 and 1 are the plain saves; every shape from 2 onward is judged against
            // shape 0.
            const bool hostile = shape >= 2;
            line ("restore, " + size + ": " + kRestoreShapeNames[shape], fmt (ms, "%.2f ms/MiB"), "",
                  fmt (counter (r, "worst_us") / 1000.0, "%.1f ms"),
                  hostile ? "x" + fmt (ms / plain, "%.2f") + " plain name, x" + fmt (ms / plainElements, "%.2f") + " plain elements"
                          : "whole call, per MiB of text",
                  hostile ? std::string ("<= 2 x plain (name): ") + verdict (std::isfinite (ms / plain), ms <= 2.0 * plain) : std::string());
        }
    }
    std::printf ("%s\n", rule.c_str());

    // Lists every failed or skipped run with its message after the table.
    for (const auto& r : rep.results)
        if (r.second.failed)
            std::printf ("failed: %s: %s\n", r.first.c_str(), r.second.error.c_str());
}

} // namespace

// The benchmarks drive the processor without its window.
juce::AudioProcessorEditor* TessaryProcessor::createEditor() { return nullptr; }

int main (int argc, char** argv)
{
    // Registration comes first so the library's command-line filter can choose among these
    // benchmarks. Unrecognized arguments end the program with status 1.
    registerAll();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    // The table is printed once, after every selected run has gone through the reporter.
    printTable (reporter);
    benchmark::Shutdown();
    return 0;
}
