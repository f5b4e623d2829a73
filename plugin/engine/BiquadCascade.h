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

// One double per lane: a plain double for one lane, a vector register for two.
template <int N>
struct LaneVector;

template <>
struct LaneVector<1>
{
    using Type = double;
    static Type load (const double* p) noexcept { return p[0]; }
    static double lane (Type v, int) noexcept { return v; }
};

template <>
struct LaneVector<2>
{
    typedef double Type __attribute__ ((vector_size (16)));
    static Type load (const double* p) noexcept { return Type { p[0], p[1] }; }
    static double lane (Type v, int i) noexcept { return v[i]; }
};

// N independent sections, one per lane, stepped together. The coefficients and the state are
// copied into locals for a whole run and written back by save(), so the next sample's
// feed-forward part can overlap the current feedback. Every lane performs exactly the scalar
// operations of one section in the same order, so a section gives the same bits whatever lane
// width runs it.
template <int N>
class SectionLanes
{
public:
    using V = typename LaneVector<N>::Type;

    template <typename... S>
    explicit SectionLanes (S&... s) noexcept : sections { &s... }
    {
        static_assert (sizeof...(S) == N, "one section per lane");
    }

    // Audio thread: one Direct Form I step on every lane. The accumulation order is fixed so
    // results are reproducible.
    V step (V x) noexcept
    {
        V y = b0 * x + b1 * x1;
        y += b2 * x2;
        y -= a1 * y1;
        y -= a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    // Audio thread: hands each lane's state back to its section.
    void save() const noexcept
    {
        for (int i = 0; i < N; ++i)
        {
            sections[i]->x1 = LaneVector<N>::lane (x1, i);
            sections[i]->x2 = LaneVector<N>::lane (x2, i);
            sections[i]->y1 = LaneVector<N>::lane (y1, i);
            sections[i]->y2 = LaneVector<N>::lane (y2, i);
        }
    }

private:
    template <double Section::*member>
    V gather() const noexcept
    {
        double v[N];
        for (int i = 0; i < N; ++i)
            v[i] = sections[i]->*member;
        return LaneVector<N>::load (v);
    }

    // Declared before the lanes, which are gathered from it.
    Section* const sections[N];
    const V b0 = gather<&Section::b0>(), b1 = gather<&Section::b1>(), b2 = gather<&Section::b2>();
    const V a1 = gather<&Section::a1>(), a2 = gather<&Section::a2>();
    V x1 = gather<&Section::x1>(), x2 = gather<&Section::x2>(), y1 = gather<&Section::y1>(), y2 = gather<&Section::y2>();
};

// Runs one section over v[0 .. n-1] in place, sample after sample. wet below 1 blends the
// section's output with its input (a fading filter slot).
inline void runSection (Section& sec, double wet, double* v, int n) noexcept
{
    SectionLanes<1> s (sec);
    for (int k = 0; k < n; ++k)
    {
        const double x = v[k];
        const double y = s.step (x);
        v[k] = isExactly (wet, 1.0) ? y : x + (y - x) * wet;
    }
    s.save();
}

inline double Section::process (double x) noexcept
{
    runSection (*this, 1.0, &x, 1);
    return x;
}

// The same for two independent sections (one per speaker) side by side, both fully wet: the two
// speakers share one two-lane vector, the same bits at half the instructions.
inline void runSectionPair (Section& s0, double* v0, Section& s1, double* v1, int n) noexcept
{
    using V = SectionLanes<2>::V;
    SectionLanes<2> s (s0, s1);
    for (int k = 0; k < n; ++k)
    {
        const V y = s.step (V { v0[k], v1[k] });
        v0[k] = y[0];
        v1[k] = y[1];
    }
    s.save();
}

// Two consecutive sections (first, then second) of both speakers over their buffers, all fully
// wet. The second section runs one sample behind the first, so within a step their feedback
// chains are independent and overlap; every section still sees exactly the samples, in order,
// that the sample-by-sample cascade gives it, and computes them with the same operations.
inline void runTwoSectionPairs (Section& f0, Section& g0, double* v0, Section& f1, Section& g1, double* v1, int n) noexcept
{
    using V = SectionLanes<2>::V;
    if (n <= 0)
        return;
    SectionLanes<2> first (f0, f1), second (g0, g1);
    V held = first.step (V { v0[0], v1[0] });
    for (int k = 1; k < n; ++k)
    {
        const V next = first.step (V { v0[k], v1[k] });
        const V out = second.step (held);
        v0[k - 1] = out[0];
        v1[k - 1] = out[1];
        held = next;
    }
    const V out = second.step (held);
    v0[n - 1] = out[0];
    v1[n - 1] = out[1];
    first.save();
    second.save();
}

// Two consecutive sections (first, then second) of one speaker over its buffer, both fully wet:
// one two-lane vector holds the first section on sample k and the second on sample k - 1, so
// their feedback chains overlap. Each section computes exactly what runSection would.
inline void runTwoSectionsSkewed (Section& f, Section& g, double* v, int n) noexcept
{
    using V = SectionLanes<2>::V;
    if (n <= 0)
        return;
    double held = f.process (v[0]);
    SectionLanes<2> both (f, g);
    for (int k = 1; k < n; ++k)
    {
        const V y = both.step (V { v[k], held });
        v[k - 1] = y[1];
        held = y[0];
    }
    both.save();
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
