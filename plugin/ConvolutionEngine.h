#pragma once
// Uniformly partitioned overlap-save convolver with two kernel slots and a one-block crossfade.
// Kernels are cut into 1024-tap partitions whose 2048-point spectra are stored once; every
// 1024 input samples one forward transform, a multiply-accumulate over the partitions and one
// inverse transform produce 1024 output samples. The convolver adds exactly 1024 samples of delay.
//
// Hand-over between the designer thread and the audio thread (the flag and the slot index live
// in the engine): the designer writes slot 1 - activeSpectra only while kernelReady is clear and
// sets kernelReady last (release). The audio thread, in linear phase, reads kernelReady once per
// host block (acquire) and passes the other slot as `standby`; the first block that completes in
// that call crossfades to it. After all channels, if one crossfaded, the engine flips
// activeSpectra and then clears kernelReady (release).

#include "Fft.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

namespace ostrel
{

// One stored kernel: the 2048-point spectra of its partitions, partition p at p * fftSize.
struct KernelSpectra
{
    std::vector<float> re;
    std::vector<float> im;
    int32_t numPartitions = 0;
    int32_t fftSize = 0;
};

class ConvolutionEngine
{
public:
    static constexpr int32_t kLog2Block = 10;
    static constexpr int32_t kBlockSize = 1 << kLog2Block;
    static constexpr int32_t kFftSize = 2 * kBlockSize;
    static constexpr int32_t kMaxPartitions = 64;
    static constexpr int32_t kRingSize = 2 * kBlockSize;
    static constexpr size_t kMacChunk = 256;

    FftT<float> fft;
    std::vector<float> fdlRe, fdlIm;    // frequency-domain delay line, slot q at q * fftSize
    std::vector<float> window;          // the last two input blocks, the older first
    std::vector<float> fftRe, fftIm;    // work: the window's spectrum
    std::vector<float> accRe, accIm;    // work: active kernel's accumulated spectrum, then its inverse
    std::vector<float> acc2Re, acc2Im;  // work: the same for the standby kernel during a hand-over
    int32_t log2Block = kLog2Block;
    int32_t blockSize = kBlockSize;
    int32_t fftSize = kFftSize;
    int32_t maxPartitions = 1;
    int32_t fdlPos = 0;
    std::array<KernelSpectra, 2> spectra;
    std::vector<float> inBlock;
    std::vector<float> outBlock;
    std::vector<float> outBlockNew;
    std::vector<float> outRing;
    int32_t inPos = 0;
    int32_t outRead = 0;
    int32_t pending = 0;

    // Prepare (the designer thread stopped, no block running): sizes and zeroes every buffer.
    void prepare()
    {
        log2Block = kLog2Block;
        blockSize = kBlockSize;
        fftSize = kFftSize;
        maxPartitions = kMaxPartitions;
        fft.prepare (log2Block + 1);

        const auto fdlSize = (size_t) fftSize * (size_t) maxPartitions;
        fdlRe.assign (fdlSize, 0.0f);
        fdlIm.assign (fdlSize, 0.0f);
        for (auto* v : { &window, &fftRe, &fftIm, &accRe, &accIm, &acc2Re, &acc2Im })
            v->assign ((size_t) fftSize, 0.0f);
        fdlPos = 0;

        for (auto& s : spectra)
        {
            s.re.assign ((size_t) kMaxPartitions * (size_t) fftSize, 0.0f);
            s.im.assign ((size_t) kMaxPartitions * (size_t) fftSize, 0.0f);
            s.numPartitions = 0;
            s.fftSize = fftSize;
        }

        for (auto* v : { &inBlock, &outBlock, &outBlockNew })
            v->assign ((size_t) blockSize, 0.0f);
        outRing.assign ((size_t) kRingSize, 0.0f);
        inPos = 0;
        outRead = 0;
        pending = blockSize;
    }

