#pragma once
// Linear-phase kernel design: the FIR length rule, the cascade magnitude the kernel follows,
// and the zero-phase spectrum -> centred, Tukey-windowed impulse response.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "BiquadCascade.h"
#include "Fft.h"
#include "Settings.h"

namespace ostrel
{
constexpr int kMaxKernelLength = 65536;

// FIR length in taps for a resolution code at rate fs: the tier's 48 kHz length scaled with the
// rate, never below that length nor above 65536, truncated and then rounded up to whole 1024-tap
// partitions.
inline int lengthFor (int firQuality, double fs) noexcept
{
    const double base = firQuality == kFirLow ? 4096.0 : (firQuality == kFirHigh ? 65536.0 : 16384.0);
    double n = fs * base / 48000.0;
    if (n < base)
        n = base;
    else
        n = std::min (n, static_cast<double> (kMaxKernelLength));
    const int truncated = static_cast<int> (n);
    return ((truncated + 1023) / 1024) * 1024;
}

// A band's gain scaled by the correction amount and rounded to 0.01 dB, halves upwards.
inline double scaledBandGainDb (double gainDb, double amount) noexcept
{
    return std::floor (((gainDb * amount) * 100.0) + 0.5) / 100.0;
}

// Below this scaled gain a band is left out of the correction entirely.
constexpr double kActiveGainDb = 0.05;

// Whether slot i of s takes part on a channel (0 left, 1 right); g receives its scaled gain.
inline bool bandActiveOn (const Settings& s, int i, int channel, double& g) noexcept
{
    if (i >= s.numBands || s.bypass)
        return false;
    const Band& b = s.bands[(size_t) i];
    g = scaledBandGainDb (b.gainDb, s.correctionPct / 100.0);
    const bool applies = channel == 0 ? b.appliesLeft : b.appliesRight;
    return applies && std::abs (g) >= kActiveGainDb;
}

// Linear magnitude at f of the cascade that s describes for one channel, evaluated the plain
// way: every counting band designed and evaluated at this one frequency.
inline double targetMagnitudeAt (const Settings& s, int channel, double f, double fs) noexcept
{
    double sum = 0.0;
    const UnitCirclePoint z = UnitCirclePoint::at (f, fs);
    for (int i = 0; i < kMaxBands; ++i)
    {
        double g = 0.0;
        if (! bandActiveOn (s, i, channel, g))
            continue;
        const Band& b = s.bands[(size_t) i];
        sum += responseDb (designSection (b.freqHz, g, b.q, b.type, fs), z);
    }
    return std::pow (10.0, sum / 20.0);
}

// The design transform size: the smallest power of two from 4 up that is at least 4 L.
inline int designSizeFor (int length) noexcept
{
    int n = 4;
    while (n < 4 * length)
        n *= 2;
    return n;
}

// The bands of one settings value as the kernel sees them: each counting band designed once,
// with the channels it counts on. Sampling through the plan forms each bin's unit-circle point
// once for both channels and still adds the bands in slot order per channel, so every value
// equals targetMagnitudeAt bit for bit.
struct MagnitudePlan
{
    Coefficients coef[kMaxBands];
    bool on0[kMaxBands] {};
    bool on1[kMaxBands] {};
    int used[kMaxBands] {};
    int numUsed = 0;
    bool sameOnBoth = true; // both channels have the same bands, so the same magnitude
    double fs = 48000.0;
    int designSize = 4;

    MagnitudePlan (const Settings& s, double sampleRate, int size) noexcept : fs (sampleRate), designSize (size)
    {
        for (int i = 0; i < kMaxBands; ++i)
        {
            double g0 = 0.0, g1 = 0.0;
            on0[i] = bandActiveOn (s, i, 0, g0);
            on1[i] = bandActiveOn (s, i, 1, g1);
            sameOnBoth = sameOnBoth && on0[i] == on1[i];
            if (on0[i] || on1[i])
            {
                const Band& b = s.bands[(size_t) i];
                coef[i] = designSection (b.freqHz, on0[i] ? g0 : g1, b.q, b.type, fs);
                used[numUsed++] = i;
            }
        }
    }

