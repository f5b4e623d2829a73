#pragma once
// The engine's own radix-2 complex FFT: unscaled forward transform in place, in the precision of T.
// There is deliberately no inverse member: callers invert by conjugating around `forward`
// (negate im, forward, scale by 1/n formed in T, negate im), so the inverse runs exactly the same
// butterflies as the forward transform.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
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
 #include <immintrin.h>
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
    std::vector<int32_t> swapPairs; // i, bitrev[i] for every i < bitrev[i]: the reordering's swaps
    std::vector<T> passTwiddles;    // per later pass: its twiddles, contiguous (see prepare)
    std::vector<int32_t> passOffset;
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
        swapPairs.clear();
        for (int32_t i = 0; i < n; ++i)
            if (i < bitrev[(size_t) i])
                swapPairs.insert (swapPairs.end(), { i, bitrev[(size_t) i] });

        // Each later pass reads its twiddles from one contiguous run laid out in the order its
        // loop uses them (the same table values, so the results do not change).
        passTwiddles.clear();
        passOffset.assign ((size_t) numStages() + 1, 0);
        for (int32_t stage = 1; stage < numStages(); ++stage)
        {
            passOffset[(size_t) stage] = (int32_t) passTwiddles.size();
            const int32_t len = int32_t (4) << (2 * stage - 1);
            const int32_t half = len >> 1;
            const int32_t step = n / len;
            // cos then sin of W^(first + k) * stride, for k < half.
            auto put = [&] (int32_t first, int32_t stride) {
                for (const auto* table : { &cosTable, &sinTable })
                    for (int32_t k = 0; k < half; ++k)
                        passTwiddles.push_back ((*table)[(size_t) ((first + k) * stride)]);
            };
            put (0, step);
            if (2 * stage <= laterStages())
            {
                put (0, step / 2);
                put (half, step / 2);
            }
        }
    }

    // Any thread, audio thread included: no allocation. X[k] = sum_j x[j] e^(-2*pi*i*j*k/n), unscaled.
    void forward (T* re, T* im) const noexcept
    {
        for (int32_t s = 0; s < numStages(); ++s)
            forwardStage (re, im, s);
    }

    // The transform in separate passes, so a caller can spread one transform over several calls:
    // pass 0 reorders and runs the 2- and 4-point stages, each later pass two stages of 8 points
    // and more at once (the last one alone when their number is odd), with the same butterflies
    // in the same order per value as stage by stage. Running passes 0 .. numStages() - 1 in order
    // is exactly `forward`.
    int32_t numStages() const noexcept { return 1 + (laterStages() + 1) / 2; }

    void forwardStage (T* re, T* im, int32_t stage) const noexcept { runStage (re, im, stage, true); }

    // The same passes for an input already in bit-reversed order (pass 0 skips the reordering).
    void forwardStageReordered (T* re, T* im, int32_t stage) const noexcept { runStage (re, im, stage, false); }

private:
    static constexpr double kPi = 3.141592653589793238462643383279502884;

    int32_t laterStages() const noexcept { return n >= 8 ? log2n - 2 : 0; }

    void runStage (T* re, T* im, int32_t stage, bool reorder) const noexcept
    {
#if OSTREL_SIMD_DISPATCH
        if (simd::useAvx2)
        {
            stageAvx2 (re, im, stage, reorder);
            return;
        }
#endif
        stageImpl (re, im, stage, reorder);
    }

