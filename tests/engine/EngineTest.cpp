// Engine preparation and block processing: targets, headroom, latency, bypass, phase modes,
// kernel hand-over, channel layouts, and the repaired first-block and filter-slot behaviour.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "EngineTestSupport.h"

namespace
{
using namespace enginetest;
using ostrel::Engine;
using ostrel::Settings;

// Takes the settings by value, so the caller's copy is left unchanged. The quality defaults to
// medium, which the latency table ties to 9231 samples at 48 kHz with no delay.
Settings withPhase (Settings s, int phase, int quality = ostrel::kFirMedium)
{
    s.phaseMode = phase;
    s.firQuality = quality;
    return s;
}

//==============================================================================
TEST (EngineLatency, Table)
{
    struct Case
    {
        const char* name;
        double fs;
        int phase, quality;
        double left, right;
        bool bypass;
        int expected;
    };
    // Each expected value is a 15-sample base plus the larger channel delay in samples, plus in
    // linear phase 1024 and a quality-dependent part: 2048 for low (3087), 8192 for medium (9231)
    // and 32768 for high (33807) at 48 kHz, and 16384 for medium at 96 kHz. For example, 20 ms and
    // 1 ms at 48 kHz give 960 + 15 = 975, and 2 ms at 44.1 kHz gives 9231 + 88.2, reported as
    // 9319. A half-sample result (16.5, 18.5) is reported rounded down, and bypass keeps 111.
    const Case cases[] = {
        { "min 0/2 ms", 48000, 0, 1, 0, 2, false, 111 },
        { "min 0/2 ms bypass", 48000, 0, 1, 0, 2, true, 111 },
        { "linear medium 0/2 ms", 48000, 1, 1, 0, 2, false, 9327 },
        { "linear medium 0/2 ms 44.1k (9319.2)", 44100, 1, 1, 0, 2, false, 9319 },
        { "linear low", 48000, 1, 0, 0, 0, false, 3087 },
        { "linear medium", 48000, 1, 1, 0, 0, false, 9231 },
        { "linear high", 48000, 1, 2, 0, 0, false, 33807 },
        { "min 0.03125 ms (16.5 -> 16)", 48000, 0, 1, 0.03125, 0, false, 16 },
        { "min 0.0729166 ms (18.5 -> 18)", 48000, 0, 1, 0, 3.5 / 48.0, false, 18 },
        { "linear medium 96k", 96000, 1, 1, 0, 0, false, 15 + 16384 + 1024 },
        { "min 20 ms", 48000, 0, 1, 20, 1, false, 975 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        s.delayLeftMs = c.left;
        s.delayRightMs = c.right;
        s.bypass = c.bypass;
        s.phaseMode = c.phase;
        s.firQuality = c.quality;
        auto e = preparedEngine (c.fs, 512, s);
        Audio a = silence (2, 512);
        // One silent block lets the engine take the published settings before the latency is read.
        run (*e, a, 512);
        EXPECT_EQ (e->latencySamples(), c.expected) << c.name;
    }
}

TEST (EngineLatency, OnlyDelayPhaseAndResolutionMoveIt)
{
    // The right delay of 2 ms is part of the latency; the edits below touch only bypass, gain,
    // trim and strength, so delay, phase mode and quality stay as prepared.
    Settings s = oneBand (1000, 6, 1);
    s.delayRightMs = 2;
    auto e = preparedEngine (48000, 256, s);
    Audio a = silence (2, 256);
    run (*e, a, 256);
    const int before = e->latencySamples();
    // Every edit starts from s, but they are published to the same engine in turn, so edit i also
    // undoes edit i - 1.
    Settings edits[4] = { s, s, s, s };
    edits[0].bypass = true;
    edits[1].bands[0].gainDb = -9;
    edits[2].outputDb = -12;
    edits[3].correctionPct = 10;
    for (int i = 0; i < 4; ++i)
    {
        e->publish (edits[i]);
        run (*e, a, 256);
        EXPECT_EQ (e->latencySamples(), before) << "edit " << i;
    }
}

TEST (EngineLatency, ImpulseArrivesExactlyAtTheReportedLatency)
{
    struct Mode
    {
        const char* name;
        int phase, quality;
    };
    const Mode modes[] = { { "minimum", 0, 1 }, { "linear low", 1, 0 }, { "linear medium", 1, 1 }, { "linear high", 1, 2 } };
    for (double fs : { 44100.0, 48000.0 })
        for (const auto& m : modes)
        {
            Settings s;
            s.delayLeftMs = 10; // a whole number of samples at both rates
            s.phaseMode = m.phase;
            s.firQuality = m.quality;
            auto e = preparedEngine (fs, 512, s);
            // In minimum phase the waiting kernel is never taken, so settleKernel just runs its 64
            // silent blocks; in linear phase it stops once the kernel is in use.
            settleKernel (*e, 512);
            const int latency = e->latencySamples();
            // The right channel has no delay, so its impulse lands the left delay earlier: 480
            // samples before the latency at 48 kHz, 441 at 44.1 kHz.
            const int delayRight = latency - (int) std::lround (0.010 * fs);
            // The buffer is latency + 1024 samples long, so both peaks fall inside it; both
            // channels carry the impulse at sample 0.
            Audio a = impulses (2, latency + 1024, 0);
            run (*e, a, 512);
            const std::string what = std::string (m.name) + " at " + std::to_string ((int) fs);
            EXPECT_EQ (peakIndex (a[0]), latency) << what;
            // Besides its position, the peak must keep the impulse's unit height to within 1e-3.
            EXPECT_NEAR (a[0][(size_t) latency], 1.0, 1e-3) << what;
            EXPECT_EQ (peakIndex (a[1]), delayRight) << what;
            EXPECT_NEAR (a[1][(size_t) delayRight], 1.0, 1e-3) << what;
        }
}

//==============================================================================
TEST (EngineHeadroom, Table)
{
    struct Case
    {
        const char* name;
        Settings s;
        double expected;
    };
    Settings half = oneBand (1000, 6, 1);
    // At 50 % the +6 dB bell becomes a +3 dB boost, hence -3.00.
    half.correctionPct = 50;
    Settings split;
    split.numBands = 2;
    split.bands[0] = oneBand (1000, 6, 1).bands[0];
    // Band 0 reaches only the left channel and band 1 only the right, so each channel holds one +6
    // dB boost and the headroom is -6, not -12.
    split.bands[0].appliesRight = false;
    split.bands[1] = split.bands[0];
    split.bands[1].appliesLeft = false;
    split.bands[1].appliesRight = true;
    Settings bypassed = oneBand (1000, 6, 1);
    bypassed.bypass = true;
    Settings lowPass = oneBand (1000, 3, 8, ostrel::kLowPass); // resonant peak about +18 dB
    Settings tooSmall = oneBand (1000, 12, 1);
    tooSmall.correctionPct = 0.3; // 0.036 dB rounds to 0.04: not active
    const Case cases[] = {
        { "+6 dB bell 1 kHz Q1", oneBand (1000, 6, 1), -6.00 },
        { "same at 50 %", half, -3.00 },
        { "+6 dB 100 Hz Q4 (grid misses its peak)", oneBand (100, 6, 4), -5.80 },
        { "cut only", oneBand (1000, -6, 1), 0.0 },
        { "one band per channel: never summed across channels", split, -6.00 },
        { "bypass", bypassed, 0.0 },
        { "inactive band", tooSmall, 0.0 },
    };
    // headroomDbFor takes the settings as an argument, so one engine prepared with default
    // settings serves every case. The exact comparisons rely on results rounded to hundredths.
    auto e = preparedEngine (48000, 512, Settings {});
    for (const auto& c : cases)
        EXPECT_EQ (e->headroomDbFor (c.s), c.expected) << c.name;
    // The low pass with Q 8 has a resonant peak that counts as a boost, so it needs well over 10
    // dB of headroom.
    EXPECT_LT (e->headroomDbFor (lowPass), -10.0) << "filter shapes take part like the others";
}

TEST (EngineHeadroom, OutputTargetFollowsTheSwitch)
{
    struct Case
    {
        bool safe, bypass;
        double expected;
    };
    // With safeHeadroom on, the target is the trim plus the headroom, -1 + -6 = -7; with it off,
    // just the trim -1; bypass gives 0 either way.
    const Case cases[] = { { true, false, -1 - 6 }, { false, false, -1 }, { true, true, 0 }, { false, true, 0 } };
    for (const auto& c : cases)
    {
        Settings s = oneBand (1000, 6, 1);
        s.outputDb = -1;
        s.safeHeadroom = c.safe;
        s.bypass = c.bypass;
        auto e = preparedEngine (48000, 512, s);
        Audio a = silence (2, 64);
        run (*e, a, 64);
        EXPECT_EQ (probe (*e).targetOutputDb, c.expected) << "safe " << c.safe << " bypass " << c.bypass;
    }
}

// The plain evaluation: every band designed again at every grid point, per channel.
double naiveHeadroom (const Settings& s, double fs)
{
    // The peak starts at 0, so settings that only cut never raise it, and the function then
    // returns 0.
    double peak = 0;
    // The correction strength scales every band's gain before rounding.
    const double amount = s.correctionPct / 100.0;
    for (int c = 0; c < 2; ++c)
    {
        double f = 20.0;
        // The grid starts at 20 Hz and multiplies by a fixed ratio per point, for at most 128
        // points, and stops before Nyquist, so at 32 kHz fewer points are used.
        for (int p = 0; p < 128 && f < fs / 2.0; ++p, f *= 1.0558981944335788)
        {
            double sum = 0;
            // Bypass makes the band loop run zero times, so every sum stays 0 and the result is 0.
            for (int i = 0; i < s.numBands && ! s.bypass; ++i)
            {
                const auto& b = s.bands[(size_t) i];
                // Rounds to hundredths with halves upward: 12 dB at 0.3 % is 0.036, and 3.6 + 0.5
                // floors to 4, giving 0.04 dB, which the check below drops as under 0.05.
                const double g = std::floor (((b.gainDb * amount) * 100.0) + 0.5) / 100.0;
                // A band is skipped on a channel its flag excludes, and also when its rounded gain
                // is under 0.05 dB.
                if (! (c == 0 ? b.appliesLeft : b.appliesRight) || std::abs (g) < 0.05)
                    continue;
                // The section is designed again at every point and with the rounded gain.
                const auto k = ostrel::designSection (b.freqHz, g, b.q, b.type, fs);
                const double w = (f * 6.283185307179586) / fs;
                const double c1 = std::cos (w), s1 = std::sin (w), c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);
                // These are the real and imaginary parts of b0 + b1 e^-jw + b2 e^-2jw; the next
                // line does the same for 1 + a1 e^-jw + a2 e^-2jw.
                const double nr = (k.b0 + k.b1 * c1) + k.b2 * c2, ni = -(k.b1 * s1) - k.b2 * s2;
                const double dr = (1.0 + k.a1 * c1) + k.a2 * c2, di = -(k.a1 * s1) - k.a2 * s2;
                // 10 log10 of the power ratio is the band's level in dB. Adding dB across bands
                // multiplies their responses, so bands that meet at a point stack up.
                sum += 10.0 * std::log10 ((nr * nr + ni * ni) / (dr * dr + di * di));
            }
            // The maximum runs over points and over both channels separately, so boosts on
            // different channels are never added together.
            peak = std::max (peak, sum);
        }
    }
    // The peak is negated and rounded to hundredths, so a peak of 5.804 dB gives -5.80.
    return peak > 0 ? -std::floor ((peak * 100.0) + 0.5) / 100.0 : 0.0;
}

TEST (EngineHeadroom, EqualsThePlainEvaluationBitForBit)
{
    // The fixed seed makes every trial repeat exactly when a failure is investigated.
    std::mt19937 rng (7);
    for (double fs : { 32000.0, 44100.0, 48000.0, 96000.0 })
    {
        auto e = preparedEngine (fs, 512, Settings {});
        for (int trial = 0; trial < 40; ++trial)
        {
            const Settings s = randomSettings (rng);
            // EXPECT_EQ on doubles requires the engine's result to be the identical value, not
            // merely close.
            EXPECT_EQ (e->headroomDbFor (s), naiveHeadroom (s, fs)) << "fs " << fs << " trial " << trial;
        }

        // Products of the power ratios that leave the normal range, and boosts that tie on
        // neighbouring points: the search for the peak must not skip the point that holds it.
        struct Extreme
        {
            const char* name;
            int type;
            double freqHz, gainDb, q;
            int count;
        };
        const Extreme extremes[] = {
            { "24 low passes at 10 Hz (product underflows)", 3, 10.0, 6.0, 24.0, 24 },
            { "24 high passes at 24 kHz (product underflows)", 4, 24000.0, 6.0, 24.0, 24 },
            { "24 equal boosts at 1 kHz", 0, 1000.0, 0.5, 1.0, 24 },
            { "24 narrow boosts at 20 kHz", 0, 20000.0, 12.0, 24.0, 24 },
            { "one high shelf", 2, 3000.0, 12.0, 0.7, 1 },
        };
        for (const auto& x : extremes)
        {
            Settings s;
            s.numBands = x.count;
            for (int i = 0; i < x.count; ++i)
                s.bands[(size_t) i] = { x.freqHz, x.gainDb, x.q, x.type, true, i % 2 == 0 };
            // The same clamping the engine applies, so both evaluations see identical bands.
            ostrel::sanitizeSettings (s);
            EXPECT_EQ (e->headroomDbFor (s), naiveHeadroom (s, fs)) << "fs " << fs << ": " << x.name;
        }
    }
}

//==============================================================================
TEST (EngineTargets, ScaledGainsAndActivity)
{
    struct Case
    {
        double gain, pct, expectedTarget;
        bool active;
    };
    // The expected targets follow rounding to hundredths with halves upward. For example, -0.125
    // gives -12.5 + 0.5 floored to -12, so -0.12. Next, 1 × 4 % = 0.04 is under 0.05 and inactive.
    // Then -1 × 4.4 % gives -4.4 + 0.5 floored to -4, under 0.05 in size. By contrast, -1 × 4.9 %
    // gives floor(-4.4) = -5, so -0.05 and active. Finally, 12 × 33.3 % = 3.996 rounds to 4.
    const Case cases[] = {
        { -0.125, 100, -0.12, true }, { 1, 4, 0, false },  { 1, 5, 0.05, true },
        { 6, 50, 3, true },           { -1, 4.4, 0, false }, { -1, 4.9, -0.05, true }, { -1, 5, -0.05, true },
        { 0.005, 100, 0, false },     { 12, 33.3, 4, true },
    };
    for (const auto& c : cases)
    {
        Settings s = oneBand (500, c.gain, 2);
        s.correctionPct = c.pct;
        auto e = preparedEngine (48000, 128, s);
        Audio a = silence (2, 128);
        run (*e, a, 128);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (probe (*e).channels[(size_t) ch].targetGainDb[0], c.expectedTarget) << c.gain << " dB at " << c.pct << " %";
            // An inactive band leaves its target frequency at 1000 Hz, where a never-used slot
            // sits, instead of moving to 500 Hz.
            EXPECT_EQ (probe (*e).channels[(size_t) ch].targetFreqHz[0], c.active ? 500.0 : 1000.0) << c.gain << " dB at " << c.pct << " %";
        }
    }
}

