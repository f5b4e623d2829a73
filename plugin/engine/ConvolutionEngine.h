#pragma once
// Partitioned overlap-save convolver with two kernel slots and a one-block crossfade. The
// convolver adds exactly 1024 samples of delay: output sample n is sum_k h[k] x[n - 1024 - k].
//
// Because of that delay, the 1024 outputs of a block depend only on input that is complete when
// the block starts, and most of the work can be done ahead, spread evenly over the calls:
//   - tail: kernel taps 1024 .. 65535 as partitions of 1024 taps with 2048-point real
//     transforms (1025 bins). The sums for block B + 1 (one transform of the newest window, a
//     product per partition, one inverse transform) run during block B.
//   - head: taps 0 .. 1023 as two sub-partitions of 512 taps with 1024-point real transforms,
//     one half block at a time. The 512 outputs of a half block run during the half block before.
// The work runs in slices, one every 32 input samples, each taking its share of the running jobs
// by estimated cost, so no call does more than about 1/32 of a block's work per 32 samples,
// whatever the host's block size. Outputs are added into a ring that is cleared as it is read.
//
// Hand-over between the designer thread and the audio thread (the flag and the slot index live
// in the engine): the designer writes slot 1 - activeSpectra only while kernelReady is clear and
// sets kernelReady last (release). The audio thread, in linear phase, reads kernelReady once per
// host block (acquire) and passes the other slot as `standby`; the first block that completes in
// that call crossfades to it. After all channels, if one crossfaded, the engine flips
// activeSpectra and then clears kernelReady (release). The crossfade block is computed for both
// kernels at the block boundary where it starts (the only call that does a block's work at once),
// so nothing of the old kernel is read after that call.

#include "Fft.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

namespace ostrel
{

// One stored kernel. Partition p >= 1 (taps 1024p .. 1024p + 1023) holds its 1025-bin spectrum
// at p * kBinStride; partition 0 holds the spectra of its two 512-tap halves (513 bins each) at
// 0 and kHeadStride.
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
    static constexpr int32_t kBins = kFftSize / 2 + 1;          // 1025
    static constexpr int32_t kHalf = kBlockSize / 2;             // head sub-partition and hop
    static constexpr int32_t kHeadBins = kHalf + 1;              // 513
    static constexpr int32_t kHeadStride = 520;                  // second head spectrum in slot 0
    static constexpr int32_t kBinStride = 1040;                  // one partition's spectrum
    static constexpr int32_t kSlice = 32;                        // samples between work slices
    static constexpr int32_t kTailSlices = kBlockSize / kSlice;  // a tail job's slices
    static constexpr int32_t kHeadSlices = kHalf / kSlice;       // a head job's slices

    RealFftT<float> fft;                // 2048-point real transform (tail)
    RealFftT<float> headFft;            // 1024-point real transform (head)
    std::vector<float> fdlRe, fdlIm;    // tail input spectra, slot q at q * kBinStride
    std::vector<float> headFdlRe, headFdlIm; // the last two head input spectra, slot at s * kHeadStride
    std::vector<float> window;          // the last two input blocks, the older first
    std::vector<float> fftRe, fftIm;    // work: the tail job's transform
    std::vector<float> accRe, accIm;    // work: the tail job's sum
    std::vector<float> headRe, headIm;  // work: the head job's transform and sum
    std::vector<float> acc2Re, acc2Im;  // work: the crossfade's transforms
    std::vector<float> timeWork;        // work: inverse transforms, 2048 samples
    std::vector<float> headIn;          // the head job's input window, 1024 samples
    int32_t log2Block = kLog2Block;
    int32_t blockSize = kBlockSize;
    int32_t fftSize = kFftSize;
    int32_t maxPartitions = 1;
    int32_t fdlPos = 0;                 // slot of the newest tail spectrum
    int32_t headFdlPos = 0;             // slot of the newest head spectrum
    std::array<KernelSpectra, 2> spectra;
    std::vector<float> inBlock;
    std::vector<float> outBlockNew;     // the standby kernel's output of a crossfade block
    std::vector<float> outRing;         // outputs, added by the jobs, cleared as read
    int32_t inPos = 0;
    int32_t outRead = 0;
    int32_t pending = 0;

