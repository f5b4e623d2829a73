#pragma once
// The complete correction settings value and its one clamp rule.

#include <array>
#include <cmath>
#include <cstdint>

namespace ostrel
{
constexpr int kMaxBands = 24;

// Band shape codes, as carried in Band::type.
enum BandTypeCode : int32_t
{
    kPeaking = 0,
    kLowShelf = 1,
    kHighShelf = 2,
    kLowPass = 3,
    kHighPass = 4,
    kBandPass = 5,
    kNumBandTypes = 6
};

enum PhaseModeCode : int32_t
{
    kMinimumPhase = 0,
    kLinearPhase = 1
};

enum FirQualityCode : int32_t
{
    kFirLow = 0,
    kFirMedium = 1,
    kFirHigh = 2
};

struct Band
{
    double freqHz = 1000.0;
    double gainDb = 0.0;
    double q = 1.0;
    int32_t type = kPeaking;
    bool appliesLeft = true;
    bool appliesRight = true;
};

// A plain fixed-size value: copied whole through every exchange, never holds a pointer.
struct Settings
{
    std::array<Band, kMaxBands> bands {};
    int32_t numBands = 0;
    double correctionPct = 100.0;
    double delayLeftMs = 0.0;
    double delayRightMs = 0.0;
    double outputDb = 0.0;
    bool safeHeadroom = true;
    bool bypass = false;
    int32_t phaseMode = kMinimumPhase;
    int32_t firQuality = kFirMedium;
};

namespace detail
{
    // A value that is not finite takes the fallback; a finite one is held inside [lo, hi].
    inline double finiteClamped (double v, double lo, double hi, double fallback) noexcept
    {
        if (! std::isfinite (v))
            return fallback;
        if (v < lo)
            return lo;
        if (v > hi)
            return hi;
        return v;
    }
} // namespace detail

// The system's one clamp rule. Never rejects: repairs in place, allocates nothing.
// Records at numBands and above are carried along untouched (no reader looks at them).
inline void sanitizeSettings (Settings& s) noexcept
{
    if (s.numBands < 0)
        s.numBands = 0;
    if (s.numBands > kMaxBands)
        s.numBands = kMaxBands;

    s.correctionPct = detail::finiteClamped (s.correctionPct, 0.0, 100.0, 65.0);
    s.delayLeftMs = detail::finiteClamped (s.delayLeftMs, 0.0, 20.0, 0.0);
    s.delayRightMs = detail::finiteClamped (s.delayRightMs, 0.0, 20.0, 0.0);
    s.outputDb = detail::finiteClamped (s.outputDb, -24.0, 12.0, 0.0);

    for (int i = 0; i < s.numBands; ++i)
    {
        Band& b = s.bands[(size_t) i];
        b.freqHz = detail::finiteClamped (b.freqHz, 10.0, 24000.0, 1000.0);
        b.gainDb = detail::finiteClamped (b.gainDb, -30.0, 12.0, 0.0);
        b.q = detail::finiteClamped (b.q, 0.1, 24.0, 1.0);
        // Compared unsigned so that every negative code is out of range too.
        if (static_cast<uint32_t> (b.type) >= static_cast<uint32_t> (kNumBandTypes))
            b.type = kPeaking;
    }

    if (static_cast<uint32_t> (s.phaseMode) > 1u)
        s.phaseMode = kMinimumPhase;
    if (static_cast<uint32_t> (s.firQuality) > 2u)
        s.firQuality = kFirMedium;
}
} // namespace ostrel