TEST (EngineTargets, AppliesFlagsChooseTheChannel)
{
    Settings s = oneBand (300, 4, 1);
    s.bands[0].appliesRight = false;
    auto e = preparedEngine (48000, 128, s);
    Audio a = silence (2, 128);
    run (*e, a, 128);
    EXPECT_EQ (probe (*e).channels[0].targetGainDb[0], 4.0);
    // The right channel is excluded, so its target gain is 0 while the left takes the full 4 dB.
    EXPECT_EQ (probe (*e).channels[1].targetGainDb[0], 0.0);
    // Now the right channel gets it and the left fades out.
    s.bands[0].appliesRight = true;
    s.bands[0].appliesLeft = false;
    e->publish (s);
    run (*e, a, 128);
    EXPECT_EQ (probe (*e).channels[0].targetGainDb[0], 0.0);
    // The target is already 0, but after one block the current gain is still above 0.
    EXPECT_GT (probe (*e).channels[0].currentGainDb[0], 0.0) << "fades, does not jump";
    EXPECT_EQ (probe (*e).channels[1].targetGainDb[0], 4.0);
}

TEST (EngineTargets, RemovedBandFadesInPlaceAndNewBandStartsAtItsOwnFrequency)
{
    Settings s;
    s.numBands = 2;
    s.bands[0] = oneBand (200, 5, 2).bands[0];
    s.bands[1] = oneBand (4000, -5, 3).bands[0];
    auto e = preparedEngine (48000, 512, s);
    Audio a = silence (2, 512);
    run (*e, a, 512);
    Settings t = s;
    t.numBands = 1;            // slot 1 removed
    t.bands[0].freqHz = 250;   // slot 0 moved while loud: glides
    e->publish (t);
    run (*e, a, 512);
    // ch binds to the engine's own channel through the probe's reference member, so it stays valid
    // after the temporary probe is gone and shows the state after later runs.
    const auto& ch = probe (*e).channels[0];
    EXPECT_EQ (ch.targetGainDb[1], 0.0);
    // A removed band only loses gain: its frequency and Q stay as they were, so the fade does not
    // sweep.
    EXPECT_EQ (ch.targetFreqHz[1], 4000.0) << "a removed band keeps its frequency";
    EXPECT_EQ (ch.targetQ[1], 3.0);
    EXPECT_EQ (ch.currentFreqHz[1], 4000.0);
    EXPECT_LT (ch.currentGainDb[1], -1.0) << "still fading";
    // The moved band glides: after one block its current frequency lies strictly between 200 and
    // 250 Hz.
    EXPECT_GT (ch.currentFreqHz[0], 200.0);
    EXPECT_LT (ch.currentFreqHz[0], 250.0);
    // Slot 2 was never used: a band added there starts at its own frequency and Q, gain from 0.
    Settings u = t;
    u.numBands = 3;
    u.bands[1] = oneBand (4000, -5, 3).bands[0];
    u.bands[2] = oneBand (8000, 3, 5).bands[0];
    e->publish (u);
    run (*e, a, 512);
    // Slot 2 starts exactly at 8000 Hz and Q 5, while its gain is still climbing from 0 towards 3
    // dB.
    EXPECT_EQ (ch.currentFreqHz[2], 8000.0);
    EXPECT_EQ (ch.currentQ[2], 5.0);
    EXPECT_GT (ch.currentGainDb[2], 0.0);
    EXPECT_LT (ch.currentGainDb[2], 3.0);
}

