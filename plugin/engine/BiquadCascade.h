#pragma once
// Second-order sections designed after the RBJ cookbook, their response, and the smoothing rule.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "Settings.h"

namespace ostrel
{

// Exact comparison, meant as such: equal inputs give bit-identical coefficients and samples,
// so work whose inputs did not change can be skipped without changing a single bit.
inline bool isExactly (double a, double b) noexcept { return std::equal_to<double>{} (a, b); }

constexpr double kTwoPi = 6.283185307179586;

// Coefficients divided by a0 (a0 itself is 1 and not kept).
struct Coefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Low pass, high pass and band pass keep their shape at any gain.
inline bool typeIgnoresGain (int32_t type) noexcept
{
    return type == kLowPass || type == kHighPass || type == kBandPass;
}

// One section's design from frequency (Hz), gain (dB), Q and type at rate fs.
// The cascade, the headroom and the kernel designer all call this, so they agree exactly.
inline Coefficients designSection (double freqHz, double gainDb, double q, int32_t type, double fs) noexcept
{
    // The 1 Hz floor is tested on the frequency itself, before the Nyquist-side cap.
    const double f = freqHz < 1.0 ? 1.0 : std::min (freqHz, 0.49 * fs);
    const double w0 = (kTwoPi * f) / fs;
    const double c = std::cos (w0);
    const double sn = std::sin (w0);
    const double twoQ = q < 0.05 ? 0.1 : (q > 40.0 ? 80.0 : q + q);
    const double alpha = sn / twoQ;

    double b0, b1, b2, a0, a1, a2;
    switch (type)
    {
        case kLowShelf:
        case kHighShelf:
        {
            const double A = std::pow (10.0, gainDb / 40.0);
            const double S = 2.0 * std::sqrt (A) * alpha;
            if (type == kLowShelf)
            {
                b0 = A * ((A + 1.0) - (A - 1.0) * c + S);
                b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
                b2 = A * ((A + 1.0) - (A - 1.0) * c - S);
                a0 = (A + 1.0) + (A - 1.0) * c + S;
                a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
                a2 = (A + 1.0) + (A - 1.0) * c - S;
            }
            else
            {
                b0 = A * ((A + 1.0) + (A - 1.0) * c + S);
                b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
                b2 = A * ((A + 1.0) + (A - 1.0) * c - S);
                a0 = (A + 1.0) - (A - 1.0) * c + S;
                a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
                a2 = (A + 1.0) - (A - 1.0) * c - S;
            }
            break;
        }
        case kLowPass:
            b0 = (1.0 - c) / 2.0;
            b1 = 1.0 - c;
            b2 = (1.0 - c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case kHighPass:
            b0 = (1.0 + c) / 2.0;
            b1 = -(1.0 + c);
            b2 = (1.0 + c) / 2.0;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        case kBandPass: // constant 0 dB peak gain
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            a0 = 1.0 + alpha;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha;
            break;
        default: // peaking, and any unknown code
        {
            const double A = std::pow (10.0, gainDb / 40.0);
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * c;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * c;
            a2 = 1.0 - alpha / A;
            break;
        }
    }
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

// e^(-jw) and e^(-2jw) for one frequency; precomputable because they do not depend on the section.
struct UnitCirclePoint
{
    double c1 = 1.0, s1 = 0.0, c2 = 1.0, s2 = 0.0;

    static UnitCirclePoint at (double freqHz, double fs) noexcept
    {
        const double w = (freqHz * kTwoPi) / fs;
        return { std::cos (w), std::sin (w), std::cos (2.0 * w), std::sin (2.0 * w) };
    }
};

// |N|^2 / |D|^2 of a section at the point with e^(-jw) = c1 - j s1 and e^(-2jw) = c2 - j s2.
inline double powerRatio (const Coefficients& k, double c1, double s1, double c2, double s2) noexcept
{
    const double nr = (k.b0 + k.b1 * c1) + k.b2 * c2;
    const double ni = -(k.b1 * s1) - k.b2 * s2;
    const double dr = (1.0 + k.a1 * c1) + k.a2 * c2;
    const double di = -(k.a1 * s1) - k.a2 * s2;
    return (nr * nr + ni * ni) / (dr * dr + di * di);
}

// The section's response in dB at one point: 10 log10(|N|^2 / |D|^2).
inline double responseDb (const Coefficients& k, const UnitCirclePoint& z) noexcept
{
    return 10.0 * std::log10 (powerRatio (k, z.c1, z.s1, z.c2, z.s2));
}

// One Direct Form I biquad in double precision.
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    void setCoefficients (const Coefficients& k) noexcept
    {
        b0 = k.b0;
        b1 = k.b1;
        b2 = k.b2;
        a1 = k.a1;
        a2 = k.a2;
    }

    void clearState() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // Audio thread, per sample: one step of runSection below.
    double process (double x) noexcept;
};

// Runs one section over v[0 .. n-1] in place, sample after sample. The accumulation order is
// fixed so results are reproducible. wet below 1 blends the section's output with its input (a fading filter slot).
// Keeping the state in locals for a whole run lets the next sample's feed-forward part overlap
// the current feedback.
inline void runSection (Section& sec, double wet, double* v, int n) noexcept
{
    const double b0 = sec.b0, b1 = sec.b1, b2 = sec.b2, a1 = sec.a1, a2 = sec.a2;
    double x1 = sec.x1, x2 = sec.x2, y1 = sec.y1, y2 = sec.y2;
    for (int k = 0; k < n; ++k)
    {
        const double x = v[k];
        double y = b0 * x + b1 * x1;
        y += b2 * x2;
        y -= a1 * y1;
        y -= a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        v[k] = isExactly (wet, 1.0) ? y : x + (y - x) * wet;
    }
    sec.x1 = x1;
    sec.x2 = x2;
    sec.y1 = y1;
    sec.y2 = y2;
}

inline double Section::process (double x) noexcept
{
    runSection (*this, 1.0, &x, 1);
    return x;
}

// The same for two independent sections (one per speaker) side by side, both fully wet. The
// two speakers share one two-lane vector: each lane performs exactly the scalar operations of
// runSection in the same order, so the results are the same bits, at half the instructions.
inline void runSectionPair (Section& s0, double* v0, Section& s1, double* v1, int n) noexcept
{
    typedef double Lanes __attribute__ ((vector_size (16)));
    const Lanes b0 = { s0.b0, s1.b0 }, b1 = { s0.b1, s1.b1 }, b2 = { s0.b2, s1.b2 };
    const Lanes a1 = { s0.a1, s1.a1 }, a2 = { s0.a2, s1.a2 };
    Lanes x1 = { s0.x1, s1.x1 }, x2 = { s0.x2, s1.x2 }, y1 = { s0.y1, s1.y1 }, y2 = { s0.y2, s1.y2 };
    for (int k = 0; k < n; ++k)
    {
        const Lanes x = { v0[k], v1[k] };
        Lanes y = b0 * x + b1 * x1;
        y += b2 * x2;
        y -= a1 * y1;
        y -= a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        v0[k] = y[0];
        v1[k] = y[1];
    }
    s0.x1 = x1[0], s0.x2 = x2[0], s0.y1 = y1[0], s0.y2 = y2[0];
    s1.x1 = x1[1], s1.x2 = x2[1], s1.y1 = y1[1], s1.y2 = y2[1];
}

// Two consecutive sections (first, then second) of both speakers over their buffers, all fully
// wet. The second section runs one sample behind the first, so within a step their feedback
// chains are independent and overlap; every section still sees exactly the samples, in order,
// that the sample-by-sample cascade gives it, and computes them with the same operations.
inline void runTwoSectionPairs (Section& f0, Section& g0, double* v0, Section& f1, Section& g1, double* v1, int n) noexcept
{
    typedef double Lanes __attribute__ ((vector_size (16)));
    if (n <= 0)
        return;
    const Lanes fb0 = { f0.b0, f1.b0 }, fb1 = { f0.b1, f1.b1 }, fb2 = { f0.b2, f1.b2 };
    const Lanes fa1 = { f0.a1, f1.a1 }, fa2 = { f0.a2, f1.a2 };
    const Lanes gb0 = { g0.b0, g1.b0 }, gb1 = { g0.b1, g1.b1 }, gb2 = { g0.b2, g1.b2 };
    const Lanes ga1 = { g0.a1, g1.a1 }, ga2 = { g0.a2, g1.a2 };
    Lanes fx1 = { f0.x1, f1.x1 }, fx2 = { f0.x2, f1.x2 }, fy1 = { f0.y1, f1.y1 }, fy2 = { f0.y2, f1.y2 };
    Lanes gx1 = { g0.x1, g1.x1 }, gx2 = { g0.x2, g1.x2 }, gy1 = { g0.y1, g1.y1 }, gy2 = { g0.y2, g1.y2 };

    auto first = [&] (Lanes x) {
        Lanes y = fb0 * x + fb1 * fx1;
        y += fb2 * fx2;
        y -= fa1 * fy1;
        y -= fa2 * fy2;
        fx2 = fx1, fx1 = x, fy2 = fy1, fy1 = y;
        return y;
    };
    auto second = [&] (Lanes x) {
        Lanes y = gb0 * x + gb1 * gx1;
        y += gb2 * gx2;
        y -= ga1 * gy1;
        y -= ga2 * gy2;
        gx2 = gx1, gx1 = x, gy2 = gy1, gy1 = y;
        return y;
    };

    Lanes held = first (Lanes { v0[0], v1[0] });
    for (int k = 1; k < n; ++k)
    {
        const Lanes next = first (Lanes { v0[k], v1[k] });
        const Lanes out = second (held);
        v0[k - 1] = out[0];
        v1[k - 1] = out[1];
        held = next;
    }
    const Lanes out = second (held);
    v0[n - 1] = out[0];
    v1[n - 1] = out[1];

    f0.x1 = fx1[0], f0.x2 = fx2[0], f0.y1 = fy1[0], f0.y2 = fy2[0];
    f1.x1 = fx1[1], f1.x2 = fx2[1], f1.y1 = fy1[1], f1.y2 = fy2[1];
    g0.x1 = gx1[0], g0.x2 = gx2[0], g0.y1 = gy1[0], g0.y2 = gy2[0];
    g1.x1 = gx1[1], g1.x2 = gx2[1], g1.y1 = gy1[1], g1.y2 = gy2[1];
}

// Two consecutive sections (first, then second) of one speaker over its buffer, both fully wet:
// one two-lane vector holds the first section on sample k and the second on sample k - 1, so
// their feedback chains overlap. Each section computes exactly what runSection would.
inline void runTwoSectionsSkewed (Section& f, Section& g, double* v, int n) noexcept
{
    typedef double Lanes __attribute__ ((vector_size (16)));
    if (n <= 0)
        return;
    double held = f.process (v[0]);
    const Lanes b0 = { f.b0, g.b0 }, b1 = { f.b1, g.b1 }, b2 = { f.b2, g.b2 };
    const Lanes a1 = { f.a1, g.a1 }, a2 = { f.a2, g.a2 };
    Lanes x1 = { f.x1, g.x1 }, x2 = { f.x2, g.x2 }, y1 = { f.y1, g.y1 }, y2 = { f.y2, g.y2 };
    for (int k = 1; k < n; ++k)
    {
        const Lanes x = { v[k], held };
        Lanes y = b0 * x + b1 * x1;
        y += b2 * x2;
        y -= a1 * y1;
        y -= a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        v[k - 1] = y[1];
        held = y[0];
    }
    f.x1 = x1[0], f.x2 = x2[0], f.y1 = y1[0], f.y2 = y2[0];
    g.x1 = x1[1], g.x2 = x2[1], g.y1 = y1[1], g.y2 = y2[1];
    v[n - 1] = g.process (held);
}

// Per-block one-pole coefficient: a 30 ms time constant per block of the maximum size.
inline double smoothingCoefficient (int maxBlockSize, double fs) noexcept
{
    const double s = 1.0 - std::exp (-(static_cast<double> (maxBlockSize) / fs) / 0.03);
    return s < 0.005 ? 0.005 : s;
}

// One smoothing step of v towards t.
inline double smoothTowards (double v, double t, double s) noexcept
{
    return (t - v) * s + v;
}
} // namespace ostrel
