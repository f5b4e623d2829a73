// The fractional delay line on its own.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "OstrelDsp.h"
#include "PeakIndex.h"

namespace
{
using ostrel::DelayLine;

std::vector<double> impulseResponse (DelayLine& line, int length)
{
    std::vector<double> out;
    for (int n = 0; n < length; ++n)
        out.push_back (line.process (n == 0 ? 1.0f : 0.0f));
    return out;
}

TEST (DelayLine, IntegerDelaysPlaceTheImpulseExactly)
{
    // Delay in ms at a rate -> the impulse's position (15 samples of interpolator included).
    // The longest delay a setting can ask for, 20 ms, fits the ring at every rate.
    const struct
    {
        double fs, ms;
        int expected;
    } cases[] = {
        { 48000, 0, 15 },    { 48000, 1, 63 },    { 48000, 2, 111 },  { 48000, 20, 975 },
        { 48000, 25, 1025 }, // beyond what a setting can hold: held at the ring's end
        { 8000, 20, 175 },   { 44100, 20, 897 },  { 96000, 20, 1935 },
    };
    for (const auto& c : cases)
    {
        DelayLine line;
        line.prepare (c.fs);
        line.setDelay (c.ms, c.fs);
        const auto h = impulseResponse (line, c.expected + 100);
        EXPECT_EQ (peakIndex (h), c.expected) << c.ms << " ms at " << c.fs << " Hz";
        EXPECT_NEAR (h[(size_t) c.expected], 1.0, 1e-15) << c.ms << " ms at " << c.fs << " Hz";
        for (size_t i = 0; i < h.size(); ++i)
            if ((int) i != c.expected)
                ASSERT_LT (std::abs (h[i]), 1e-16) << c.ms << " ms at " << c.fs << " Hz, sample " << i;
    }
}

TEST (DelayLine, HalfSampleIsSymmetricAroundItsCentre)
{
    DelayLine line;
    line.prepare (48000);
    line.setDelay (1.5 / 48.0, 48000); // 1.5 samples
    EXPECT_EQ (line.intDelay, 1);
    EXPECT_NEAR (line.interpFrac, 0.5, 1e-12);
    const auto h = impulseResponse (line, 64);
    // Centred on 16.5: sample 16 - m mirrors sample 17 + m.
    for (int m = 0; m < 16; ++m)
        EXPECT_NEAR (h[(size_t) (16 - m)], h[(size_t) (17 + m)], 1e-12) << "m " << m;
    EXPECT_GT (h[16], 0.6);
    double sum = 0;
    for (double v : h)
        sum += v;
    EXPECT_NEAR (sum, 1.0, 1e-12);
}

TEST (DelayLine, FractionalDelaysAreFlatAndLandWhereAsked)
{
    // Magnitude within 0.1 dB up to 16 kHz and group delay at 1 kHz equal to the request.
    for (double frac : { 0.1, 0.25, 0.5, 0.9 })
    {
        DelayLine line;
        line.prepare (48000);
        const double samples = 10 + frac;
        line.setDelay (samples / 48.0, 48000);
        const auto h = impulseResponse (line, 64);
        for (double f : { 100.0, 1000.0, 8000.0, 16000.0 })
        {
            std::complex<double> H = 0;
            for (size_t n = 0; n < h.size(); ++n)
                H += h[n] * std::polar (1.0, -2.0 * 3.141592653589793 * f / 48000.0 * (double) n);
            EXPECT_NEAR (20 * std::log10 (std::abs (H)), 0.0, 0.1) << "fraction " << frac << " at " << f << " Hz";
        }
        double centre = 0, sum = 0;
        for (size_t n = 0; n < h.size(); ++n)
            centre += h[n] * (double) n, sum += h[n];
        EXPECT_NEAR (centre / sum, samples + 15, 0.02) << "fraction " << frac;
    }
}

TEST (DelayLine, FirstSamplesAfterPrepareAreSilent)
{
    DelayLine line;
    line.prepare (48000);
    line.setDelay (0, 48000);
    for (int n = 0; n < 15; ++n)
        EXPECT_LT (std::abs (line.process (0.9f - 0.1f * (float) n)), 1e-16) << n;
    EXPECT_NEAR (line.process (0.0f), 0.9, 1e-7);
}

TEST (DelayLine, TapsAreRebuiltOnlyWhenTheFractionMovesMoreThanATrillionth)
{
    DelayLine line;
    line.prepare (48000);
    const double base = (3 + 0.3) / 48.0;
    line.setDelay (base, 48000);
    const auto taps = line.interpTaps;
    const double frac = line.interpFrac;
    line.setDelay (base + 0.5e-12 / 48.0, 48000); // 0.5e-12 samples: kept
    EXPECT_EQ (line.interpFrac, frac);
    EXPECT_TRUE (line.interpTaps == taps);
    line.setDelay (base + 5e-12 / 48.0, 48000); // 5e-12 samples: rebuilt
    EXPECT_NE (line.interpFrac, frac);
}

TEST (DelayLine, UnpreparedLinePassesThrough)
{
    DelayLine line;
    line.setDelay (5, 48000);
    EXPECT_EQ (line.intDelay, 0);
    EXPECT_EQ (line.process (0.25f), 0.25);
}

TEST (DelayLine, WrapsAroundTheRingWithoutAGlitch)
{
    // A delayed sine through several ring wraps equals the same sine shifted.
    DelayLine line;
    line.prepare (8000); // 204-sample ring
    line.setDelay (5.0, 8000); // 40 samples
    std::vector<double> in, out;
    for (int n = 0; n < 2000; ++n)
    {
        const float x = (float) std::sin (0.05 * n);
        in.push_back (x);
        out.push_back (line.process (x));
    }
    for (int n = 100; n < 2000; ++n)
        ASSERT_NEAR (out[(size_t) n], in[(size_t) (n - 55)], 1e-6) << n;
}
} // namespace
