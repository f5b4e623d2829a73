// The minimum-phase path against a plain, independently written model of the same rules:
// settings step, first-take snap, per-block smoothing, cookbook design, Direct Form I, and the
// windowed-sinc delay. Peaking and shelf slots must match it bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "EngineTestSupport.h"

namespace
{
using namespace enginetest;
using ostrel::Settings;

// One biquad section: coefficients already divided by a0, and the previous two inputs (x1, x2) and
// outputs (y1, y2) for Direct Form I. The defaults pass input through unchanged.
struct RefSection
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Types 1 and 2 use the low- and high-shelf formulas, and any other type uses peaking. A frequency
// of 30000 Hz at fs 48000 is clamped to 0.49 * 48000 = 23520 Hz.
void refDesign (RefSection& sec, double f, double g, double q, int type, double fs)
{
    const double pi = 3.141592653589793;
    double fd = f;
    if (f < 1)
        fd = 1;
    else if (f > 0.49 * fs)
        fd = 0.49 * fs;
    const double w0 = (2 * pi * fd) / fs;
    const double c = std::cos (w0), sn = std::sin (w0);
    double twoQ = q + q;
    // Q is held to [0.05, 40] through twoQ, so q = 0.01 acts as 0.05.
    if (q < 0.05)
        twoQ = 0.1;
    if (q > 40)
        twoQ = 80;
    const double alpha = sn / twoQ;
    // With g = 0, A = 1, and the peaking numerator and denominator become the same expressions, so
    // the section is exactly a pass-through.
    const double A = std::pow (10.0, g / 40);
    double b0, b1, b2, a0, a1, a2;
    if (type == 1)
    {
        const double S = 2 * std::sqrt (A) * alpha;
        b0 = A * ((A + 1) - (A - 1) * c + S);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - S);
        a0 = (A + 1) + (A - 1) * c + S;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - S;
    }
    else if (type == 2)
    {
        const double S = 2 * std::sqrt (A) * alpha;
        b0 = A * ((A + 1) + (A - 1) * c + S);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - S);
        a0 = (A + 1) - (A - 1) * c + S;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - S;
    }
    else
    {
        b0 = 1 + alpha * A;
        b1 = -2 * c;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * c;
        a2 = 1 - alpha / A;
    }
    // Dividing by a0 removes the a0 term from the filter loop.
    sec.b0 = b0 / a0, sec.b1 = b1 / a0, sec.b2 = b2 / a0, sec.a1 = a1 / a0, sec.a2 = a2 / a0;
}

// The arrays hold target (t) and current smoothed (c) frequency, gain and Q for all 24 slots, plus
// a delay ring and its fractional-delay taps.
struct RefChannel
{
    RefSection sec[24];
    double tf[24] {}, tg[24] {}, tq[24] {}, cf[24] {}, cg[24] {}, cq[24] {};
    int type[24] {};
    double delayTarget = 0, delayCurrent = 0;
    std::vector<float> ring;
    size_t write = 0;
    int intDelay = 0;
    double frac = -1;
    double taps[32] {};
};

// Builds a windowed sinc over 32 taps centred at 15 + f and normalised to sum 1. At f = 0 it is
// close to a pure 15-sample delay.
void refTaps (double f, double* taps)
{
    const double pi = 3.141592653589793;
    double sum = 0;
    for (int k = 0; k < 32; ++k)
    {
        const double x = k - (15 + f);
        // This avoids 0 / 0 at the sinc's centre.
        const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double a = k * 6.283185307179586 / 31;
        taps[k] = ((0.42 - 0.5 * std::cos (a)) + 0.08 * std::cos (2 * a)) * sinc;
        sum += taps[k];
    }
    const double inv = 1 / sum;
    for (int k = 0; k < 32; ++k)
        taps[k] *= inv;
}

struct RefEngine
{
    double fs, s;
    RefChannel ch[2];
    double outTarget = 0, outCurrent = 0;
    bool first = true;

    RefEngine (double rate, int block) : fs (rate)
    {
        // This is a per-block smoothing step with a 30 ms time constant and a floor of 0.005. For
        // block 256 at 48000, s = 1 - exp(-0.1778), about 0.163.
        s = std::max (0.005, 1 - std::exp (-(block / fs) / 0.03));
        for (auto& c : ch)
        {
            // At 48000 the ring holds 1008 + 36 = 1044 samples.
            c.ring.assign ((size_t) (0.021 * fs) + 36, 0.0f);
            refTaps (0, c.taps);
            c.frac = 0;
        }
    }