TEST (EngineTargets, BypassKeepsTheLargerDelayAndDropsCorrectionTrimAndHeadroom)
{
    Settings s = oneBand (1000, 6, 1);
    s.delayLeftMs = 2;
    s.delayRightMs = 5;
    s.outputDb = -6;
    auto e = preparedEngine (48000, 512, s);
    Audio a = silence (2, 512);
    run (*e, a, 512);
    const int latency = e->latencySamples();
    const double gainBefore = probe (*e).channels[0].currentGainDb[0];
    s.bypass = true;
    e->publish (s);
    run (*e, a, 512);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Bypass gives both channels the larger delay, 5 ms, so the two speakers stay aligned with
        // each other.
        EXPECT_EQ (probe (*e).channels[(size_t) ch].targetDelayMs, 5.0);
        EXPECT_EQ (probe (*e).channels[(size_t) ch].targetGainDb[0], 0.0);
        // The frequency stays at 1000 Hz, so leaving the path is a fade in gain only.
        EXPECT_EQ (probe (*e).channels[(size_t) ch].targetFreqHz[0], 1000.0);
    }
    EXPECT_EQ (probe (*e).targetOutputDb, 0.0);
    // The latency does not move, because the larger delay already set it before bypass.
    EXPECT_EQ (e->latencySamples(), latency);
    EXPECT_LT (probe (*e).channels[0].currentGainDb[0], gainBefore);
    EXPECT_GT (probe (*e).channels[0].currentGainDb[0], 0.0) << "the correction fades, it does not jump";

    // Prepared straight into bypass: both speakers come out 5 ms + 15 samples late, untouched.
    auto b = preparedEngine (48000, 512, s);
    Audio imp = impulses (2, 1024, 0);
    run (*b, imp, 512);
    for (int ch = 0; ch < 2; ++ch)
    {
        // At 48 kHz, 5 ms is 240 samples, plus the 15-sample base gives 255.
        EXPECT_EQ (peakIndex (imp[(size_t) ch]), 255) << "channel " << ch;
        EXPECT_NEAR (imp[(size_t) ch][255], 1.0, 1e-6) << "channel " << ch;
    }
}