    // A job spread over slices: units 0 .. count - 1 run in order, each slice running units
    // until the job's cost done reaches its share for the slices so far.
    struct Job
    {
        int32_t next = 0, count = 0;
        int32_t costDone = 0, costTotal = 0;
        int32_t slicesDone = 0, slices = 0;
        int32_t ringAt = 0;  // ring index of the job's first output
        int32_t partitions = 0;
    };
    // While a standby kernel is offered, fadeJob computes its tail sums for the next block beside
    // the running tail job, so that the hand-over leaves little to the block boundary.
    Job tailJob, headJob, fadeJob;
    bool fadeStarted = false;

    // Prepare (the designer thread stopped, no block running): sizes and zeroes every buffer.
    void prepare()
    {
        log2Block = kLog2Block;
        blockSize = kBlockSize;
        fftSize = kFftSize;
        maxPartitions = kMaxPartitions;
        fft.prepare (log2Block + 1);
        headFft.prepare (log2Block);

        const auto fdlSize = (size_t) kBinStride * (size_t) maxPartitions;
        fdlRe.assign (fdlSize, 0.0f);
        fdlIm.assign (fdlSize, 0.0f);
        headFdlRe.assign (2 * (size_t) kHeadStride, 0.0f);
        headFdlIm.assign (2 * (size_t) kHeadStride, 0.0f);
        for (auto* v : { &fftRe, &fftIm, &accRe, &accIm, &headRe, &headIm, &acc2Re, &acc2Im })
            v->assign ((size_t) kBinStride, 0.0f);
        window.assign ((size_t) fftSize, 0.0f);
        timeWork.assign ((size_t) fftSize, 0.0f);
        headIn.assign ((size_t) blockSize, 0.0f);

        for (auto& s : spectra)
        {
            s.re.assign ((size_t) kMaxPartitions * (size_t) kBinStride, 0.0f);
            s.im.assign ((size_t) kMaxPartitions * (size_t) kBinStride, 0.0f);
            s.numPartitions = 0;
            s.fftSize = fftSize;
        }

        inBlock.assign ((size_t) blockSize, 0.0f);
        outBlockNew.assign ((size_t) blockSize, 0.0f);
        outRing.assign ((size_t) kRingSize, 0.0f);
        clearHistory();
    }

    // Audio thread, no allocation: forgets the input history, the queued output and the work in
    // progress; kernels stay.
    void reset() noexcept { clearHistory(); }

