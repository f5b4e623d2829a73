#pragma once
// Second-order sections designed after the RBJ cookbook, their response, and the smoothing rule.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Settings.h"

namespace ostrel
{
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

    // Audio thread, per sample. The accumulation order is fixed so results are reproducible.
    double process (double x) noexcept
    {
        double y = b0 * x + b1 * x1;
        y += b2 * x2;
        y -= a1 * y1;
        y -= a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Runs one section over v[0 .. n-1] in place, sample after sample, exactly as Section::process
// would. wet below 1 blends the section's output with its input (a fading filter slot).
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
        v[k] = wet == 1.0 ? y : x + (y - x) * wet;
    }
    sec.x1 = x1;
    sec.x2 = x2;
    sec.y1 = y1;
    sec.y2 = y2;
}

// The same for two independent sections (one per speaker) side by side, so that the two
// feedback chains overlap. Both must run fully wet.
inline void runSectionPair (Section& s0, double* v0, Section& s1, double* v1, int n) noexcept
{
    const double p0 = s0.b0, p1 = s0.b1, p2 = s0.b2, pa1 = s0.a1, pa2 = s0.a2;
    const double q0 = s1.b0, q1 = s1.b1, q2 = s1.b2, qa1 = s1.a1, qa2 = s1.a2;
    double px1 = s0.x1, px2 = s0.x2, py1 = s0.y1, py2 = s0.y2;
    double qx1 = s1.x1, qx2 = s1.x2, qy1 = s1.y1, qy2 = s1.y2;
    for (int k = 0; k < n; ++k)
    {
        const double x = v0[k];
        double y = p0 * x + p1 * px1;
        y += p2 * px2;
        y -= pa1 * py1;
        y -= pa2 * py2;
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = y;
        v0[k] = y;

        const double u = v1[k];
        double z = q0 * u + q1 * qx1;
        z += q2 * qx2;
        z -= qa1 * qy1;
        z -= qa2 * qy2;
        qx2 = qx1;
        qx1 = u;
        qy2 = qy1;
        qy1 = z;
        v1[k] = z;
    }
    s0.x1 = px1, s0.x2 = px2, s0.y1 = py1, s0.y2 = py2;
    s1.x1 = qx1, s1.x2 = qx2, s1.y1 = qy1, s1.y2 = qy2;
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