    // Bins k in [begin, end) at frequency (k fs) / N into mag0[k] and, unless sameOnBoth, mag1[k].
    // Returns false, leaving the range partly written, once abort is raised.
    bool sample (int begin, int end, double* mag0, double* mag1, const std::atomic<bool>* abort) const noexcept
    {
        // Bins are taken a run at a time so that each band's power ratios over the run vectorise;
        // the logarithms follow in a second pass, added per bin in slot order, the order the plain
        // per-frequency evaluation adds them in, so the sum is the same to the bit.
        constexpr int kRun = 256;
        double c1[kRun], s1[kRun], c2[kRun], s2[kRun], ratio[kRun], sum0[kRun], sum1[kRun];
        for (int first = begin; first < end; first += kRun)
        {
            if (abort != nullptr && abort->load (std::memory_order_relaxed))
                return false;
            const int m = std::min (kRun, end - first);
            for (int j = 0; j < m; ++j)
            {
                const double f = (static_cast<double> (first + j) * fs) / designSize;
                const UnitCirclePoint z = UnitCirclePoint::at (f, fs);
                c1[j] = z.c1;
                s1[j] = z.s1;
                c2[j] = z.c2;
                s2[j] = z.s2;
                sum0[j] = 0.0;
                sum1[j] = 0.0;
            }
            for (int u = 0; u < numUsed; ++u)
            {
                const int i = used[u];
                const Coefficients& k = coef[i];
                for (int j = 0; j < m; ++j)
                    ratio[j] = powerRatio (k, c1[j], s1[j], c2[j], s2[j]);
                for (int j = 0; j < m; ++j)
                {
                    const double r = 10.0 * std::log10 (ratio[j]);
                    if (on0[i])
                        sum0[j] += r;
                    if (on1[i])
                        sum1[j] += r;
                }
            }
            for (int j = 0; j < m; ++j)
            {
                mag0[first + j] = std::pow (10.0, sum0[j] / 20.0);
                if (! sameOnBoth)
                    mag1[first + j] = std::pow (10.0, sum1[j] / 20.0);
            }
        }
        return true;
    }
};

// Turns sampled magnitudes (bins 0 .. N/2 - 1) into the centred, windowed kernel of length L.
// work: 2 N doubles of scratch; fft prepared for N points. kernel receives L taps.
inline void kernelFromMagnitudes (const double* mag, int designSize, int length, const FftT<double>& fft,
                                  double* re, double* im, double* kernel) noexcept
{
    const int n = designSize;
    // Zero phase: a real, even spectrum; the bin at fs/2 is left at 0.
    re[0] = mag[0];
    im[0] = 0.0;
    for (int k = 1; k < n / 2; ++k)
    {
        re[k] = mag[k];
        re[n - k] = mag[k];
        im[k] = 0.0;
        im[n - k] = 0.0;
    }
    re[n / 2] = 0.0;
    im[n / 2] = 0.0;

    // Inverse by conjugation around the forward transform; only the real part is used.
    for (int k = 0; k < n; ++k)
        im[k] = -im[k];
    fft.forward (re, im);
    const double scale = 1.0 / static_cast<double> (n);
    for (int k = 0; k < n; ++k)
        re[k] = re[k] * scale;

    // Centre: tap 0 of the zero-phase response lands at L/2.
    const int centre = length / 2;
    for (int j = 0; j < length; ++j)
    {
        int idx = j - centre;
        if (idx < 0)
            idx += n;
        kernel[j] = re[idx];
    }

    // Tukey window, parameter 0.25; both end taps get weight 0.
    const double last = static_cast<double> (length - 1);
    const double t = 0.25 * last * 0.5;
    constexpr double kPi = 3.141592653589793;
    for (int j = 0; j < length; ++j)
    {
        const double x = static_cast<double> (j);
        double w = 1.0;
        if (x < t)
            w = 0.5 * (1.0 + std::cos (kPi * (x / t - 1.0)));
        else if (x > last - t)
            w = 0.5 * (1.0 + std::cos (kPi * (x - (last - t)) / t));
        kernel[j] = kernel[j] * w;
    }
}
} // namespace ostrel