TEST (EngineTargets, ZeroPercentFadesBandsButKeepsDelaysAndTrim)
{
    Settings s = oneBand (1000, 6, 1);
    s.delayLeftMs = 2;
    s.delayRightMs = 5;
    s.outputDb = -6;
    s.correctionPct = 0;
    auto e = preparedEngine (48000, 512, s);
    Audio a = silence (2, 512);
    run (*e, a, 512);
    EXPECT_EQ (probe (*e).channels[0].targetDelayMs, 2.0);
    EXPECT_EQ (probe (*e).channels[1].targetDelayMs, 5.0);
    EXPECT_EQ (probe (*e).channels[0].targetGainDb[0], 0.0);
    EXPECT_EQ (probe (*e).targetOutputDb, -6.0) << "trim applied, headroom 0";
}

//==============================================================================
TEST (EngineBlocks, OddLayoutsAndEmptyBlocksStillAdvanceTheSmoothing)
{
    struct Case
    {
        const char* name;
        int channels, samples;
        bool audioTouched;
    };
    // Only the stereo case may change the audio; the other layouts must still take the published
    // settings and advance the smoothing by one step.
    const Case cases[] = { { "3 channels", 3, 256, false }, { "0 samples", 2, 0, false }, { "0 channels", 0, 256, false },
                           { "stereo", 2, 256, true } };
    for (const auto& c : cases)
    {
        Settings s = oneBand (1000, 6, 1);
        s.outputDb = -6;
        s.safeHeadroom = false;
        auto e = preparedEngine (48000, 256, s);
        Audio warm = silence (2, 256);
        run (*e, warm, 256); // takes and snaps
        s.outputDb = 0;
        e->publish (s);
        // At least one channel of one sample is allocated, so a[0].data() is valid even when the
        // engine is told 0 channels or 0 samples.
        Audio a = silence (std::max (c.channels, 1), std::max (c.samples, 1));
        for (auto& ch : a)
            for (size_t n = 0; n < ch.size(); ++n)
                ch[n] = 0.5f;
        // Channels the case does not have get null pointers; the channel count passed to the
        // engine decides which pointers it may use.
        float* ptrs[3] = { a[0].data(), a.size() > 1 ? a[1].data() : nullptr, a.size() > 2 ? a[2].data() : nullptr };
        e->processBlock (ptrs, c.channels, c.samples);
        EXPECT_EQ (probe (*e).targetOutputDb, 0.0) << c.name << ": settings taken";
        // Exact equality with one smoothTowards step from -6 to 0 shows the smoothing advanced
        // exactly once, whatever the layout.
        EXPECT_EQ (probe (*e).currentOutputDb, ostrel::smoothTowards (-6.0, 0.0, probe (*e).smoothing)) << c.name << ": one smoothing step";
        bool untouched = true;
        for (auto& ch : a)
            for (float v : ch)
                untouched = untouched && v == 0.5f;
        EXPECT_EQ (! untouched, c.audioTouched) << c.name;
    }
}

