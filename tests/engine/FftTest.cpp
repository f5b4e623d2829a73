// The engine's radix-2 FFT: against a naive DFT, the inverse-by-conjugation round trip, the
// table rules, and bit-exactness against a plain transcription of the butterfly order (the
// transform may be tuned, but its results are fixed by that order).

#include "Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Two pi in long double, so the reference DFT forms its angles more precisely than either type
// under test.
constexpr long double kTwoPiL = 6.283185307179586476925286766559005768L;

// A split complex signal: real and imaginary parts in separate arrays of equal length, the layout
// that forward takes as two pointers.
template <typename T>
struct Signal
{
    std::vector<T> re, im;
};

// Draws re and im alternately for each index, uniform in [-1, 1) in double and then cast to T, so
// a given seed always gives the same signal.
template <typename T>
Signal<T> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    Signal<T> s { std::vector<T> ((size_t) n), std::vector<T> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        s.re[(size_t) i] = (T) dist (rng);
        s.im[(size_t) i] = (T) dist (rng);
    }
    return s;
}

// Naive DFT in long double; the angle index is reduced modulo n so the reference stays exact.
template <typename T>
Signal<long double> naiveDft (const Signal<T>& x, int sign)
{
    // This is an O(n^2) sum with sign -1 for the forward transform, so the test keeps n at 2048 or
    // less.
    const int n = (int) x.re.size();
    Signal<long double> out { std::vector<long double> ((size_t) n), std::vector<long double> ((size_t) n) };
    for (int k = 0; k < n; ++k)
    {
        long double sr = 0, si = 0;
        for (int j = 0; j < n; ++j)
        {
            // For example, n = 8, j = 5, k = 7 gives 35 % 8 = 3, so the angle is 3 * 2pi / 8
            // rather than 35 * 2pi / 8, whose cosine and sine lose accuracy.
            const auto idx = (long long) j * k % n;
            const long double a = (long double) sign * kTwoPiL * (long double) idx / (long double) n;
            const long double c = std::cos (a), s = std::sin (a);
            // Multiplies x[j] by (c + i s) and accumulates in long double.
            sr += (long double) x.re[(size_t) j] * c - (long double) x.im[(size_t) j] * s;
            si += (long double) x.re[(size_t) j] * s + (long double) x.im[(size_t) j] * c;
        }
        out.re[(size_t) k] = sr;
        out.im[(size_t) k] = si;
    }
    return out;
}

// The inverse as the engine's users form it: conjugate, forward, scale by 1/n in T, conjugate.
template <typename T>
void inverseByRule (const ostrel::FftT<T>& fft, T* re, T* im)
{
    // Both buffers must hold at least n = fft.n elements.
    const int n = fft.n;
    // conj(forward(conj(X))) / n equals the inverse transform of X.
    for (int i = 0; i < n; ++i)
        im[i] = -im[i];
    fft.forward (re, im);
    // For a power of two, 1/n is exact in T (n = 1024 gives 2^-10), so each multiply by it adds no
    // rounding of its own.
    const T scale = T (1) / (T) n;
    for (int i = 0; i < n; ++i)
    {
        re[i] = re[i] * scale;
        // A single negation both scales and applies the final conjugation.
        im[i] = -im[i] * scale;
    }
}

// Straight transcription of the butterfly order the transform must reproduce bit for bit.
template <typename T>
void referenceForward (const ostrel::FftT<T>& f, T* re, T* im)
{
    const int n = f.n;
    for (int i = 0; i < n; ++i)
    {
        // Swapping only when i < j handles each pair once, because swapping at both i and j would
        // undo the first swap. Indices that map to themselves stay put.
        const int j = f.bitrev[(size_t) i];
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }
    // The stages have len = 2, 4, ..., n, so n = 8 runs three stages.
    for (int len = 2; len <= n; len *= 2)
    {
        // The twiddle tables are built for the full n, and step strides through them. For n = 8
        // and len = 4: half = 2 and step = 2, so k = 0 and 1 use entries 0 and 2, and the index k
        // * step stays below n/2.
        const int half = len / 2, step = n / len;
        for (int g = 0; g < n; g += len)
            for (int k = 0; k < half; ++k)
            {
                // volatile makes each load and product a separate rounded value in T, so the
                // compiler cannot fuse multiply and add or reorder these operations.
                volatile T c = f.cosTable[(size_t) (k * step)];
                volatile T s = f.sinTable[(size_t) (k * step)];
                const T xr = re[g + k + half], xi = im[g + k + half];
                volatile T xrc = xr * c, xis = xi * s, xrs = xr * s, cxi = c * xi;
                const T tr = xrc - xis;
                const T ti = xrs + cxi;
                // The upper element is written from the old lower value first, because the next
                // two lines overwrite the lower one.
                re[g + k + half] = re[g + k] - tr;
                im[g + k + half] = im[g + k] - ti;
                re[g + k] = re[g + k] + tr;
                im[g + k] = im[g + k] + ti;
            }
    }
}