#if OSTREL_SIMD_DISPATCH
    // The float build shuffles the short stages (2, 4, 8 and 16 points) into full vectors; the
    // butterflies per value are unchanged, so the bits are those of the scalar loops.
    OSTREL_TARGET_AVX2 void stageAvx2 (T* re, T* im, int32_t stage, bool reorder) const noexcept
    {
        if constexpr (std::is_same_v<T, float>)
        {
            if (n >= 16 && stage == 0)
            {
                reorderInPlace (re, im, reorder);
                firstStagesAvx2 (re, im);
                return;
            }
            if (n >= 16 && stage == 1)
            {
                sixteenPointPassAvx2 (re, im, passTwiddles.data() + passOffset[1]);
                return;
            }
        }
        stageImpl (re, im, stage, reorder);
    }

    // 2- and 4-point stages, eight values (two groups) per vector.
    OSTREL_TARGET_AVX2 void firstStagesAvx2 (float* re, float* im) const noexcept
    {
        const __m256 c0 = _mm256_set1_ps (cosTable[0]), s0 = _mm256_set1_ps (sinTable[0]);
        const float c1 = cosTable[(size_t) n / 4], s1 = sinTable[(size_t) n / 4];
        const float c00 = cosTable[0], s00 = sinTable[0];
        const __m256 c01 = _mm256_setr_ps (c00, c1, c00, c1, c00, c1, c00, c1);
        const __m256 s01 = _mm256_setr_ps (s00, s1, s00, s1, s00, s1, s00, s1);
        for (int32_t g = 0; g < n; g += 8)
        {
            __m256 r = _mm256_loadu_ps (re + g), i = _mm256_loadu_ps (im + g);
            // Pairs (0, 1), (2, 3): sums to the even lanes, differences to the odd ones.
            __m256 ar = _mm256_moveldup_ps (r), ai = _mm256_moveldup_ps (i);
            __m256 br = _mm256_movehdup_ps (r), bi = _mm256_movehdup_ps (i);
            butterflyV (ar, ai, br, bi, c0, s0);
            r = _mm256_blend_ps (ar, br, 0xAA);
            i = _mm256_blend_ps (ai, bi, 0xAA);
            // Pairs (0, 2) with W^0 and (1, 3) with W^(n/4).
            ar = _mm256_permute_ps (r, 0x44);
            ai = _mm256_permute_ps (i, 0x44);
            br = _mm256_permute_ps (r, 0xEE);
            bi = _mm256_permute_ps (i, 0xEE);
            butterflyV (ar, ai, br, bi, c01, s01);
            _mm256_storeu_ps (re + g, _mm256_blend_ps (ar, br, 0xCC));
            _mm256_storeu_ps (im + g, _mm256_blend_ps (ai, bi, 0xCC));
        }
    }

    // Stages of 8 and 16 points: a 16-value group a|b|c|d (four values each) takes (a, b) and
    // (c, d) with the first twiddles, then (a, c) and (b, d) with the second and third.
    OSTREL_TARGET_AVX2 void sixteenPointPassAvx2 (float* re, float* im, const float* tw) const noexcept
    {
        const __m128 c1 = _mm_loadu_ps (tw), s1 = _mm_loadu_ps (tw + 4);
        const __m256 w1c = _mm256_set_m128 (c1, c1), w1s = _mm256_set_m128 (s1, s1);
        const __m256 w23c = _mm256_set_m128 (_mm_loadu_ps (tw + 16), _mm_loadu_ps (tw + 8));
        const __m256 w23s = _mm256_set_m128 (_mm_loadu_ps (tw + 20), _mm_loadu_ps (tw + 12));
        for (int32_t g = 0; g < n; g += 16)
        {
            const __m256 r0 = _mm256_loadu_ps (re + g), r1 = _mm256_loadu_ps (re + g + 8);
            const __m256 i0 = _mm256_loadu_ps (im + g), i1 = _mm256_loadu_ps (im + g + 8);
            __m256 xr = _mm256_permute2f128_ps (r0, r1, 0x20), yr = _mm256_permute2f128_ps (r0, r1, 0x31);
            __m256 xi = _mm256_permute2f128_ps (i0, i1, 0x20), yi = _mm256_permute2f128_ps (i0, i1, 0x31);
            butterflyV (xr, xi, yr, yi, w1c, w1s); // x = a|c, y = b|d
            __m256 pr = _mm256_permute2f128_ps (xr, yr, 0x20), qr = _mm256_permute2f128_ps (xr, yr, 0x31);
            __m256 pi = _mm256_permute2f128_ps (xi, yi, 0x20), qi = _mm256_permute2f128_ps (xi, yi, 0x31);
            butterflyV (pr, pi, qr, qi, w23c, w23s); // p = a|b, q = c|d
            _mm256_storeu_ps (re + g, pr);
            _mm256_storeu_ps (re + g + 8, qr);
            _mm256_storeu_ps (im + g, pi);
            _mm256_storeu_ps (im + g + 8, qi);
        }
    }

    // `butterfly` on eight lanes.
    OSTREL_TARGET_AVX2 static OSTREL_FORCE_INLINE void butterflyV (__m256& ar, __m256& ai, __m256& br, __m256& bi, __m256 c, __m256 s) noexcept
    {
        const __m256 tr = _mm256_sub_ps (_mm256_mul_ps (br, c), _mm256_mul_ps (bi, s));
        const __m256 ti = _mm256_add_ps (_mm256_mul_ps (br, s), _mm256_mul_ps (c, bi));
        br = _mm256_sub_ps (ar, tr);
        bi = _mm256_sub_ps (ai, ti);
        ar = _mm256_add_ps (ar, tr);
        ai = _mm256_add_ps (ai, ti);
    }
