#pragma once
// The engine's own radix-2 complex FFT: unscaled forward transform in place, in the precision of T.
// There is deliberately no inverse member: callers invert by conjugating around `forward`
// (negate im, forward, scale by 1/n formed in T, negate im), so the inverse runs exactly the same
// butterflies as the forward transform.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrel
{

template <typename T>
class FftT
{
public:
    std::vector<T> cosTable;        // cos(-2*pi*k/n), k = 0 .. n/2 - 1
    std::vector<T> sinTable;        // sin(-2*pi*k/n)
    std::vector<int32_t> bitrev;    // i with its lowest log2n bits mirrored
    int32_t n = 0;
    int32_t log2n = 1;

    // Any thread, outside the audio path: allocates the tables. log2n below 2 gives 2 points.
    void prepare (int32_t newLog2n)
    {
        log2n = newLog2n < 2 ? 1 : newLog2n;
        n = int32_t (1) << log2n;

        const int32_t halfN = n / 2;
        cosTable.assign ((size_t) halfN, T (0));
        sinTable.assign ((size_t) halfN, T (0));
        for (int32_t k = 0; k < halfN; ++k)
        {
            // The angle is formed in double and only the finished cosine/sine is rounded to T,
            // so the float tables are the correctly rounded double twiddles.
            const double angle = ((double) k * (-2.0 * kPi)) / (double) n;
            cosTable[(size_t) k] = (T) std::cos (angle);
            sinTable[(size_t) k] = (T) std::sin (angle);
        }

        bitrev.assign ((size_t) n, 0);
        for (int32_t i = 0; i < n; ++i)
        {
            int32_t r = 0;
            for (int32_t b = 0; b < log2n; ++b)
                if ((i >> b) & 1)
                    r |= int32_t (1) << (log2n - 1 - b);
            bitrev[(size_t) i] = r;
        }
    }

    // Any thread, audio thread included: no allocation. X[k] = sum_j x[j] e^(-2*pi*i*j*k/n), unscaled.
    void forward (T* re, T* im) const noexcept
    {
        if (n < 1)
            return;

        for (int32_t i = 0; i < n; ++i)
        {
            const int32_t j = bitrev[(size_t) i];
            if (i < j)
            {
                std::swap (re[i], re[j]);
                std::swap (im[i], im[j]);
            }
        }

        if (n == 1)
            return;

        const T* const cosT = cosTable.data();
        const T* const sinT = sinTable.data();

        for (int32_t len = 2; len <= n; len <<= 1)
        {
            const int32_t half = len >> 1;
            const int32_t step = n / len;
            for (int32_t g = 0; g < n; g += len)
            {
                T* const aRe = re + g;
                T* const aIm = im + g;
                T* const bRe = re + g + half;
                T* const bIm = im + g + half;
                // Each butterfly is written in exactly this operation order; results must not
                // depend on how the compiler groups or vectorises the loop.
                for (int32_t k = 0; k < half; ++k)
                {
                    const T c = cosT[k * step];
                    const T s = sinT[k * step];
                    const T xr = bRe[k];
                    const T xi = bIm[k];
                    const T tr = xr * c - xi * s;
                    const T ti = xr * s + c * xi;
                    const T ur = aRe[k];
                    const T ui = aIm[k];
                    bRe[k] = ur - tr;
                    bIm[k] = ui - ti;
                    aRe[k] = ur + tr;
                    aIm[k] = ui + ti;
                }
            }
        }
    }

private:
    static constexpr double kPi = 3.141592653589793238462643383279502884;
};

} // namespace ostrel