// An empty fixture that exists only so TYPED_TEST_SUITE can run each test below once for float and
// once for double.
template <typename T>
class FftTyped : public ::testing::Test
{
};

using SampleTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE (FftTyped, SampleTypes);

TYPED_TEST (FftTyped, ForwardMatchesNaiveDftAndInverseRoundTrips)
{
    using T = TypeParam;
    const T eps = std::numeric_limits<T>::epsilon();

    for (int log2n : { 1, 2, 3, 4, 7, 10, 11 })
    {
        // The sizes run from n = 2 up to 2048.
        const int n = 1 << log2n;
        ostrel::FftT<T> fft;
        fft.prepare (log2n);
        ASSERT_EQ (fft.n, n);

        // Each size gets its own seed, and a rerun reproduces the same inputs.
        const auto x = randomSignal<T> (n, 1234u + (unsigned) log2n);
        const auto want = naiveDft (x, -1);

        auto got = x;
        fft.forward (got.re.data(), got.im.data());

        // Radix-2 error grows with log2 n; inputs are in [-1, 1], so |X| <= 2n.
        const double tolF = 4.0 * (double) eps * (log2n + 1) * std::sqrt ((double) n) * 2.0;
        // These hold the largest per-bin error and its bin for the failure message. For float at n
        // = 1024 the bound is about 4 * 1.19e-7 * 11 * 32 * 2 = 3.4e-4.
        double worstF = 0;
        int worstBin = -1;
        for (int k = 0; k < n; ++k)
        {
            // The error is the complex distance, taken in long double before it is narrowed to
            // double.
            const double e = std::hypot ((double) ((long double) got.re[(size_t) k] - want.re[(size_t) k]),
                                         (double) ((long double) got.im[(size_t) k] - want.im[(size_t) k]));
            if (e > worstF)
            {
                worstF = e;
                worstBin = k;
            }
        }
        // If every error is zero, worstBin stays -1, and std::max keeps the message from indexing
        // element -1.
        EXPECT_LE (worstF, tolF) << "n " << n << " forward: worst bin " << worstBin << " expected ("
                                 << (double) want.re[(size_t) std::max (worstBin, 0)] << ", "
                                 << (double) want.im[(size_t) std::max (worstBin, 0)] << ") got ("
                                 << (double) got.re[(size_t) std::max (worstBin, 0)] << ", "
                                 << (double) got.im[(size_t) std::max (worstBin, 0)] << ")";

        inverseByRule (fft, got.re.data(), got.im.data());
        // Unlike the forward tolerance, this one has no sqrt(n) factor, because the round trip is
        // compared against the inputs, which lie in [-1, 1].
        const double tolI = 4.0 * (double) eps * (log2n + 1) * 2.0;
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR ((double) got.re[(size_t) i], (double) x.re[(size_t) i], tolI) << "n " << n << " round trip re at " << i;
            ASSERT_NEAR ((double) got.im[(size_t) i], (double) x.im[(size_t) i], tolI) << "n " << n << " round trip im at " << i;
        }
    }
}

TYPED_TEST (FftTyped, UnitImpulseAtZeroGivesOneInEveryBin)
{
    using T = TypeParam;
    for (int log2n : { 1, 4, 11, 16 })
    {
        ostrel::FftT<T> fft;
        fft.prepare (log2n);
        std::vector<T> re ((size_t) fft.n, T (0)), im ((size_t) fft.n, T (0));
        // Exact equality holds because every value that meets a twiddle is zero, so each product
        // is exactly 0 and the ones are only copied. For n = 4, stage one gives [1, 1, 0, 0] and
        // stage two gives [1, 1, 1, 1].
        re[0] = T (1);
        fft.forward (re.data(), im.data());
        for (int k = 0; k < fft.n; ++k)
        {
            ASSERT_EQ (re[(size_t) k], T (1)) << "n " << fft.n << " bin " << k;
            ASSERT_EQ (im[(size_t) k], T (0)) << "n " << fft.n << " bin " << k;
        }
    }
}