TEST (EngineBlocks, MonoAdvancesOnlyChannelZero)
{
    for (int phase : { 0, 1 })
    {
        auto e = preparedEngine (48000, 300, withPhase (Settings {}, phase));
        Audio a = silence (1, 300);
        run (*e, a, 300);
        // writePos counts the samples written: 300 after one mono block, while channel 1 stays at
        // 0.
        EXPECT_EQ (probe (*e).channels[0].delay.writePos, 300u) << "phase " << phase;
        EXPECT_EQ (probe (*e).channels[1].delay.writePos, 0u) << "phase " << phase;
        if (phase == 1)
        {
            // pending counts the samples still needed to fill a 1024-sample block, so channel 0
            // needs 1024 - 300 = 724.
            EXPECT_EQ (probe (*e).channels[1].convolver.pending, 1024) << "channel 1's convolver must wait";
            EXPECT_EQ (probe (*e).channels[0].convolver.pending, 1024 - 300);
        }
    }
}

TEST (EngineBlocks, PhaseSwitchesKeepCascadeStateAndSilenceTheConvolver)
{
    Settings s = oneBand (1000, 6, 1);
    auto e = preparedEngine (48000, 512, s);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    auto noise = [&] {
        Audio a = silence (2, 512);
        for (auto& ch : a)
            for (auto& v : ch)
                v = u (rng);
        return a;
    };
    Audio a = noise();
    run (*e, a, 512);
    // Saves section 0's state after one minimum-phase block, for comparison after the linear-phase
    // stretch.
    const auto saved = probe (*e).channels[0].sections[0];

    e->publish (withPhase (s, 1));
    Audio lin = noise();
    run (*e, lin, 512);
    for (int n = 0; n < 512; ++n)
        ASSERT_EQ (lin[0][(size_t) n], 0.0f) << "entering linear phase is silent for a block; sample " << n;
    Audio more = noise();
    run (*e, more, 512);
    for (int n = 0; n < 512; ++n)
        ASSERT_EQ (more[0][(size_t) n], 0.0f) << "still inside the first 1024; sample " << n;
    for (int i = 0; i < 4; ++i)
    {
        Audio later = noise();
        run (*e, later, 512);
    }
    const auto& kept = probe (*e).channels[0].sections[0];
    // After six linear-phase blocks the section state is unchanged, so the cascade does not run in
    // linear phase.
    EXPECT_EQ (kept.x1, saved.x1);
    EXPECT_EQ (kept.y1, saved.y1);
    EXPECT_EQ (kept.y2, saved.y2);

    // Back to minimum phase: the cascade continues at once from the states it kept.
    e->publish (withPhase (s, 0));
    Audio back = noise();
    run (*e, back, 512);
    // The first sample of the returning block is already non-zero.
    EXPECT_NE (back[0][0], 0.0f) << "no silence and no crossfade when leaving linear phase";
    EXPECT_NE (probe (*e).channels[0].sections[0].x2, saved.x2) << "ran again";
}

