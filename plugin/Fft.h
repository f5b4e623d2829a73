#pragma once
// The engine's own radix-2 complex FFT: unscaled forward transform in place, in the precision of T.
// There is deliberately no inverse member: callers invert by conjugating around `forward`
// (negate im, forward, scale by 1/n formed in T, negate im), so the inverse runs exactly the same
// butterflies as the forward transform.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// The transform and the convolver's multiply-accumulate are compiled twice: for the baseline
// instruction set and for AVX2, chosen once per process from the CPU. Both builds perform the
// same IEEE operations in the same order (AVX2 without FMA), so their results are bit-identical;
// only the vector width differs.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #define OSTREL_SIMD_DISPATCH 1
 #define OSTREL_TARGET_AVX2 __attribute__ ((target ("avx2")))
 #define OSTREL_FORCE_INLINE inline __attribute__ ((always_inline))
#else
 #define OSTREL_SIMD_DISPATCH 0
 #define OSTREL_TARGET_AVX2
 #define OSTREL_FORCE_INLINE inline
#endif

namespace ostrel
{
namespace simd
{
#if OSTREL_SIMD_DISPATCH
    inline bool detectAvx2() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }
    // Set once at static initialisation from the CPU (the baseline build until then). Tests
    // clear it, before any transform runs, to check the baseline build against the AVX2 one;
    // nothing else writes it.
    inline bool useAvx2 = detectAvx2();
#else
    inline constexpr bool useAvx2 = false;
#endif
} // namespace simd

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
#if OSTREL_SIMD_DISPATCH
        if (simd::useAvx2)
        {
            forwardAvx2 (re, im);
            return;
        }
#endif
        forwardImpl (re, im);
    }

private:
    static constexpr double kPi = 3.141592653589793238462643383279502884;
    static constexpr int32_t kTwiddleChunk = 256;

    OSTREL_TARGET_AVX2 void forwardAvx2 (T* re, T* im) const noexcept { forwardImpl (re, im); }

    OSTREL_FORCE_INLINE void forwardImpl (T* re, T* im) const noexcept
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

        // Stages of 2 and 4 points are too short to vectorise along k; they run fused, four
        // points at a time, with the same butterflies in the same order as the general stages.
        if (n >= 4)
        {
            const T c0 = cosT[0], s0 = sinT[0];
            const T c1 = cosT[n / 4], s1 = sinT[n / 4];
            for (int32_t g = 0; g < n; g += 4)
            {
                T r0 = re[g], r1 = re[g + 1], r2 = re[g + 2], r3 = re[g + 3];
                T i0 = im[g], i1 = im[g + 1], i2 = im[g + 2], i3 = im[g + 3];
                butterfly (r0, i0, r1, i1, c0, s0);
                butterfly (r2, i2, r3, i3, c0, s0);
                butterfly (r0, i0, r2, i2, c0, s0);
                butterfly (r1, i1, r3, i3, c1, s1);
                re[g] = r0; re[g + 1] = r1; re[g + 2] = r2; re[g + 3] = r3;
                im[g] = i0; im[g + 1] = i1; im[g + 2] = i2; im[g + 3] = i3;
            }
        }
        else
        {
            butterfly (re[0], im[0], re[1], im[1], cosT[0], sinT[0]);
        }

        // Larger stages: twiddles gathered into a contiguous chunk once per stage, so the
        // butterfly loop along k reads every array contiguously.
        T cw[kTwiddleChunk], sw[kTwiddleChunk];
        for (int32_t len = 8; len <= n; len <<= 1)
        {
            const int32_t half = len >> 1;
            const int32_t step = n / len;
            for (int32_t k0 = 0; k0 < half; k0 += kTwiddleChunk)
            {
                const int32_t count = std::min (kTwiddleChunk, half - k0);
                for (int32_t j = 0; j < count; ++j)
                {
                    cw[j] = cosT[(k0 + j) * step];
                    sw[j] = sinT[(k0 + j) * step];
                }
                for (int32_t g = 0; g < n; g += len)
                    butterflyRun (re + g + k0, im + g + k0, re + g + k0 + half, im + g + k0 + half, cw, sw, count);
            }
        }
    }

    // One radix-2 butterfly. The operation order is fixed (t = x * w, then a + t and a - t);
    // every transform, however its loops are arranged, performs exactly these operations.
    static OSTREL_FORCE_INLINE void butterfly (T& ar, T& ai, T& br, T& bi, T c, T s) noexcept
    {
        const T xr = br, xi = bi;
        const T tr = xr * c - xi * s;
        const T ti = xr * s + c * xi;
        const T ur = ar, ui = ai;
        br = ur - tr;
        bi = ui - ti;
        ar = ur + tr;
        ai = ui + ti;
    }

    // The same butterfly along k with contiguous twiddles (vectorised).
    static OSTREL_FORCE_INLINE void butterflyRun (T* __restrict aRe, T* __restrict aIm, T* __restrict bRe, T* __restrict bIm,
                                                  const T* __restrict c, const T* __restrict s, int32_t count) noexcept
    {
        for (int32_t k = 0; k < count; ++k)
        {
            const T xr = bRe[k], xi = bIm[k];
            const T tr = xr * c[k] - xi * s[k];
            const T ti = xr * s[k] + c[k] * xi;
            const T ur = aRe[k], ui = aIm[k];
            bRe[k] = ur - tr;
            bIm[k] = ui - ti;
            aRe[k] = ur + tr;
            aIm[k] = ui + ti;
        }
    }
};

} // namespace ostrel
