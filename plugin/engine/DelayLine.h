#pragma once
// Fractional delay line: a ring of past samples read through a 32-tap windowed-sinc interpolator.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel
{
struct DelayLine
{
    static constexpr int kNumTaps = 32;
    // The interpolator's own delay: the taps are centred on tap 15 plus the fraction.
    static constexpr int kInterpolatorDelay = 15;
    static constexpr double kPi = 3.141592653589793;
    static constexpr double kTwoPi = 6.283185307179586;

    std::vector<float> delayBuf;
    std::array<double, kNumTaps> interpTaps {};
    double interpFrac = -1.0;
    int32_t intDelay = 0;
    uint64_t writePos = 0;

    // Ring length for a rate: 21 ms of history plus room for the taps.
    static size_t ringLengthFor (double fs) noexcept
    {
        return static_cast<size_t> (0.021 * fs) + 36;
    }

    // Windowed-sinc taps centred on 15 + f, normalised to sum 1. The Blackman window is
    // over the tap index and does not move with f.
    static void buildTaps (double f, double* taps) noexcept
    {
        double sum = 0.0;
        for (int k = 0; k < kNumTaps; ++k)
        {
            const double x = static_cast<double> (k) - (kInterpolatorDelay + f);
            const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (kPi * x) / (kPi * x);
            const double a = static_cast<double> (k) * kTwoPi / 31.0;
            const double w = (0.42 - 0.5 * std::cos (a)) + 0.08 * std::cos (2.0 * a);
            taps[k] = w * sinc;
            sum += taps[k];
        }
        const double scale = 1.0 / sum;
        for (int k = 0; k < kNumTaps; ++k)
            taps[k] *= scale;
    }

    // Prepare time only (allocates): sizes and silences the ring, taps for fraction 0.
    void prepare (double fs)
    {
        delayBuf.assign (ringLengthFor (fs), 0.0f);
        writePos = 0;
        interpFrac = -1.0;
        intDelay = 0;
        buildTaps (0.0, interpTaps.data());
        interpFrac = 0.0;
    }

    // Audio thread, once per block: fixes the delay in samples for the whole block.
    // Trigonometry runs only when the fraction actually moved.
    void setDelay (double delayMs, double fs) noexcept
    {
        const size_t n = delayBuf.size();
        const double largest = n == 0 ? 0.0 : static_cast<double> (n - 34);
        double d = (delayMs * 0.001) * fs;
        if (d < 0.0)
            d = 0.0;
        else if (d > largest)
            d = largest;
        intDelay = static_cast<int32_t> (std::floor (d));
        const double f = d - intDelay;
        if (std::abs (f - interpFrac) > 1e-12)
        {
            buildTaps (f, interpTaps.data());
            interpFrac = f;
        }
    }

    // Audio thread, per sample; allocates nothing. The write comes before the reads, so
    // tap 0 at delay 0 sees the sample just stored.
    double process (float x) noexcept
    {
        const size_t n = delayBuf.size();
        if (n == 0)
            return static_cast<double> (x);
        const int32_t len = static_cast<int32_t> (n);
        delayBuf[(size_t) writePos] = x;
        int32_t r = static_cast<int32_t> (writePos) - intDelay;
        if (r < 0)
            r += len;
        const float* buf = delayBuf.data();
        double y = 0.0;
        if (r >= kNumTaps - 1)
        {
            const float* p = buf + r;
            for (int k = 0; k < kNumTaps; ++k)
                y += interpTaps[(size_t) k] * static_cast<double> (p[-k]);
        }
        else
        {
            int32_t idx = r;
            for (int k = 0; k < kNumTaps; ++k)
            {
                y += interpTaps[(size_t) k] * static_cast<double> (buf[idx]);
                idx = idx == 0 ? len - 1 : idx - 1;
            }
        }
        if (++writePos == n)
            writePos = 0;
        return y;
    }
};
} // namespace ostrel