TYPED_TEST (FftTyped, MatchesTheFixedButterflyOrderBitForBit)
{
    using T = TypeParam;
    for (int log2n : { 2, 5, 11, 13 })
    {
        ostrel::FftT<T> fft;
        fft.prepare (log2n);
        const auto x = randomSignal<T> (fft.n, 99u + (unsigned) log2n);
        // Both copies start from the same input, so any difference comes from the transform alone.
        auto got = x, want = x;
        fft.forward (got.re.data(), got.im.data());
        referenceForward (fft, want.re.data(), want.im.data());
        for (int k = 0; k < fft.n; ++k)
        {
            ASSERT_EQ (got.re[(size_t) k], want.re[(size_t) k]) << "n " << fft.n << " bin " << k;
            ASSERT_EQ (got.im[(size_t) k], want.im[(size_t) k]) << "n " << fft.n << " bin " << k;
        }
    }
}

#if OSTREL_SIMD_DISPATCH
// The AVX2 build is chosen at run time; it must give exactly the baseline build's bits.
TYPED_TEST (FftTyped, BaselineAndAvx2BuildsAgreeBitForBit)
{
    using T = TypeParam;
    // GTEST_SKIP ends the test here, for both types.
    if (! ostrel::simd::detectAvx2())
        GTEST_SKIP() << "no AVX2 on this CPU: only the baseline build runs";
    for (int log2n : { 1, 2, 3, 4, 5, 6, 11, 14 })
    {
        ostrel::FftT<T> fft;
        fft.prepare (log2n);
        const auto x = randomSignal<T> (fft.n, 7u + (unsigned) log2n);
        auto wide = x, base = x;
        // useAvx2 is a global flag that selects the build forward uses, so the same prepared
        // transform runs once per build.
        ostrel::simd::useAvx2 = true;
        fft.forward (wide.re.data(), wide.im.data());
        ostrel::simd::useAvx2 = false;
        fft.forward (base.re.data(), base.im.data());
        // The flag is set back to true after the baseline run, the same value the real-transform
        // test restores after each of its runs.
        ostrel::simd::useAvx2 = true;
        for (int k = 0; k < fft.n; ++k)
        {
            ASSERT_EQ (wide.re[(size_t) k], base.re[(size_t) k]) << "n " << fft.n << " bin " << k;
            ASSERT_EQ (wide.im[(size_t) k], base.im[(size_t) k]) << "n " << fft.n << " bin " << k;
        }
    }
}
#endif

// The real-input transform: spectrum against a naive DFT of the real signal, the inverse round
// trip, and (where the CPU has AVX2) the vectorised split and merge against the baseline loops
// bit for bit. 8 points leave the split to the scalar loop; 32 points run exactly one vector
// block, whose last bin pairs with itself.
TYPED_TEST (FftTyped, RealTransformMatchesDftRoundTripsAndBuildsAgree)
{
    using T = TypeParam;
    const T eps = std::numeric_limits<T>::epsilon();
    for (int log2n : { 3, 4, 5, 6, 11 })
    {
        ostrel::RealFftT<T> fft;
        fft.prepare (log2n);
        // For real input, bins covers DC through n/2 inclusive: n = 8 gives 5.
        const int n = fft.n, bins = fft.bins;
        ASSERT_EQ (bins, n / 2 + 1);

        auto x = randomSignal<T> (n, 555u + (unsigned) log2n);
        // Zeroing im makes want the DFT of the real signal, whose first bins are the ones forward
        // produces.
        std::fill (x.im.begin(), x.im.end(), T (0));
        const auto want = naiveDft (x, -1);

        std::vector<T> re ((size_t) bins), im ((size_t) bins);
        fft.forward (x.re.data(), re.data(), im.data());
        // The tolerance allows one more level (log2n + 2) than the complex test.
        const double tolF = 4.0 * (double) eps * (log2n + 2) * std::sqrt ((double) n) * 2.0;
        for (int k = 0; k < bins; ++k)
        {
            ASSERT_NEAR ((double) re[(size_t) k], (double) want.re[(size_t) k], tolF) << "n " << n << " bin " << k;
            ASSERT_NEAR ((double) im[(size_t) k], (double) want.im[(size_t) k], tolF) << "n " << n << " bin " << k;
        }

        std::vector<T> back ((size_t) n);
        fft.inverse (re.data(), im.data(), back.data());
        const double tolI = 4.0 * (double) eps * (log2n + 2) * 2.0;
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR ((double) back[(size_t) i], (double) x.re[(size_t) i], tolI) << "n " << n << " sample " << i;

#if OSTREL_SIMD_DISPATCH
        // Without AVX2, the loop skips the build comparison and moves on to the next size.
        if (! ostrel::simd::detectAvx2())
            continue;
        struct Run
        {
            std::vector<T> re, im, back;
        };
        auto run = [&] (bool avx2) {
            ostrel::simd::useAvx2 = avx2;
            Run r { std::vector<T> ((size_t) bins), std::vector<T> ((size_t) bins), std::vector<T> ((size_t) n) };
            fft.forward (x.re.data(), r.re.data(), r.im.data());
            // The inverse gets copies, so r.re and r.im keep the forward output for the
            // comparison.
            auto fre = r.re, fim = r.im;
            fft.inverse (fre.data(), fim.data(), r.back.data());
            // The flag is restored after every run, including the baseline one.
            ostrel::simd::useAvx2 = true;
            return r;
        };
        const Run wide = run (true), base = run (false);
        // EXPECT_EQ on vectors compares every element exactly.
        EXPECT_EQ (wide.re, base.re) << "n " << n << " forward re";
        EXPECT_EQ (wide.im, base.im) << "n " << n << " forward im";
        EXPECT_EQ (wide.back, base.back) << "n " << n << " inverse";
#endif
    }
}