    // Audio thread, no allocation: forgets the input history and the queued output; kernels stay.
    void reset() noexcept
    {
        std::fill (fdlRe.begin(), fdlRe.end(), 0.0f);
        std::fill (fdlIm.begin(), fdlIm.end(), 0.0f);
        std::fill (window.begin(), window.end(), 0.0f);
        std::fill (inBlock.begin(), inBlock.end(), 0.0f);
        std::fill (outRing.begin(), outRing.end(), 0.0f);
        fdlPos = 0;
        inPos = 0;
        outRead = 0;
        pending = blockSize;
    }

    // Prepare or designer thread; allocates its scratch. `out` must already hold
    // numPartitions * fftSize values per array (prepare sizes every slot for 64 partitions).
    // Taps beyond maxPartitions * blockSize are ignored.
    void makeKernel (const double* kernel, int32_t length, KernelSpectra& out) const
    {
        const int32_t numPartitions = std::min ((length + blockSize - 1) / blockSize, maxPartitions);
        assert (numPartitions <= 0 || out.re.size() >= (size_t) numPartitions * (size_t) fftSize);
        assert (numPartitions <= 0 || out.im.size() >= (size_t) numPartitions * (size_t) fftSize);

        std::vector<double> scratchRe ((size_t) fftSize);
        std::vector<double> scratchIm ((size_t) fftSize);
        FftT<double> partitionFft;
        partitionFft.prepare (log2Block + 1);

        for (int32_t p = 0; p < numPartitions; ++p)
        {
            std::fill (scratchRe.begin(), scratchRe.end(), 0.0);
            std::fill (scratchIm.begin(), scratchIm.end(), 0.0);
            const int32_t first = p * blockSize;
            for (int32_t i = 0; i < blockSize && first + i < length; ++i)
                scratchRe[(size_t) i] = kernel[first + i];

            // Partition spectra are computed in double and rounded once to float.
            partitionFft.forward (scratchRe.data(), scratchIm.data());

            float* const dstRe = out.re.data() + (size_t) p * (size_t) fftSize;
            float* const dstIm = out.im.data() + (size_t) p * (size_t) fftSize;
            for (int32_t k = 0; k < fftSize; ++k)
            {
                dstRe[k] = (float) scratchRe[(size_t) k];
                dstIm[k] = (float) scratchIm[(size_t) k];
            }
        }

        out.numPartitions = numPartitions;
        out.fftSize = fftSize;
    }

    // Audio thread, no allocation. `standby` is the other kernel slot while a hand-over is
    // offered, otherwise nullptr; `crossfaded` is the channel's flag for the current host block,
    // set here when this call's first completed block crossfades to the standby kernel.
    float processSample (float x, const KernelSpectra& active, const KernelSpectra* standby, bool& crossfaded) noexcept
    {
        inBlock[(size_t) inPos] = x;
        if (++inPos == blockSize)
        {
            inPos = 0;
            processBlockStep (active, standby, crossfaded);
        }

        const float y = outRing[(size_t) outRead];
        if (++outRead == kRingSize)
            outRead = 0;
        --pending;
        return y;
    }

private:
    void processBlockStep (const KernelSpectra& active, const KernelSpectra* standby, bool& crossfaded) noexcept
    {
        const auto bs = (size_t) blockSize;
        const auto fs = (size_t) fftSize;

        std::copy (window.begin() + (std::ptrdiff_t) bs, window.begin() + (std::ptrdiff_t) fs, window.begin());
        std::copy (inBlock.begin(), inBlock.begin() + (std::ptrdiff_t) bs, window.begin() + (std::ptrdiff_t) bs);

        std::copy (window.begin(), window.end(), fftRe.begin());
        std::fill (fftIm.begin(), fftIm.end(), 0.0f);
        fft.forward (fftRe.data(), fftIm.data());

        std::copy (fftRe.begin(), fftRe.end(), fdlRe.begin() + (std::ptrdiff_t) ((size_t) fdlPos * fs));
        std::copy (fftIm.begin(), fftIm.end(), fdlIm.begin() + (std::ptrdiff_t) ((size_t) fdlPos * fs));

        const bool fading = standby != nullptr && ! crossfaded;
        const KernelSpectra& main = (standby != nullptr && crossfaded) ? *standby : active;

        accumulate (main, accRe.data(), accIm.data());
        inverse (accRe.data(), accIm.data());
        std::copy (accRe.begin() + (std::ptrdiff_t) bs, accRe.end(), outBlock.begin());

        if (fading)
        {
            accumulate (*standby, acc2Re.data(), acc2Im.data());
            inverse (acc2Re.data(), acc2Im.data());
            std::copy (acc2Re.begin() + (std::ptrdiff_t) bs, acc2Re.end(), outBlockNew.begin());
        }

        if (++fdlPos == maxPartitions)
            fdlPos = 0;

        // Ring positions at and beyond outRead + pending are free; they wrap at the ring length.
        const int32_t start = outRead + pending;
        float* const ring = outRing.data();
        if (fading)
        {
            // Linear in amplitude, weight (i + 1)/1024 in float: the last sample is all new kernel.
            const float step = 1.0f / (float) blockSize;
            for (int32_t i = 0; i < blockSize; ++i)
            {
                int32_t at = start + i;
                if (at >= kRingSize)
                    at -= kRingSize;
                const float w = (float) (i + 1) * step;
                ring[at] = (1.0f - w) * outBlock[(size_t) i] + w * outBlockNew[(size_t) i];
            }
            crossfaded = true;
        }
        else
        {
            for (int32_t i = 0; i < blockSize; ++i)
            {
                int32_t at = start + i;
                if (at >= kRingSize)
                    at -= kRingSize;
                ring[at] = outBlock[(size_t) i];
            }
        }

        pending += blockSize;
    }