TEST (EngineBlocks, FirstBlockInLinearPhaseIsSilentThenHandsOverInOneCall)
{
    auto e = preparedEngine (48000, 1024, withPhase (oneBand (1000, 6, 1), 1));
    // preparedEngine ran serviceKernelRebuild, so a kernel is already waiting before any audio.
    ASSERT_TRUE (probe (*e).kernelReady.load()) << "the first kernel waits before the first block";
    Audio a = impulses (2, 1024, 3);
    run (*e, a, 1024);
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ (a[0][(size_t) n], 0.0f) << n;
    // A single 1024-sample call completes the first block: the kernel is taken, kernelReady
    // clears, and activeSpectra becomes 1.
    EXPECT_FALSE (probe (*e).kernelReady.load());
    EXPECT_EQ (probe (*e).activeSpectra, 1);
}

TEST (EngineBlocks, HandOverHappensInTheCallThatCompletesTheRunningBlock)
{
    auto e = preparedEngine (48000, 256, withPhase (Settings {}, 1));
    // After preparation: three calls of 256 complete nothing, the fourth completes a block.
    for (int call = 1; call <= 4; ++call)
    {
        Audio a = silence (2, 256);
        run (*e, a, 256);
        // 4 × 256 = 1024, so only the fourth call completes a block, takes the kernel and sets
        // activeSpectra to 1.
        EXPECT_EQ (probe (*e).kernelReady.load(), call < 4) << "call " << call;
        EXPECT_EQ (probe (*e).activeSpectra, call < 4 ? 0 : 1) << "call " << call;
    }
    // A kernel that becomes ready one call into a running block waits for that block to complete.
    Audio a = silence (2, 256);
    // This call opens a new 1024-sample block, so the kernel built next arrives one call into it.
    run (*e, a, 256);
    e->publish (withPhase (oneBand (2000, 3, 1), 1));
    // The rebuild runs synchronously here and must report that it produced a kernel.
    ASSERT_TRUE (e->serviceKernelRebuild());
    for (int call = 2; call <= 4; ++call)
    {
        run (*e, a, 256);
        EXPECT_EQ (probe (*e).kernelReady.load(), call < 4) << "call " << call << " of the block";
        // The hand-over flips activeSpectra back to 0, so consecutive kernels alternate between
        // two spectra.
        EXPECT_EQ (probe (*e).activeSpectra, call < 4 ? 1 : 0) << "call " << call << " of the block";
    }
}

TEST (EngineBlocks, MinimumPhaseNeverTakesAWaitingKernel)
{
    auto e = preparedEngine (48000, 512, Settings {});
    for (int i = 0; i < 8; ++i)
    {
        Audio a = silence (2, 512);
        run (*e, a, 512);
    }
    // After eight minimum-phase blocks the kernel is still waiting and activeSpectra is still 0.
    EXPECT_TRUE (probe (*e).kernelReady.load());
    EXPECT_EQ (probe (*e).activeSpectra, 0);
}