TYPED_TEST (FftTyped, TwiddlesAreDoubleAnglesRoundedOnce)
{
    using T = TypeParam;
    ostrel::FftT<T> fft;
    // log2n = 11 gives n = 2048, whose tables hold n/2 = 1024 entries.
    fft.prepare (11);
    ASSERT_EQ (fft.cosTable.size(), 1024u);
    ASSERT_EQ (fft.sinTable.size(), 1024u);
    for (int k = 0; k < 1024; ++k)
    {
        // Each angle is computed in double and rounded to T once, so float entries are casts of
        // the double values rather than float computations.
        const double a = (double) k * (-2.0 * 3.141592653589793) / 2048.0;
        ASSERT_EQ (fft.cosTable[(size_t) k], (T) std::cos (a)) << "k " << k;
        ASSERT_EQ (fft.sinTable[(size_t) k], (T) std::sin (a)) << "k " << k;
    }
}

TEST (Fft, PrepareSizesAndBitReversal)
{
    struct Case
    {
        int requested, log2n, n;
        std::vector<int32_t> bitrev;
    };
    // Requests below 1 give log2n = 1 (n = 2). In the bit-reversal, index 1 of n = 8 (binary 001)
    // maps to 100, which is 4.
    const Case cases[] = {
        { -3, 1, 2, { 0, 1 } },
        { 0, 1, 2, { 0, 1 } },
        { 1, 1, 2, { 0, 1 } },
        { 2, 2, 4, { 0, 2, 1, 3 } },
        { 3, 3, 8, { 0, 4, 2, 6, 1, 5, 3, 7 } },
        { 4, 4, 16, { 0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15 } },
    };
    for (const auto& c : cases)
    {
        ostrel::FftT<float> fft;
        fft.prepare (c.requested);
        EXPECT_EQ (fft.log2n, c.log2n) << "requested " << c.requested;
        EXPECT_EQ (fft.n, c.n) << "requested " << c.requested;
        // The cosine table holds n/2 entries.
        EXPECT_EQ (fft.cosTable.size(), (size_t) c.n / 2) << "requested " << c.requested;
        EXPECT_EQ (fft.bitrev, c.bitrev) << "requested " << c.requested;
    }
}

TEST (Fft, UnpreparedTransformLeavesDataAlone)
{
    // A default-constructed transform has n = 0 and log2n = 1. Forward on it must leave both
    // arrays as they were.
    const ostrel::FftT<double> fft;
    EXPECT_EQ (fft.n, 0);
    EXPECT_EQ (fft.log2n, 1);
    double re[2] = { 3.0, -1.0 }, im[2] = { 0.5, 2.0 };
    fft.forward (re, im);
    EXPECT_EQ (re[0], 3.0);
    EXPECT_EQ (re[1], -1.0);
    EXPECT_EQ (im[0], 0.5);
    EXPECT_EQ (im[1], 2.0);
}

TEST (Fft, PreparingAgainResizesForTheNewLength)
{
    ostrel::FftT<double> fft;
    fft.prepare (11);
    // Shrinking from 2048 to 8 points must resize the tables, not just reuse the old ones.
    fft.prepare (3);
    EXPECT_EQ (fft.n, 8);
    EXPECT_EQ (fft.bitrev.size(), 8u);
    std::vector<double> re { 0, 1, 0, 0, 0, 0, 0, 0 }, im (8, 0.0);
    fft.forward (re.data(), im.data());
    // A unit impulse at index 1 gives e^(-2*pi*i*k/8).
    for (int k = 0; k < 8; ++k)
    {
        // The tolerance of 1e-15 allows only last-bit rounding on values of magnitude 1.
        EXPECT_NEAR (re[(size_t) k], std::cos (-2.0 * 3.141592653589793 * k / 8.0), 1e-15) << "bin " << k;
        EXPECT_NEAR (im[(size_t) k], std::sin (-2.0 * 3.141592653589793 * k / 8.0), 1e-15) << "bin " << k;
    }
}

} // namespace
