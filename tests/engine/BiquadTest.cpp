// Section design after the RBJ cookbook, the section step, and the smoothing rule.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "OstrelDsp.h"

namespace
{
using ostrel::Coefficients;
using ostrel::designSection;

// Checks the engine's biquad design, section step, smoothing rule and buffer runners against
// references built inside the tests: an independently written cookbook table, the value each shape
// must have at its defining frequency, a few fixed coefficient sets, complex evaluation of the
// transfer function, and plain sample-by-sample loops. The design tests feed coefficients from
// designSection into magnitudeDb or a Section. The runner test compares every buffer runner with
// the per-sample step using exact equality, with no tolerance.
constexpr double kPi = 3.14159265358979323846;

// The cookbook written out independently (with its own a0 normalisation through complex
// evaluation of the raw polynomials), to catch a transposed sign or term in the engine's table.
struct Raw
{
    double b0, b1, b2, a0, a1, a2;
};

// Returns raw, unnormalised terms with A = 10^(g/40), so A squared is the linear gain; cases 1 to
// 5 follow the BandTypeCode numbering and the default branch covers code 0 (peaking) and any other
// code.
Raw cookbook (int type, double f0, double gainDb, double q, double fs)
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * f0 / fs;
    const double cw = std::cos (w0), alpha = std::sin (w0) / (2.0 * q);
    const double rootA = std::sqrt (A);
    switch (type)
    {
        case 1: return { A * ((A + 1) - (A - 1) * cw + 2 * rootA * alpha), 2 * A * ((A - 1) - (A + 1) * cw),
                         A * ((A + 1) - (A - 1) * cw - 2 * rootA * alpha), (A + 1) + (A - 1) * cw + 2 * rootA * alpha,
                         -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - 2 * rootA * alpha };
        case 2: return { A * ((A + 1) + (A - 1) * cw + 2 * rootA * alpha), -2 * A * ((A - 1) + (A + 1) * cw),
                         A * ((A + 1) + (A - 1) * cw - 2 * rootA * alpha), (A + 1) - (A - 1) * cw + 2 * rootA * alpha,
                         2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - 2 * rootA * alpha };
        case 3: return { (1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case 4: return { (1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha };
        case 5: return { alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha };
        default: return { 1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A };
    }
}

// The Coefficients are already divided by a0, so the denominator's leading term is 1; H is
// evaluated at z^-1 = e^(-j 2 pi f / fs).
double magnitudeDb (const Coefficients& k, double f, double fs)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * f / fs);
    const std::complex<double> num = k.b0 + k.b1 * z1 + k.b2 * z1 * z1;
    const std::complex<double> den = 1.0 + k.a1 * z1 + k.a2 * z1 * z1;
    return 20.0 * std::log10 (std::abs (num / den));
}

// Covers 6 types by 3 rates by 4 frequencies by 4 gains by 4 Q values, 1152 designs. Every
// frequency stays below 0.49 fs even at 44.1 kHz (21609 Hz) and every Q lies inside [0.05, 40], so
// the engine's clamps never act here. The tolerance is relative, plus an absolute 1e-12 for
// coefficients near zero, such as the band pass b1.
TEST (BiquadDesign, MatchesTheCookbookForAllSixTypes)
{
    const double rates[] = { 44100, 48000, 96000 };
    const double freqs[] = { 31.5, 1000, 8000, 18000 };
    const double gains[] = { -12, -0.5, 3, 12 };
    const double qs[] = { 0.1, 0.707, 4, 24 };
    for (int type = 0; type < 6; ++type)
        for (double fs : rates)
            for (double f : freqs)
                for (double g : gains)
                    for (double q : qs)
                    {
                        const Raw r = cookbook (type, f, g, q, fs);
                        const Coefficients k = designSection (f, g, q, type, fs);
                        const double expected[] = { r.b0 / r.a0, r.b1 / r.a0, r.b2 / r.a0, r.a1 / r.a0, r.a2 / r.a0 };
                        const double actual[] = { k.b0, k.b1, k.b2, k.a1, k.a2 };
                        for (int j = 0; j < 5; ++j)
                            EXPECT_NEAR (actual[j], expected[j], 1e-12 * (1 + std::abs (expected[j])))
                                << "type " << type << " fs " << fs << " f " << f << " g " << g << " q " << q << " coef " << j;
                    }
}

TEST (BiquadDesign, ResponsesHaveTheirDefiningValues)
{
    // What each shape must do at its defining frequency, from the filter's definition rather
    // than its formulas: bell at f0 = gain; shelves at DC / Nyquist = gain; low/high pass at f0
    // = Q; band pass peak = 0 dB whatever the Q and gain.
    struct Case
    {
        int type;
        double f0, g, q, atHz, expectedDb;
    };
    const double fs = 48000;
    // A shelf read at 0 Hz or at 24000 Hz (fs / 2) shows its full gain. Low and high pass ignore
    // the gain and give Q at f0, so Q 2 gives 20 log10(2), about 6.02 dB. Band pass peaks at 0 dB
    // even with a gain of -20.
    const Case cases[] = {
        { 0, 1000, 6, 1, 1000, 6 },          { 0, 250, -9.5, 4, 250, -9.5 },
        { 1, 200, 6, 0.707, 0.0, 6 },        { 1, 200, -4, 0.707, 0.0, -4 },
        { 2, 5000, 6, 0.707, 24000, 6 },     { 2, 5000, -3, 0.707, 24000, -3 },
        { 3, 1000, 0, 2, 1000, 20 * std::log10 (2.0) }, { 3, 1000, 12, 0.5, 1000, 20 * std::log10 (0.5) },
        { 4, 1000, 0, 2, 1000, 20 * std::log10 (2.0) }, { 4, 3000, -8, 0.707, 3000, 20 * std::log10 (0.707) },
        { 5, 1000, 0, 3, 1000, 0 },          { 5, 1000, -20, 0.3, 1000, 0 },
    };
    for (const auto& c : cases)
    {
        const double got = magnitudeDb (designSection (c.f0, c.g, c.q, c.type, fs), c.atHz, fs);
        EXPECT_NEAR (got, c.expectedDb, 1e-9) << "type " << c.type << " f0 " << c.f0 << " g " << c.g << " q " << c.q;
    }
}

TEST (BiquadDesign, PeakingExampleValues)
{
    // Expected to six decimals; b1 and a1 are the same value because the peaking formula gives
    // both numerator and denominator the same -2 cos w0 term before division by a0.
    const Coefficients k = designSection (1000, 6, 1, 0, 48000);
    EXPECT_NEAR (k.b0, 1.043953, 5e-7);
    EXPECT_NEAR (k.b1, -1.895321, 5e-7);
    EXPECT_NEAR (k.b2, 0.867722, 5e-7);
    EXPECT_NEAR (k.a1, -1.895321, 5e-7);
    EXPECT_NEAR (k.a2, 0.911675, 5e-7);
    EXPECT_NEAR (magnitudeDb (k, 1000, 48000), 6.0, 1e-9);
}

bool sameCoefficients (const Coefficients& a, const Coefficients& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}

TEST (BiquadDesign, FrequencyAndQLimits)
{
    struct Case
    {
        double f, q, fs, designedF, designedQ;
    };
    // Each row must give exactly the same coefficients as its designed row: 0.49 times 44100 is
    // 21609 and 0.49 times 48000 is 23520; anything below 1 Hz designs at 1 Hz; Q is held in
    // [0.05, 40].
    const Case cases[] = {
        { 24000, 1, 44100, 21609, 1 },   // capped at 0.49 fs
        { 30000, 1, 48000, 23520, 1 },
        { 0, 1, 48000, 1, 1 },           // the state before any settings: 1 Hz
        { 0.5, 1, 48000, 1, 1 },
        { 1000, 0, 48000, 1000, 0.05 },  // Q floor
        { 1000, 0.01, 48000, 1000, 0.05 },
        { 1000, 24, 48000, 1000, 24 },   // 24 stays
        { 1000, 100, 48000, 1000, 40 },  // Q cap
    };
    for (int type = 0; type < 6; ++type)
        for (const auto& c : cases)
            EXPECT_TRUE (sameCoefficients (designSection (c.f, 4, c.q, type, c.fs), designSection (c.designedF, 4, c.designedQ, type, c.fs)))
                << "type " << type << " f " << c.f << " q " << c.q << " fs " << c.fs;
}

// A sine plus a unit impulse at n = 0 excites all frequencies; for an identity section the output
// equals the input, so the largest error stays near zero.
double maxDeviationFromInput (const Coefficients& k)
{
    ostrel::Section sec;
    sec.setCoefficients (k);
    double maxErr = 0;
    for (int n = 0; n < 512; ++n)
    {
        const double x = std::sin (0.37 * n) + (n == 0 ? 1.0 : 0.0);
        maxErr = std::max (maxErr, std::abs (sec.process (x) - x));
    }
    return maxErr;
}

// For shapes 0 to 2, a gain of 0 dB makes A = 1, and the numerator then equals the denominator.
// The frequencies 0 Hz and 23000 Hz and the Q value 0 also test designs that the engine clamps.
TEST (BiquadDesign, ZeroGainIsIdentityOnlyForGainShapes)
{
    for (int type = 0; type < 3; ++type)
        for (double f : { 0.0, 20.0, 1000.0, 23000.0 })
            for (double q : { 0.0, 0.3, 24.0 })
                EXPECT_LT (maxDeviationFromInput (designSection (f, 0, q, type, 48000)), 1e-12)
                    << "type " << type << " f " << f << " q " << q;
    for (int type = 3; type < 6; ++type)
        for (double q : { 0.0, 0.3, 24.0 })
            EXPECT_GT (maxDeviationFromInput (designSection (1000, 0, q, type, 48000)), 1e-2)
                << "type " << type << " q " << q << " must still filter at 0 dB";
    // The gain never changes a low pass, high pass or band pass.
    for (int type = 3; type < 6; ++type)
        EXPECT_TRUE (sameCoefficients (designSection (700, -12, 2, type, 48000), designSection (700, 12, 2, type, 48000)));
}

// After 20000 samples the transient has died away, so yc + j ys equals H e^(jwn); multiplying by
// e^(-jw kSettle) removes the input phase at the last sample and leaves H.
TEST (BiquadSection, SteadyStateFollowsTheTransferFunction)
{
    // Driven by cos(wn) and by sin(wn), a settled section gives the real and imaginary parts of
    // H(e^jw) e^jwn, where H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) is evaluated
    // here with complex arithmetic, independently of the section's own recursion.
    const struct
    {
        const char* what;
        Coefficients k;
    } cases[] = {
        { "hand-made", { 0.5, -0.25, 0.125, -0.3, 0.2 } },
        { "peak +9 dB at 1 kHz", designSection (1000, 9, 1.5, ostrel::kPeaking, 48000) },
        { "low pass at 300 Hz", designSection (300, 0, 0.7, ostrel::kLowPass, 48000) },
        { "high shelf -6 dB at 4 kHz", designSection (4000, -6, 0.7, ostrel::kHighShelf, 48000) },
    };
    constexpr int kSettle = 20000;
    for (const auto& c : cases)
        for (double f : { 40.0, 300.0, 1000.0, 6000.0, 19000.0 })
        {
            const double w = 2.0 * M_PI * f / 48000.0;
            const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
            const std::complex<double> h = (c.k.b0 + c.k.b1 * z1 + c.k.b2 * z2) / (1.0 + c.k.a1 * z1 + c.k.a2 * z2);

            ostrel::Section onCos, onSin;
            onCos.setCoefficients (c.k);
            onSin.setCoefficients (c.k);
            double yc = 0, ys = 0;
            for (int n = 0; n <= kSettle; ++n)
            {
                yc = onCos.process (std::cos (w * n));
                ys = onSin.process (std::sin (w * n));
            }
            const std::complex<double> measured = std::complex<double> (yc, ys) * std::polar (1.0, -w * kSettle);
            EXPECT_NEAR (measured.real(), h.real(), 1e-9) << c.what << " at " << f << " Hz";
            EXPECT_NEAR (measured.imag(), h.imag(), 1e-9) << c.what << " at " << f << " Hz";
        }
}

// Both block 1 at 48 kHz and block 16 at 192 kHz expect 0.005, the floor value.
TEST (Smoothing, CoefficientTable)
{
    struct Case
    {
        double fs;
        int block;
        double expected;
    };
    const Case cases[] = {
        { 48000, 512, 0.299216 }, { 44100, 512, 0.320908 }, { 48000, 64, 0.043471 },
        { 96000, 512, 0.162872 }, { 48000, 1, 0.005 },      { 192000, 16, 0.005 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (ostrel::smoothingCoefficient (c.block, c.fs), c.expected, 5e-7) << c.fs << " Hz, block " << c.block;
    EXPECT_EQ (ostrel::smoothingCoefficient (1, 48000), 0.005) << "clamped, not 0.000694";
}

// The expected values agree with v + s (target - v): the first step gives 0.299216 times 6 =
// 1.795296. After 2000 steps at 0.005, the remaining gap is about 0.995^2000, roughly e^-10, times
// 2.06, well inside 1e-3.
TEST (Smoothing, StepsTowardsTheTarget)
{
    const double s = ostrel::smoothingCoefficient (512, 48000);
    const double expected[] = { 1.795296, 3.053411, 3.935077 };
    double v = 0;
    for (int i = 0; i < 3; ++i)
    {
        v = ostrel::smoothTowards (v, 6.0, s);
        EXPECT_NEAR (v, expected[i], 5e-7) << "call " << i + 1;
    }
    for (int i = 0; i < 2000; ++i)
        v = ostrel::smoothTowards (v, 6.0, 0.005);
    EXPECT_NEAR (v, 6.0, 1e-3);
}
} // namespace

namespace
{
// The buffer runners reorder work across sections and speakers; each section must still produce
// exactly what the sample-by-sample step gives.
TEST (BiquadRunners, MatchTheSampleBySampleStepBitForBit)
{
    // A fixed seed makes any failing size and any failing section reproducible.
    std::mt19937 rng (17);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    auto randomSection = [&] {
        ostrel::Section s;
        // The frequency runs from 30 Hz to about 30 kHz, so some designs are clamped. The type
        // expression gives 0 to 5 and then, modulo 3, only the gain shapes 0 to 2. Random start
        // state makes every runner carry the state it is given.
        s.setCoefficients (designSection (30 + 15000 * (u (rng) + 1), 12 * u (rng), 0.3 + 4 * (u (rng) + 1), (int) (3 * (u (rng) + 1)) % 3, 48000));
        s.x1 = u (rng), s.x2 = u (rng), s.y1 = u (rng), s.y2 = u (rng);
        return s;
    };
    auto sameState = [] (const ostrel::Section& a, const ostrel::Section& b) {
        return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2;
    };
    // The sizes include an empty buffer, odd lengths, and lengths just below and at 128, so both
    // the full-run paths and the tail paths of the runners are checked.
    for (int n : { 0, 1, 2, 3, 64, 127, 128 })
    {
        std::vector<double> in0 ((size_t) n), in1 ((size_t) n);
        for (int k = 0; k < n; ++k)
            in0[(size_t) k] = u (rng), in1[(size_t) k] = u (rng);
        ostrel::Section f0 = randomSection(), g0 = randomSection(), f1 = randomSection(), g1 = randomSection();

        // Expected: each section over the whole buffer, one sample at a time.
        ostrel::Section ef0 = f0, eg0 = g0, ef1 = f1, eg1 = g1;
        std::vector<double> one0 = in0, one1 = in1, two0 = in0, two1 = in1, wet = in0;
        for (int k = 0; k < n; ++k)
        {
            one0[(size_t) k] = ef0.process (in0[(size_t) k]);
            one1[(size_t) k] = ef1.process (in1[(size_t) k]);
            two0[(size_t) k] = eg0.process (one0[(size_t) k]);
            two1[(size_t) k] = eg1.process (one1[(size_t) k]);
        }
        {
            ostrel::Section w = f0;
            for (int k = 0; k < n; ++k)
            {
                const double x = in0[(size_t) k];
                // Partial mix: the dry sample plus 0.375 of the difference made by the section.
                // Only the output is checked for this case, not the state.
                wet[(size_t) k] = x + (w.process (x) - x) * 0.375;
            }
        }

        {
            ostrel::Section a = f0;
            std::vector<double> v = in0;
            ostrel::runSection (a, 1.0, v.data(), n);
            // Vector == and sameState use exact equality, so any reordering of the arithmetic in a
            // runner fails here.
            EXPECT_TRUE (v == one0 && sameState (a, ef0)) << "runSection, n " << n;
        }
        {
            ostrel::Section a = f0;
            std::vector<double> v = in0;
            ostrel::runSection (a, 0.375, v.data(), n);
            EXPECT_TRUE (v == wet) << "runSection part wet, n " << n;
        }
        {
            ostrel::Section a = f0, b = f1;
            std::vector<double> v = in0, w = in1;
            ostrel::runSectionPair (a, v.data(), b, w.data(), n);
            EXPECT_TRUE (v == one0 && w == one1 && sameState (a, ef0) && sameState (b, ef1)) << "runSectionPair, n " << n;
        }
        {
            ostrel::Section a = f0, b = g0;
            std::vector<double> v = in0;
            // Two sections in series on one buffer: the reference two0 is g0 applied to the output
            // of f0.
            ostrel::runTwoSectionsSkewed (a, b, v.data(), n);
            EXPECT_TRUE (v == two0 && sameState (a, ef0) && sameState (b, eg0)) << "runTwoSectionsSkewed, n " << n;
        }
        {
            ostrel::Section a = f0, b = g0, c = f1, d = g1;
            std::vector<double> v = in0, w = in1;
            // The series case on two channels at once; all four sections must end in the same
            // state as the per-sample reference.
            ostrel::runTwoSectionPairs (a, b, v.data(), c, d, w.data(), n);
            EXPECT_TRUE (v == two0 && w == two1 && sameState (a, ef0) && sameState (b, eg0) && sameState (c, ef1) && sameState (d, eg1))
                << "runTwoSectionPairs, n " << n;
        }
    }
}
} // namespace