    // Sums X(block p back) * H(partition p) over the kernel's partitions; per bin the partitions
    // are added in order p = 0, 1, .. so the result does not depend on vectorisation.
    void accumulate (const KernelSpectra& kernel, float* outRe, float* outIm) const noexcept
    {
#if OSTREL_SIMD_DISPATCH
        if (simd::useAvx2)
        {
            accumulateAvx2 (kernel, outRe, outIm);
            return;
        }
#endif
        accumulateImpl (kernel, outRe, outIm);
    }

    OSTREL_TARGET_AVX2 void accumulateAvx2 (const KernelSpectra& kernel, float* outRe, float* outIm) const noexcept
    {
        accumulateImpl (kernel, outRe, outIm);
    }

    OSTREL_FORCE_INLINE void accumulateImpl (const KernelSpectra& kernel, float* outRe, float* outIm) const noexcept
    {
        const auto n = (size_t) fftSize;
        // Bins run in chunks small enough that the running sums stay in L1 while every
        // partition streams past them.
        for (size_t k0 = 0; k0 < n; k0 += kMacChunk)
        {
            const size_t count = std::min (kMacChunk, n - k0);
            std::fill (outRe + k0, outRe + k0 + count, 0.0f);
            std::fill (outIm + k0, outIm + k0 + count, 0.0f);
            for (int32_t p = 0; p < kernel.numPartitions; ++p)
            {
                int32_t q = fdlPos - p;
                if (q < 0)
                    q += maxPartitions;
                const size_t xAt = (size_t) q * n + k0;
                const size_t hAt = (size_t) p * n + k0;
                multiplyAdd (fdlRe.data() + xAt, fdlIm.data() + xAt, kernel.re.data() + hAt, kernel.im.data() + hAt,
                             outRe + k0, outIm + k0, count);
            }
        }
    }

    static OSTREL_FORCE_INLINE void multiplyAdd (const float* __restrict xRe, const float* __restrict xIm,
                                                 const float* __restrict hRe, const float* __restrict hIm,
                                                 float* __restrict accRe, float* __restrict accIm, size_t count) noexcept
    {
        for (size_t k = 0; k < count; ++k)
        {
            accRe[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
            accIm[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
        }
    }

    // Inverse by conjugation around the forward transform, scaled by 1/n formed in float.
    void inverse (float* re, float* im) const noexcept
    {
        const int32_t n = fftSize;
        for (int32_t i = 0; i < n; ++i)
            im[i] = -im[i];
        fft.forward (re, im);
        const float scale = 1.0f / (float) n;
        for (int32_t i = 0; i < n; ++i)
        {
            re[i] = re[i] * scale;
            im[i] = -im[i] * scale;
        }
    }
};

} // namespace ostrel