//==============================================================================
TEST (EnginePrepare, BeforeAnyPreparationBlocksPassAudioUnchangedInBothPhaseModes)
{
    // A host may restore a state and run blocks before it prepares. The settings carry bands,
    // delays and a trim, so anything but a pass-through would show.
    for (int phase : { ostrel::kMinimumPhase, ostrel::kLinearPhase })
    {
        Settings s = withPhase (oneBand (1000, 9, 2), phase);
        s.delayLeftMs = 3;
        s.delayRightMs = 1;
        s.outputDb = -6;
        s.safeHeadroom = false;
        // The engine is never prepared; only the settings are published.
        auto e = std::make_unique<Engine>();
        e->publish (s);

        const int total = 3000; // spans more than two convolution blocks
        Audio a = silence (2, total);
        for (int n = 0; n < total; ++n)
        {
            a[0][(size_t) n] = (float) std::sin (0.05 * n);
            a[1][(size_t) n] = (float) (n % 7) * 0.1f;
        }
        const Audio input = a;
        // Runs in calls of 300 samples, ten of them, over the whole 3000-sample signal.
        run (*e, a, 300);
        // Compares the whole buffers, so any change on either channel fails.
        EXPECT_TRUE (a == input) << "phase mode " << phase;

        // Preparing afterwards runs the published settings from the first block.
        e->prepare (48000, 256);
        Audio warm = silence (2, 256);
        run (*e, warm, 256);
        EXPECT_EQ (probe (*e).phaseMode, phase);
        EXPECT_EQ (probe (*e).targetOutputDb, -6.0) << "phase mode " << phase;
    }
}

TEST (EnginePrepare, AbsurdSampleRatesAreTreatedAsMissing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double given, used;
    } cases[] = { { nan, 48000 },  { inf, 48000 },     { -inf, 48000 },  { -44100, 48000 }, { 0, 48000 },
                  { 7999, 48000 }, { 768001, 48000 },  { 1e12, 48000 },  { 8000, 8000 },    { 44100, 44100 },
                  { 768000, 768000 } };
    for (const auto& c : cases)
    {
        Engine e;
        // A maximum block size of 0 is expected to become 1.
        e.prepare (c.given, 0);
        EXPECT_EQ (probe (e).sampleRate, c.used) << c.given;
        EXPECT_EQ (probe (e).maxBlockSize, 1) << c.given;
        // The delay ring is sized for the rate actually used, not the one given.
        EXPECT_EQ (probe (e).channels[0].delay.delayBuf.size(), ostrel::DelayLine::ringLengthFor (c.used)) << c.given;
    }
}

TEST (EnginePrepare, FirstBlockStartsFromThePublishedSettings)
{
    // Without the snap the first blocks would glide from 0 dB and 0 ms for about 100 ms.
    Settings s;
    s.outputDb = -12;
    s.delayLeftMs = 3;
    s.delayRightMs = 1;
    for (int phase : { 0, 1 })
    {
        auto e = preparedEngine (48000, 512, withPhase (s, phase));
        // In minimum phase the very first block is the one measured; in linear phase the
        // smoothed values must already sit on their targets once the first kernel is in.
        settleKernel (*e, 512);
        Audio a = impulses (2, 2048, 0);
        run (*e, a, 512);
        EXPECT_EQ (probe (*e).currentOutputDb, -12.0) << "phase " << phase;
        EXPECT_EQ (probe (*e).channels[0].currentDelayMs, 3.0) << "phase " << phase;
        // This is the 15-sample base in minimum phase, and in linear phase at medium quality the
        // base plus 8192 + 1024.
        const int base = phase == 0 ? 15 : 15 + 8192 + 1024;
        if (phase == 0)
        {
            // The left channel is delayed 3 ms (144 samples) and the right 1 ms (48 samples), so
            // the peaks fall at 159 and 63.
            EXPECT_EQ (peakIndex (a[0]), base + 144);
            EXPECT_EQ (peakIndex (a[1]), base + 48);
            // The -12 dB trim is 10^(-12/20), about 0.251, already at full strength in the
            // measured block.
            EXPECT_NEAR (a[0][(size_t) base + 144], std::pow (10.0, -12.0 / 20.0), 1e-6);
        }
    }
    // Also across a second preparation: the new settings win at once, not the old targets.
    auto e = preparedEngine (48000, 512, s);
    Audio a = silence (2, 512);
    run (*e, a, 512);
    Settings t = s;
    t.outputDb = 6;
    t.delayLeftMs = 0;
    // Prepare, publish, rebuild: the same order preparedEngine uses, here at a new rate.
    e->prepare (44100, 512);
    e->publish (t);
    e->serviceKernelRebuild();
    Audio imp = impulses (2, 512, 0);
    run (*e, imp, 512);
    // The new left delay of 0 puts the peak at the 15-sample base, and +6 dB is about 1.995.
    EXPECT_EQ (peakIndex (imp[0]), 15);
    EXPECT_NEAR (imp[0][15], std::pow (10.0, 6.0 / 20.0), 1e-5);
}