    void take (const Settings& st)
    {
        const double maxDelay = std::max (st.delayLeftMs, st.delayRightMs);
        for (int c = 0; c < 2; ++c)
        {
            RefChannel& r = ch[c];
            // Under bypass, both channels move to the larger of the two delays.
            r.delayTarget = st.bypass ? maxDelay : (c == 0 ? st.delayLeftMs : st.delayRightMs);
            for (int i = 0; i < 24; ++i)
            {
                bool active = false;
                double g = 0;
                if (! st.bypass && i < st.numBands)
                {
                    const auto& b = st.bands[(size_t) i];
                    // The gain is scaled by the correction and rounded to 0.01 dB. For example,
                    // -2.7 dB at 80 % gives floor(-216 + 0.5) / 100 = -2.16.
                    g = std::floor (((b.gainDb * (st.correctionPct / 100)) * 100) + 0.5) / 100;
                    active = (c == 0 ? b.appliesLeft : b.appliesRight) && std::abs (g) >= 0.05;
                }
                if (active)
                {
                    const auto& b = st.bands[(size_t) i];
                    r.tg[i] = g, r.tf[i] = b.freqHz, r.tq[i] = b.q, r.type[i] = b.type;
                }
                else
                    r.tg[i] = 0;
                // A band whose current gain is below 0.01 dB jumps to its new frequency and Q
                // instead of gliding there.
                if (std::abs (r.cg[i]) < 0.01)
                    r.cf[i] = r.tf[i], r.cq[i] = r.tq[i];
                // Slots that were never set get 1000 Hz and Q = 1, so the design never sees zero.
                if (r.tf[i] <= 0)
                    r.tf[i] = 1000;
                if (r.tq[i] <= 0)
                    r.tq[i] = 1;
            }
        }
        outTarget = st.bypass ? 0 : st.outputDb;
        // On the first take, the current values jump to their targets, so playback does not start
        // with a fade.
        if (first)
        {
            for (auto& r : ch)
            {
                r.delayCurrent = r.delayTarget;
                for (int i = 0; i < 24; ++i)
                    r.cf[i] = r.tf[i], r.cg[i] = r.tg[i], r.cq[i] = r.tq[i];
            }
            outCurrent = outTarget;
            first = false;
        }
    }

    // Each call makes one smoothing step, redesigns all 24 sections from the new values, and then
    // filters the samples.
    void block (Audio& audio, int start, int n)
    {
        for (auto& r : ch)
        {
            r.delayCurrent += (r.delayTarget - r.delayCurrent) * s;
            for (int i = 0; i < 24; ++i)
            {
                // The form (t - c) * s + c is kept as written, because another algebraic form
                // rounds differently.
                r.cf[i] = (r.tf[i] - r.cf[i]) * s + r.cf[i];
                r.cg[i] = (r.tg[i] - r.cg[i]) * s + r.cg[i];
                r.cq[i] = (r.tq[i] - r.cq[i]) * s + r.cq[i];
            }
        }
        outCurrent = (outTarget - outCurrent) * s + outCurrent;
        for (auto& r : ch)
            for (int i = 0; i < 24; ++i)
                refDesign (r.sec[i], r.cf[i], r.cg[i], r.cq[i], r.type[i], fs);
        const double gain = std::pow (10.0, outCurrent / 20);
        for (size_t c = 0; c < audio.size(); ++c)
        {
            RefChannel& r = ch[c];
            const long len = (long) r.ring.size();
            double d = (r.delayCurrent * 0.001) * fs;
            // The delay is clamped to [0, len - 34], so the 32 taps read behind write stay inside
            // the ring. At len 1044 the largest delay is 1010 samples.
            d = std::min (std::max (d, 0.0), (double) (len - 34));
            r.intDelay = (int) std::floor (d);
            // The taps are rebuilt only when the fractional part moves by more than 1e-12.
            if (std::abs ((d - r.intDelay) - r.frac) > 1e-12)
            {
                r.frac = d - r.intDelay;
                refTaps (r.frac, r.taps);
            }
            for (int k = 0; k < n; ++k)
            {
                float& sample = audio[c][(size_t) (start + k)];
                // The sample is written before the taps read, so tap 0 at intDelay 0 reads the
                // current sample.
                r.ring[r.write] = sample;
                double y = 0;
                for (int t = 0; t < 32; ++t)
                    y += r.taps[t] * (double) r.ring[(size_t) ((((long) r.write - r.intDelay - t) % len + len) % len)];
                r.write = (r.write + 1) % (size_t) len;
                // The delay output is rounded to float before the sections, as a stored sample
                // would be.
                double x = (double) (float) y;
                for (auto& q : r.sec)
                {
                    // Each term is accumulated as a separate step to fix the rounding order.
                    double out = q.b0 * x + q.b1 * q.x1;
                    out += q.b2 * q.x2;
                    out -= q.a1 * q.y1;
                    out -= q.a2 * q.y2;
                    q.x2 = q.x1, q.x1 = x, q.y2 = q.y1, q.y1 = out;
                    x = out;
                }
                sample = (float) (x * gain);
            }
        }
    }
};

