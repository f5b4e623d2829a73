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

// The section's response in dB at one point: 10 log10(|N|^2 / |D|^2).
inline double responseDb (const Coefficients& k, const UnitCirclePoint& z) noexcept
{
    const double nr = (k.b0 + k.b1 * z.c1) + k.b2 * z.c2;
    const double ni = -(k.b1 * z.s1) - k.b2 * z.s2;
    const double dr = (1.0 + k.a1 * z.c1) + k.a2 * z.c2;
    const double di = -(k.a1 * z.s1) - k.a2 * z.s2;
    return 10.0 * std::log10 ((nr * nr + ni * ni) / (dr * dr + di * di));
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