//==============================================================================
// Low pass, high pass and band pass slots that become inactive must leave the path entirely.
TEST (EngineFilterSlots, InactiveFilterSlotsPassAudioUnchanged)
{
    struct How
    {
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*apply) (Settings&);
    };
    const How hows[] = {
        { "bypass", [] (Settings& s) { s.bypass = true; } },
        { "band removed", [] (Settings& s) { s.numBands = 0; } },
        { "0 %", [] (Settings& s) { s.correctionPct = 0; } },
        { "left flag cleared", [] (Settings& s) { s.bands[0].appliesLeft = false; } },
    };
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    for (int type : { ostrel::kLowPass, ostrel::kHighPass, ostrel::kBandPass })
        for (const auto& how : hows)
        {
            Settings s = oneBand (1000, 3, 2, type);
            // With safeHeadroom off, the trim stays 0 and the output can be compared with the
            // input directly.
            s.safeHeadroom = false;
            auto e = preparedEngine (48000, 512, s);
            Audio filtered = silence (2, 4096);
            // Only channel 0 gets noise; channel 1 stays silent.
            for (auto& v : filtered[0])
                v = u (rng);
            const auto input = filtered[0];
            run (*e, filtered, 512);
            double active = 0;
            for (int n = 15; n < 4096; ++n)
                active = std::max (active, (double) std::abs (filtered[0][(size_t) n] - input[(size_t) n - 15]));
            ASSERT_GT (active, 0.05) << "type " << type << ": the active slot filters";

            how.apply (s);
            e->publish (s);
            Audio fade = silence (2, 512 * 64); // the mix settles within about 40 blocks
            run (*e, fade, 512);
            Audio after = silence (2, 4096);
            for (auto& v : after[0])
                v = u (rng);
            const auto in2 = after[0];
            run (*e, after, 512);
            double worst = 0;
            for (int n = 15; n < 4096; ++n)
                worst = std::max (worst, (double) std::abs (after[0][(size_t) n] - in2[(size_t) n - 15]));
            // Once faded, the output must equal the delayed input within 1e-6, and the slot's mix
            // must reach exactly 0.
            EXPECT_LT (worst, 1e-6) << "type " << type << ", " << how.name;
            EXPECT_EQ (probe (*e).channels[0].currentMix[0], 0.0) << "type " << type << ", " << how.name;
        }
}

TEST (EngineFilterSlots, FadeIsGradualAndMinimumAgreesWithLinearInBypass)
{
    // The slot's mix follows the smoothing rule, so the first block after removal is still
    // mostly filtered.
    Settings s = oneBand (1000, 3, 2, ostrel::kHighPass);
    s.safeHeadroom = false;
    auto e = preparedEngine (48000, 512, s);
    Audio a = silence (2, 512);
    run (*e, a, 512);
    s.bypass = true;
    e->publish (s);
    run (*e, a, 512);
    // One block after removal the mix has moved from 1 by one smoothing step, to 1 - smoothing.
    EXPECT_NEAR (probe (*e).channels[0].currentMix[0], 1.0 - probe (*e).smoothing, 1e-12);

    // Bypassed with a high-pass band: both phase modes give the plain delayed input.
    Audio outs[2];
    int latencies[2];
    for (int phase : { 0, 1 })
    {
        // Low quality keeps the linear-phase latency short: 3087 samples at 48 kHz.
        auto p = preparedEngine (48000, 512, withPhase (s, phase, ostrel::kFirLow));
        settleKernel (*p, 512);
        latencies[phase] = p->latencySamples();
        Audio x = silence (2, 8192);
        for (int n = 0; n < 8192; ++n)
            x[0][(size_t) n] = (float) std::sin (0.01 * n) * 0.5f; // 76 Hz: far below the high pass
        run (*p, x, 512);
        outs[phase] = x;
    }
    // The two outputs are aligned by the difference between their reported latencies.
    const int shift = latencies[1] - latencies[0];
    double worst = 0;
    // Samples before 2000 are skipped, and the loop stops where the shifted index would leave the
    // buffer.
    for (int n = 2000; n + shift < 8192; ++n)
        worst = std::max (worst, (double) std::abs (outs[0][0][(size_t) n] - outs[1][0][(size_t) (n + shift)]));
    EXPECT_LT (worst, 1e-3);
}
} // namespace

namespace
{
TEST (EnginePrepare, ASecondPreparationBehavesLikeAFreshEngine)
{
    // Whatever the engine held before (other rate, section states, delays, designs), preparing
    // again and publishing gives exactly the output of an engine prepared for the first time.
    Settings s = oneBand (1000, 6, 1);
    s.numBands = 3;
    s.bands[1] = oneBand (120, -4, 3, ostrel::kLowShelf).bands[0];
    s.bands[2] = oneBand (9000, 3, 0.7, ostrel::kHighShelf).bands[0];
    s.delayLeftMs = 0.75;
    for (double rate : { 44100.0, 96000.0 })
    {
        auto used = preparedEngine (48000, 256, s);
        // Impulses at sample 100 leave section, delay and convolver states non-zero before the
        // second preparation.
        Audio warm = impulses (2, 4096, 100);
        run (*used, warm, 256);
        // The same prepare, publish and rebuild sequence that preparedEngine uses for the fresh
        // engine.
        used->prepare (rate, 256);
        used->publish (s);
        used->serviceKernelRebuild();
        auto fresh = preparedEngine (rate, 256, s);
        Audio a = impulses (2, 2048, 7), b = a;
        run (*used, a, 256);
        run (*fresh, b, 256);
        for (int c = 0; c < 2; ++c)
            for (size_t n = 0; n < a[(size_t) c].size(); ++n)
                ASSERT_EQ (a[(size_t) c][n], b[(size_t) c][n]) << rate << " Hz, channel " << c << ", sample " << n;
    }
}
} // namespace