    // Prepare or designer thread; allocates its scratch. `out` must already hold
    // numPartitions * kBinStride values per array (prepare sizes every slot for 64 partitions).
    // Taps beyond maxPartitions * blockSize are ignored. Spectra are computed in double and
    // rounded once to float.
    void makeKernel (const double* kernel, int32_t length, KernelSpectra& out) const
    {
        const int32_t numPartitions = std::max (0, std::min ((length + blockSize - 1) / blockSize, maxPartitions));
        assert (numPartitions <= 0 || out.re.size() >= (size_t) numPartitions * (size_t) kBinStride);
        assert (numPartitions <= 0 || out.im.size() >= (size_t) numPartitions * (size_t) kBinStride);

        std::vector<double> taps ((size_t) fftSize), re ((size_t) kBins), im ((size_t) kBins);
        auto transform = [&] (const RealFftT<double>& f, int32_t first, int32_t count, size_t at) {
            std::fill (taps.begin(), taps.end(), 0.0);
            for (int32_t i = 0; i < count && first + i < length; ++i)
                taps[(size_t) i] = kernel[first + i];
            f.forward (taps.data(), re.data(), im.data());
            for (int32_t k = 0; k < f.bins; ++k)
            {
                out.re[at + (size_t) k] = (float) re[(size_t) k];
                out.im[at + (size_t) k] = (float) im[(size_t) k];
            }
        };

        if (numPartitions > 0)
        {
            RealFftT<double> half;
            half.prepare (log2Block);
            transform (half, 0, kHalf, 0);
            transform (half, kHalf, kHalf, (size_t) kHeadStride);
        }
        if (numPartitions > 1)
        {
            RealFftT<double> full;
            full.prepare (log2Block + 1);
            for (int32_t p = 1; p < numPartitions; ++p)
                transform (full, p * blockSize, blockSize, (size_t) p * (size_t) kBinStride);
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
        ++inPos;
        if ((inPos & (kSlice - 1)) == 0)
            slice (active, standby, crossfaded);

        float& out = outRing[(size_t) outRead];
        const float y = out;
        out = 0.0f;
        if (++outRead == kRingSize)
            outRead = 0;
        --pending;
        return y;
    }

private:
    void clearHistory() noexcept
    {
        for (auto* v : { &fdlRe, &fdlIm, &headFdlRe, &headFdlIm, &window, &inBlock, &outRing })
            std::fill (v->begin(), v->end(), 0.0f);
        fdlPos = 0;
        headFdlPos = 0;
        inPos = 0;
        outRead = 0;
        pending = blockSize;
        tailJob = {};
        headJob = {};
        fadeJob = {};
        fadeStarted = false;
    }

    static const KernelSpectra& mainKernel (const KernelSpectra& active, const KernelSpectra* standby, bool crossfaded) noexcept
    {
        return (standby != nullptr && crossfaded) ? *standby : active;
    }

    // Every 32 input samples; inPos is 32 .. 1024 and outRead the ring index of the sample just
    // taken in, so the current block's outputs start at outRead - (inPos - 1).
    void slice (const KernelSpectra& active, const KernelSpectra* standby, bool& crossfaded) noexcept
    {
        const KernelSpectra& kernel = mainKernel (active, standby, crossfaded);
        advance (tailJob, kernel, JobKind::tail);
        advance (headJob, kernel, JobKind::head);
        const bool offered = standby != nullptr && ! crossfaded;
        if (offered)
        {
            // The standby's sums use the spectra the running tail job uses, from its split on.
            if (! fadeStarted && tailJob.next > tailStages())
                startFadeTail (*standby, kTailSlices - tailJob.slicesDone + 1);
            advance (fadeJob, *standby, JobKind::fade);
        }

        const int32_t blockStart = (outRead - (inPos - 1)) & (kRingSize - 1);
        const int32_t nextBlockStart = blockStart ^ blockSize;

        if (inPos == kHalf)
        {
            // The first half of this block is in: the head job for the next block's first half
            // transforms the window of the previous block's second half and this one's first.
            std::copy (window.begin() + blockSize + kHalf, window.end(), headIn.begin());
            std::copy (inBlock.begin(), inBlock.begin() + kHalf, headIn.begin() + kHalf);
            startHead (kernel, nextBlockStart);
            return;
        }
        if (inPos != blockSize)
            return;

        // Block boundary: both jobs have just finished.
        inPos = 0;
        pending += blockSize;
        std::copy (window.begin() + blockSize, window.end(), window.begin());
        std::copy (inBlock.begin(), inBlock.end(), window.begin() + blockSize);

        // The block that starts now is the one after this sample's block.
        const bool fading = offered;
        if (fading)
        {
            crossfade (active, *standby, nextBlockStart);
            crossfaded = true;
        }
        fadeJob = {};
        fadeStarted = false;
        const KernelSpectra& next = mainKernel (active, standby, crossfaded);

        // The tail job fills the block after next; the head job (unless the crossfade did its
        // work) the second half of the next block, from the window of the block just completed.
        startTail (next, blockStart);
        if (! fading)
        {
            std::copy (window.begin() + blockSize, window.end(), headIn.begin());
            startHead (next, nextBlockStart + kHalf);
        }
    }

    //==============================================================================
    // Jobs. Unit costs are rough measured times, in units of about a quarter of a pass of the
    // 512-point complex transform.
    static constexpr int32_t kPassCost = 3, kSplitCost = 2, kMacCost = 2, kUnpackCost = 1;

    int32_t tailStages() const noexcept { return fft.numStages(); }
    int32_t headStages() const noexcept { return headFft.numStages(); }

    // Tail units: forward stages, split (stores the spectrum), one product per partition 1 .. P-1,
    // merge, inverse stages, unpack into the ring. Without tail partitions only the spectrum is
    // kept (a kernel faded in later needs the history).
    void startTail (const KernelSpectra& kernel, int32_t ringAt) noexcept
    {
        Job& j = tailJob;
        j = {};
        const int32_t s = tailStages();
        j.partitions = std::max (0, kernel.numPartitions - 1);
        j.count = j.partitions > 0 ? 2 * s + j.partitions + 3 : s + 1;
        for (int32_t u = 0; u < j.count; ++u)
            j.costTotal += tailUnitCost (u);
        j.slices = kTailSlices;
        j.ringAt = ringAt;
        fft.pack (window.data(), fftRe.data(), fftIm.data());
    }

    int32_t tailUnitCost (int32_t u) const noexcept
    {
        const int32_t s = tailStages();
        if (u < s)
            return 2 * kPassCost;
        if (u == s)
            return 2 * kSplitCost;
        if (u <= s + tailJob.partitions)
            return 2 * kMacCost;
        if (u == s + tailJob.partitions + 1)
            return 2 * kSplitCost;
        if (u < 2 * s + tailJob.partitions + 2)
            return 2 * kPassCost;
        return 2 * kUnpackCost;
    }

    void tailUnit (const KernelSpectra& kernel, int32_t u) noexcept
    {
        const int32_t s = tailStages();
        const int32_t parts = tailJob.partitions;
        if (u < s)
        {
            fft.complex.forwardStage (fftRe.data(), fftIm.data(), u);
        }
        else if (u == s)
        {
            fft.split (fftRe.data(), fftIm.data());
            if (++fdlPos == maxPartitions)
                fdlPos = 0;
            const auto at = (size_t) fdlPos * (size_t) kBinStride;
            std::copy (fftRe.begin(), fftRe.begin() + kBins, fdlRe.begin() + (std::ptrdiff_t) at);
            std::copy (fftIm.begin(), fftIm.begin() + kBins, fdlIm.begin() + (std::ptrdiff_t) at);
        }
        else if (u <= s + parts)
        {
            const int32_t p = u - s;
            multiplyPartition (kernel, p, tailSpectrum (p), p == 1, accRe.data(), accIm.data());
        }
        else if (u == s + parts + 1)
        {
            fft.merge (accRe.data(), accIm.data());
        }
        else if (u < 2 * s + parts + 2)
        {
            fft.complex.forwardStage (accRe.data(), accIm.data(), u - (s + parts + 2));
        }
        else
        {
            addToRing (secondHalf (fft, accRe.data(), accIm.data()), tailJob.ringAt, blockSize);
        }
    }

    // The input spectrum that multiplies tail partition p: the window p - 1 blocks before the
    // newest one.
    int32_t tailSpectrum (int32_t p) const noexcept
    {
        int32_t q = fdlPos - (p - 1);
        if (q < 0)
            q += maxPartitions;
        return q;
    }

    // Head units: forward stages, split (stores the spectrum), the two products, merge, inverse
    // stages, unpack into the ring.
    void startHead (const KernelSpectra& kernel, int32_t ringAt) noexcept
    {
        Job& j = headJob;
        j = {};
        const int32_t s = headStages();
        j.partitions = kernel.numPartitions > 0 ? 1 : 0;
        j.count = j.partitions > 0 ? 2 * s + 4 : s + 1;
        for (int32_t u = 0; u < j.count; ++u)
            j.costTotal += headUnitCost (u);
        j.slices = kHeadSlices;
        j.ringAt = ringAt & (kRingSize - 1);
        headFft.pack (headIn.data(), headRe.data(), headIm.data());
    }

    int32_t headUnitCost (int32_t u) const noexcept
    {
        const int32_t s = headStages();
        if (u < s)
            return kPassCost;
        if (u == s || u == s + 2)
            return kSplitCost;
        if (u == s + 1)
            return 2 * kMacCost;
        if (u < 2 * s + 3)
            return kPassCost;
        return kUnpackCost;
    }

    void headUnit (const KernelSpectra& kernel, int32_t u) noexcept
    {
        const int32_t s = headStages();
        if (u < s)
            headFft.complex.forwardStage (headRe.data(), headIm.data(), u);
        else if (u == s)
            storeHeadSpectrum (headRe.data(), headIm.data());
        else if (u == s + 1)
            multiplyHead (kernel, headRe.data(), headIm.data());
        else if (u == s + 2)
            headFft.merge (headRe.data(), headIm.data());
        else if (u < 2 * s + 3)
            headFft.complex.forwardStage (headRe.data(), headIm.data(), u - (s + 3));
        else
            addToRing (secondHalf (headFft, headRe.data(), headIm.data()), headJob.ringAt, kHalf);
    }

    // The standby kernel's tail sums for the block after the boundary: one product per partition
    // 1 .. P-1, merge, inverse passes, unpack into outBlockNew.
    void startFadeTail (const KernelSpectra& kernel, int32_t slices) noexcept
    {
        Job& j = fadeJob;
        j = {};
        fadeStarted = true;
        std::fill (outBlockNew.begin(), outBlockNew.end(), 0.0f);
        j.partitions = std::max (0, kernel.numPartitions - 1);
        j.count = j.partitions > 0 ? j.partitions + tailStages() + 2 : 0;
        for (int32_t u = 0; u < j.count; ++u)
            j.costTotal += fadeUnitCost (u);
        j.slices = std::max (1, slices);
    }

    int32_t fadeUnitCost (int32_t u) const noexcept
    {
        const int32_t parts = fadeJob.partitions;
        if (u < parts)
            return 2 * kMacCost;
        if (u == parts)
            return 2 * kSplitCost;
        if (u <= parts + tailStages())
            return 2 * kPassCost;
        return 2 * kUnpackCost;
    }

    void fadeUnit (const KernelSpectra& kernel, int32_t u) noexcept
    {
        const int32_t parts = fadeJob.partitions;
        if (u < parts)
            multiplyPartition (kernel, u + 1, tailSpectrum (u + 1), u == 0, acc2Re.data(), acc2Im.data());
        else if (u == parts)
            fft.merge (acc2Re.data(), acc2Im.data());
        else if (u <= parts + tailStages())
            fft.complex.forwardStage (acc2Re.data(), acc2Im.data(), u - parts - 1);
        else
        {
            const float* tail = secondHalf (fft, acc2Re.data(), acc2Im.data());
            std::copy (tail, tail + blockSize, outBlockNew.begin());
        }
    }

    enum class JobKind
    {
        tail,
        head,
        fade
    };

    void advance (Job& j, const KernelSpectra& kernel, JobKind kind) noexcept
    {
        if (j.next >= j.count)
            return;
        ++j.slicesDone;
        // The last slice finishes the job whatever the estimates say.
        const int64_t target = j.slicesDone >= j.slices ? INT64_MAX : (int64_t) j.costTotal * j.slicesDone / j.slices;
        while (j.next < j.count && (int64_t) j.costDone < target)
        {
            switch (kind)
            {
                case JobKind::tail:
                    j.costDone += tailUnitCost (j.next);
                    tailUnit (kernel, j.next);
                    break;
                case JobKind::head:
                    j.costDone += headUnitCost (j.next);
                    headUnit (kernel, j.next);
                    break;
                case JobKind::fade:
                    j.costDone += fadeUnitCost (j.next);
                    fadeUnit (kernel, j.next);
                    break;
            }
            ++j.next;
        }
    }

    //==============================================================================
    // The pieces, shared by the jobs and the crossfade.
    void storeHeadSpectrum (float* re, float* im) noexcept
    {
        headFft.split (re, im);
        headFdlPos ^= 1;
        const auto at = (size_t) headFdlPos * (size_t) kHeadStride;
        std::copy (re, re + kHeadBins, headFdlRe.begin() + (std::ptrdiff_t) at);
        std::copy (im, im + kHeadBins, headFdlIm.begin() + (std::ptrdiff_t) at);
    }

    // acc = Z(newest) G0 + Z(the one before) G1, for the head of `kernel`.
    void multiplyHead (const KernelSpectra& kernel, float* accRe_, float* accIm_) const noexcept
    {
        const auto newest = (size_t) headFdlPos * (size_t) kHeadStride;
        const auto older = (size_t) (headFdlPos ^ 1) * (size_t) kHeadStride;
        multiply (headFdlRe.data() + newest, headFdlIm.data() + newest, kernel.re.data(), kernel.im.data(), true, accRe_, accIm_,
                  kHeadBins);
        multiply (headFdlRe.data() + older, headFdlIm.data() + older, kernel.re.data() + kHeadStride,
                  kernel.im.data() + kHeadStride, false, accRe_, accIm_, kHeadBins);
    }

    void multiplyPartition (const KernelSpectra& kernel, int32_t p, int32_t slot, bool first, float* accRe_, float* accIm_) const noexcept
    {
        const auto x = (size_t) slot * (size_t) kBinStride;
        const auto h = (size_t) p * (size_t) kBinStride;
        multiply (fdlRe.data() + x, fdlIm.data() + x, kernel.re.data() + h, kernel.im.data() + h, first, accRe_, accIm_, kBins);
    }

    static void runStages (const RealFftT<float>& f, float* re, float* im) noexcept
    {
        for (int32_t s = 0; s < f.numStages(); ++s)
            f.complex.forwardStage (re, im, s);
    }

    // Unpacks the inverse transform held in re/im (after its merge and stages); returns its second
    // half, f.n / 2 samples, the only part overlap-save keeps.
    const float* secondHalf (const RealFftT<float>& f, const float* re, const float* im) noexcept
    {
        const int32_t m = f.n / 2;
        f.unpack (re, im, 1.0f / (float) f.n, timeWork.data(), m / 2, m);
        return timeWork.data() + m;
    }

    const float* inverseSecondHalf (const RealFftT<float>& f, float* re, float* im) noexcept
    {
        f.merge (re, im);
        runStages (f, re, im);
        return secondHalf (f, re, im);
    }

    void addToRing (const float* src, int32_t ringAt, int32_t count) noexcept
    {
        float* const ring = outRing.data();
        int32_t at = ringAt;
        for (int32_t i = 0; i < count; ++i)
        {
            ring[at] += src[i];
            at = (at + 1) & (kRingSize - 1);
        }
    }

    // The block starting at ring index `at` is the crossfade block: its outputs so far (the old
    // kernel's tail and first-half head, added by the jobs that just finished) are completed with
    // the old kernel's second-half head, the new kernel's whole output is computed beside them, and
    // the two are faded, weight (i + 1)/1024 for the new one.
    void crossfade (const KernelSpectra& oldKernel, const KernelSpectra& newKernel, int32_t at) noexcept
    {
        // New kernel's tail, from the spectra up to the one the finished tail job stored: what the
        // fade job has not done yet (all of it when the standby came too late to start it).
        if (! fadeStarted)
            startFadeTail (newKernel, 1);
        fadeJob.slicesDone = fadeJob.slices - 1;
        advance (fadeJob, newKernel, JobKind::fade);

        float* const fresh = outBlockNew.data();
        auto addTo = [] (float* dst, const float* src, int32_t count) {
            for (int32_t i = 0; i < count; ++i)
                dst[i] += src[i];
        };

        // New kernel, first half: from the head spectra the finished head job used.
        if (newKernel.numPartitions > 0)
        {
            multiplyHead (newKernel, acc2Re.data(), acc2Im.data());
            addTo (fresh, inverseSecondHalf (headFft, acc2Re.data(), acc2Im.data()), kHalf);
        }

        // The head spectrum of the block just completed, then the second half for both kernels.
        std::copy (window.begin() + blockSize, window.end(), headIn.begin());
        headFft.pack (headIn.data(), headRe.data(), headIm.data());
        runStages (headFft, headRe.data(), headIm.data());
        storeHeadSpectrum (headRe.data(), headIm.data());
        if (oldKernel.numPartitions > 0)
        {
            multiplyHead (oldKernel, headRe.data(), headIm.data());
            addToRing (inverseSecondHalf (headFft, headRe.data(), headIm.data()), (at + kHalf) & (kRingSize - 1), kHalf);
        }
        if (newKernel.numPartitions > 0)
        {
            multiplyHead (newKernel, acc2Re.data(), acc2Im.data());
            addTo (fresh + kHalf, inverseSecondHalf (headFft, acc2Re.data(), acc2Im.data()), kHalf);
        }

        float* const ring = outRing.data();
        const float step = 1.0f / (float) blockSize;
        for (int32_t i = 0; i < blockSize; ++i)
        {
            const int32_t r = (at + i) & (kRingSize - 1);
            const float w = (float) (i + 1) * step;
            ring[r] = (1.0f - w) * ring[r] + w * fresh[i];
        }
    }

    //==============================================================================
    // acc (+)= X * H over `count` bins; `first` writes instead of adding.
    static void multiply (const float* xRe, const float* xIm, const float* hRe, const float* hIm, bool first, float* accRe_,
                          float* accIm_, int32_t count) noexcept
    {
#if OSTREL_SIMD_DISPATCH
        if (simd::useAvx2)
        {
            multiplyAvx2 (xRe, xIm, hRe, hIm, first, accRe_, accIm_, count);
            return;
        }
#endif
        multiplyImpl (xRe, xIm, hRe, hIm, first, accRe_, accIm_, count);
    }

    OSTREL_TARGET_AVX2 static void multiplyAvx2 (const float* xRe, const float* xIm, const float* hRe, const float* hIm, bool first,
                                                 float* accRe_, float* accIm_, int32_t count) noexcept
    {
        multiplyImpl (xRe, xIm, hRe, hIm, first, accRe_, accIm_, count);
    }

    static OSTREL_FORCE_INLINE void multiplyImpl (const float* __restrict xRe, const float* __restrict xIm,
                                                  const float* __restrict hRe, const float* __restrict hIm, bool first,
                                                  float* __restrict accRe_, float* __restrict accIm_, int32_t count) noexcept
    {
        if (first)
        {
            for (int32_t k = 0; k < count; ++k)
            {
                accRe_[k] = xRe[k] * hRe[k] - xIm[k] * hIm[k];
                accIm_[k] = xRe[k] * hIm[k] + xIm[k] * hRe[k];
            }
        }
        else
        {
            for (int32_t k = 0; k < count; ++k)
            {
                accRe_[k] += xRe[k] * hRe[k] - xIm[k] * hIm[k];
                accIm_[k] += xRe[k] * hIm[k] + xIm[k] * hRe[k];
            }
        }
    }
};

} // namespace ostrel