// Scenario 0 is the base. Scenario 1 moves and softens the bands, drops slot 4 and the right
// channel of band 1, and runs at 80 % correction. Scenario 2 is the base with bypass on.
Settings scenario (int which)
{
    Settings s;
    s.safeHeadroom = false;
    s.numBands = 5;
    const double freqs[] = { 60, 180, 950, 4200, 11000 };
    for (int i = 0; i < 5; ++i)
    {
        auto& b = s.bands[(size_t) i];
        b.freqHz = freqs[i] * (which == 1 ? 1.3 : 1.0);
        b.gainDb = (i % 2 ? -4.5 : 5.25) * (which == 1 ? 0.6 : 1.0);
        b.q = 0.7 + i;
        b.type = i % 3;
    }
    s.delayLeftMs = which == 1 ? 2.7771 : 1.3;
    s.delayRightMs = which == 1 ? 0.0 : 0.45;
    s.outputDb = which == 1 ? -2.5 : -1;
    if (which == 1)
    {
        s.numBands = 4;                // slot 4 fades out
        s.bands[1].appliesRight = false;
        s.correctionPct = 80;
    }
    if (which == 2)
    {
        s.bypass = true;
    }
    return s;
}

TEST (MinimumPhaseReference, OutputMatchesThePlainModelBitForBit)
{
    struct Case
    {
        double fs;
        int block;
        int channels;
    };
    // Block lengths that are and are not whole multiples of the engine's internal chunk.
    const Case cases[] = { { 48000, 256, 2 }, { 44100, 512, 2 }, { 96000, 64, 1 }, { 48000, 300, 2 }, { 48000, 129, 2 }, { 44100, 257, 1 } };
    for (const auto& c : cases)
    {
        // The engine and the model start from the same settings.
        auto e = preparedEngine (c.fs, c.block, scenario (0));
        RefEngine ref (c.fs, c.block);
        ref.take (scenario (0));
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> u (-0.7f, 0.7f);
        const int blocks = 60;
        Audio a = silence (c.channels, c.block * blocks);
        for (auto& ch : a)
            for (auto& v : ch)
                v = u (rng);
        Audio expected = a;
        for (int b = 0; b < blocks; ++b)
        {
            // Settings change at blocks 12 and 40, so the test covers both smoothing toward new
            // bands and the move into bypass.
            if (b == 12 || b == 40)
            {
                const Settings next = scenario (b == 12 ? 1 : 2);
                e->publish (next);
                ref.take (next);
            }
            // For mono, the second pointer is null.
            float* ptrs[2] = { a[0].data() + b * c.block, c.channels > 1 ? a[1].data() + b * c.block : nullptr };
            e->processBlock (ptrs, c.channels, c.block);
            ref.block (expected, b * c.block, c.block);
        }
        for (int ch = 0; ch < c.channels; ++ch)
            for (size_t n = 0; n < a[(size_t) ch].size(); ++n)
                ASSERT_EQ (a[(size_t) ch][n], expected[(size_t) ch][n])
                    << "fs " << c.fs << " block " << c.block << " channel " << ch << " sample " << n;
    }
}
} // namespace