#endif

    OSTREL_FORCE_INLINE void stageImpl (T* re, T* im, int32_t stage, bool reorder) const noexcept
    {
        if (n < 1)
            return;
        if (stage == 0)
        {
            firstStages (re, im, reorder);
            return;
        }
        // Pass s covers the later stages 2s - 1 and 2s, of 2^(2s + 1) and 2^(2s + 2) points.
        const int32_t len = int32_t (4) << (2 * stage - 1);
        const T* const tw = passTwiddles.data() + passOffset[(size_t) stage];
        if (2 * stage <= laterStages())
            twoStages (re, im, len, tw);
        else
            laterStage (re, im, len, tw);
    }

    OSTREL_FORCE_INLINE void reorderInPlace (T* re, T* im, bool reorder) const noexcept
    {
        if (! reorder)
            return;
        const int32_t* const pairs = swapPairs.data();
        const auto count = (int32_t) swapPairs.size();
        for (int32_t p = 0; p < count; p += 2)
        {
            const int32_t i = pairs[p], j = pairs[p + 1];
            const T ri = re[i], ii = im[i];
            re[i] = re[j];
            im[i] = im[j];
            re[j] = ri;
            im[j] = ii;
        }
    }

    OSTREL_FORCE_INLINE void firstStages (T* re, T* im, bool reorder) const noexcept
    {
        reorderInPlace (re, im, reorder);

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
    }

    // One stage of len >= 8 points (the last pass when the later stages are odd in number).
    OSTREL_FORCE_INLINE void laterStage (T* re, T* im, int32_t len, const T* tw) const noexcept
    {
        const int32_t half = len >> 1;
        for (int32_t g = 0; g < n; g += len)
            butterflyRun (re + g, im + g, re + g + half, im + g + half, tw, tw + half, half);
    }

    // Stages of len and 2 len points in one pass: for each k < len/2 the four values at k,
    // k + len/2, k + len, k + 3 len/2 of a 2 len group take the two butterflies of the first stage,
    // then the two of the second.
    OSTREL_FORCE_INLINE void twoStages (T* re, T* im, int32_t len, const T* tw) const noexcept
    {
        const int32_t half = len >> 1;
        for (int32_t g = 0; g < n; g += 2 * len)
        {
            T* const r = re + g;
            T* const i = im + g;
            fusedRun (r, i, r + half, i + half, r + len, i + len, r + len + half, i + len + half,
                      tw, tw + half, tw + 2 * half, tw + 3 * half, tw + 4 * half, tw + 5 * half, half);
        }
    }

    static OSTREL_FORCE_INLINE void fusedRun (T* __restrict aRe, T* __restrict aIm, T* __restrict bRe, T* __restrict bIm,
                              T* __restrict cRe, T* __restrict cIm, T* __restrict dRe, T* __restrict dIm,
                              const T* __restrict c1, const T* __restrict s1, const T* __restrict c2,
                              const T* __restrict s2, const T* __restrict c3, const T* __restrict s3,
                              int32_t count) noexcept
    {
        for (int32_t k = 0; k < count; ++k)
        {
            T ar = aRe[k], ai = aIm[k], br = bRe[k], bi = bIm[k];
            T cr = cRe[k], ci = cIm[k], dr = dRe[k], di = dIm[k];
            butterfly (ar, ai, br, bi, c1[k], s1[k]);
            butterfly (cr, ci, dr, di, c1[k], s1[k]);
            butterfly (ar, ai, cr, ci, c2[k], s2[k]);
            butterfly (br, bi, dr, di, c3[k], s3[k]);
            aRe[k] = ar; aIm[k] = ai; bRe[k] = br; bIm[k] = bi;
            cRe[k] = cr; cIm[k] = ci; dRe[k] = dr; dIm[k] = di;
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

// Transform of n real values through an n/2-point complex transform: the even samples go in as
// real parts and the odd ones as imaginary parts, and one split pass separates the two spectra.
// The spectrum of a real input is conjugate-symmetric, so only bins 0 .. n/2 are kept (n/2 + 1
// bins; bins 0 and n/2 are real). The inverse undoes the split and runs the same complex
// transform by conjugation, scaled by 1/n.
//
// Each transform is also offered as passes (pack, the complex stages, split; and merge, the
// stages, unpack) so that a caller can spread one transform over several calls.
template <typename T>
class RealFftT
{
public:
    FftT<T> complex;            // n/2 points
    std::vector<T> twRe, twIm;  // e^(-2*pi*i*k/n), k = 0 .. n/4
    int32_t n = 0;              // real points
    int32_t bins = 0;           // n/2 + 1

    // Any thread, outside the audio path: allocates the tables. log2n at least 3.
    void prepare (int32_t log2n)
    {
        log2n = std::max (log2n, int32_t (3));
        n = int32_t (1) << log2n;
        bins = n / 2 + 1;
        complex.prepare (log2n - 1);
        const int32_t quarter = n / 4;
        twRe.assign ((size_t) quarter + 1, T (0));
        twIm.assign ((size_t) quarter + 1, T (0));
        for (int32_t k = 0; k <= quarter; ++k)
        {
            const double angle = ((double) k * (-2.0 * 3.141592653589793238462643383279502884)) / (double) n;
            twRe[(size_t) k] = (T) std::cos (angle);
            twIm[(size_t) k] = (T) std::sin (angle);
        }
    }

    int32_t numStages() const noexcept { return complex.numStages(); }

    // Whole transforms. forward: x (n values) to re/im (bins values each; the arrays are also the
    // work space). inverse: re/im (bins values, overwritten) to x (n values).
    void forward (const T* x, T* re, T* im) const noexcept
    {
        pack (x, re, im);
        for (int32_t s = 0; s < numStages(); ++s)
            complex.forwardStage (re, im, s);
        split (re, im);
    }

    void inverse (T* re, T* im, T* x) const noexcept
    {
        merge (re, im);
        for (int32_t s = 0; s < numStages(); ++s)
            complex.forwardStage (re, im, s);
        unpack (re, im, T (1) / (T) n, x);
    }

    // Passes of the forward transform: pack, stages 0 .. numStages() - 1, split.
    void pack (const T* x, T* re, T* im) const noexcept
    {
        const int32_t m = n / 2;
        for (int32_t j = 0; j < m; ++j)
        {
            re[j] = x[2 * j];
            im[j] = x[2 * j + 1];
        }
    }

    // From Z (the n/2-point transform of the packed input, in re/im[0 .. n/2 - 1]) to the
    // spectrum X in re/im[0 .. n/2]: with E = (Z[k] + conj Z[m-k]) / 2 and
    // O = (Z[k] - conj Z[m-k]) / 2i, X[k] = E + W^k O and X[m-k] = conj (E - W^k O).
    void split (T* re, T* im) const noexcept
    {
        const int32_t m = n / 2;
        const T z0r = re[0], z0i = im[0];
        re[0] = z0r + z0i;
        im[0] = T (0);
        re[m] = z0r - z0i;
        im[m] = T (0);
        const T halfT = T (0.5);
        forMirrorPairs<true> (re, im, [&] (int32_t k, T& xr, T& xi, T& yr, T& yi)
        {
            const T ar = xr, ai = xi, br = yr, bi = yi;
            const T er = (ar + br) * halfT, ei = (ai - bi) * halfT;
            const T orr = (ai + bi) * halfT, oi = (br - ar) * halfT;
            const T wr = twRe[(size_t) k], wi = twIm[(size_t) k];
            const T tr = wr * orr - wi * oi, ti = wr * oi + wi * orr;
            xr = er + tr;
            xi = ei + ti;
            yr = er - tr;
            yi = ti - ei;
        });
    }

    // Passes of the inverse: merge, stages 0 .. numStages() - 1, unpack. merge turns the
    // spectrum back into the conjugate of 2 Z, so the forward stages give the inverse transform
    // conjugated and scaled by n/2; unpack conjugates back while it scales.
    void merge (T* re, T* im) const noexcept
    {
        const int32_t m = n / 2;
        const T x0 = re[0], xm = re[m];
        re[0] = x0 + xm;
        im[0] = -(x0 - xm);
        forMirrorPairs<false> (re, im, [&] (int32_t k, T& xr, T& xi, T& yr, T& yi)
        {
            const T ar = xr, ai = xi, br = yr, bi = yi;
            // 2E = X[k] + conj X[m-k]; 2O = (X[k] - conj X[m-k]) conj W^k.
            const T er = ar + br, ei = ai - bi;
            const T dr = ar - br, di = ai + bi;
            const T wr = twRe[(size_t) k], wi = twIm[(size_t) k];
            const T orr = dr * wr + di * wi, oi = di * wr - dr * wi;
            // Z[k] = E + iO, Z[m-k] = conj E + i conj O; stored conjugated.
            xr = er - oi;
            xi = -(ei + orr);
            yr = er + oi;
            yi = -(orr - ei);
        });
    }

    // scale is 1/n for the plain inverse. Writes x[2j] and x[2j + 1] for j in [from, to).
    void unpack (const T* re, const T* im, T scale, T* x, int32_t from = 0, int32_t to = -1) const noexcept
    {
        if (to < 0)
            to = n / 2;
        for (int32_t j = from; j < to; ++j)
        {
            x[2 * j] = re[j] * scale;
            x[2 * j + 1] = -im[j] * scale;
        }
    }

private:
    // The bin loop of split and merge: bins k = 1 .. m/2 with their mirrors m - k, the leading
    // ones by the AVX2 loop of the pass when it runs. body reads all four values before it
    // stores any (at k = m/2 they alias) and stores the mirror last.
    template <bool isSplit, typename Body>
    void forMirrorPairs (T* re, T* im, Body&& body) const noexcept
    {
        const int32_t m = n / 2;
        int32_t k = 1;
#if OSTREL_SIMD_DISPATCH
        if constexpr (std::is_same_v<T, float>)
            if (simd::useAvx2)
                k = isSplit ? splitAvx2 (re, im) : mergeAvx2 (re, im);
#endif
        for (; k <= m / 2; ++k)
            body (k, re[k], im[k], re[m - k], im[m - k]);
    }

#if OSTREL_SIMD_DISPATCH
    // The loops of split and merge eight bins at a time: bins k .. k + 7 with their mirrors
    // m - k - 7 .. m - k read as one reversed vector. Each bin pair is independent, so the same
    // operations per pair give the scalar loop's bits (at k = m/2 the pair is one bin and the
    // mirror's store, made last, wins as it does there). Return the first bin left to the scalar
    // loop.
    static OSTREL_TARGET_AVX2 OSTREL_FORCE_INLINE __m256 reversed (__m256 v) noexcept
    {
        return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (7, 6, 5, 4, 3, 2, 1, 0));
    }

    OSTREL_TARGET_AVX2 int32_t splitAvx2 (float* re, float* im) const noexcept
    {
        const int32_t m = n / 2;
        const __m256 halfV = _mm256_set1_ps (0.5f);
        int32_t k = 1;
        for (; k + 7 <= m / 2; k += 8)
        {
            float* const mr = re + m - k - 7;
            float* const mi = im + m - k - 7;
            const __m256 ar = _mm256_loadu_ps (re + k), ai = _mm256_loadu_ps (im + k);
            const __m256 br = reversed (_mm256_loadu_ps (mr)), bi = reversed (_mm256_loadu_ps (mi));
            const __m256 er = _mm256_mul_ps (_mm256_add_ps (ar, br), halfV), ei = _mm256_mul_ps (_mm256_sub_ps (ai, bi), halfV);
            const __m256 orr = _mm256_mul_ps (_mm256_add_ps (ai, bi), halfV), oi = _mm256_mul_ps (_mm256_sub_ps (br, ar), halfV);
            const __m256 wr = _mm256_loadu_ps (twRe.data() + k), wi = _mm256_loadu_ps (twIm.data() + k);
            const __m256 tr = _mm256_sub_ps (_mm256_mul_ps (wr, orr), _mm256_mul_ps (wi, oi));
            const __m256 ti = _mm256_add_ps (_mm256_mul_ps (wr, oi), _mm256_mul_ps (wi, orr));
            _mm256_storeu_ps (re + k, _mm256_add_ps (er, tr));
            _mm256_storeu_ps (im + k, _mm256_add_ps (ei, ti));
            _mm256_storeu_ps (mr, reversed (_mm256_sub_ps (er, tr)));
            _mm256_storeu_ps (mi, reversed (_mm256_sub_ps (ti, ei)));
        }
        return k;
    }

    OSTREL_TARGET_AVX2 int32_t mergeAvx2 (float* re, float* im) const noexcept
    {
        const int32_t m = n / 2;
        const __m256 sign = _mm256_set1_ps (-0.0f);
        int32_t k = 1;
        for (; k + 7 <= m / 2; k += 8)
        {
            float* const mr = re + m - k - 7;
            float* const mi = im + m - k - 7;
            const __m256 ar = _mm256_loadu_ps (re + k), ai = _mm256_loadu_ps (im + k);
            const __m256 br = reversed (_mm256_loadu_ps (mr)), bi = reversed (_mm256_loadu_ps (mi));
            const __m256 er = _mm256_add_ps (ar, br), ei = _mm256_sub_ps (ai, bi);
            const __m256 dr = _mm256_sub_ps (ar, br), di = _mm256_add_ps (ai, bi);
            const __m256 wr = _mm256_loadu_ps (twRe.data() + k), wi = _mm256_loadu_ps (twIm.data() + k);
            const __m256 orr = _mm256_add_ps (_mm256_mul_ps (dr, wr), _mm256_mul_ps (di, wi));
            const __m256 oi = _mm256_sub_ps (_mm256_mul_ps (di, wr), _mm256_mul_ps (dr, wi));
            _mm256_storeu_ps (re + k, _mm256_sub_ps (er, oi));
            _mm256_storeu_ps (im + k, _mm256_xor_ps (_mm256_add_ps (ei, orr), sign));
            _mm256_storeu_ps (mr, reversed (_mm256_add_ps (er, oi)));
            _mm256_storeu_ps (mi, reversed (_mm256_xor_ps (_mm256_sub_ps (orr, ei), sign)));
        }
        return k;
    }
#endif

};

} // namespace ostrel
