#pragma once
// Shared helpers for the engine tests: an engine prepared like the processor prepares it, and
// block-wise processing of multi-channel test signals.

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "PeakIndex.h"

#include "EngineProbe.h"
#include "OstrelDsp.h"

namespace enginetest
{
using Audio = std::vector<std::vector<float>>;

// Prepares the engine the way the processor does: prepare, publish, first design.
inline std::unique_ptr<ostrel::Engine> preparedEngine (double fs, int maxBlock, const ostrel::Settings& s)
{
    auto e = std::make_unique<ostrel::Engine>();
    e->prepare (fs, maxBlock);
    e->publish (s);
    e->serviceKernelRebuild();
    return e;
}

// Runs the whole signal through the engine in host blocks of `block` samples.
inline void run (ostrel::Engine& e, Audio& audio, int block)
{
    const int total = (int) audio[0].size();
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        float* ptrs[8] {};
        for (size_t c = 0; c < audio.size(); ++c)
            ptrs[c] = audio[c].data() + start;
        e.processBlock (ptrs, (int) audio.size(), n);
    }
}

inline Audio silence (int channels, int samples)
{
    return Audio ((size_t) channels, std::vector<float> ((size_t) samples, 0.0f));
}

inline Audio impulses (int channels, int samples, int at)
{
    Audio a = silence (channels, samples);
    for (auto& ch : a)
        ch[(size_t) at] = 1.0f;
    return a;
}

// A random correction: at least minBands and at most 24 bands of every type across the audible
// range, some on one speaker only, at a random strength; clamped as the engine clamps it.
inline ostrel::Settings randomSettings (std::mt19937& rng, int minBands = 0)
{
    std::uniform_real_distribution<double> u (0.0, 1.0);
    ostrel::Settings s;
    s.numBands = minBands + (int) (u (rng) * (ostrel::kMaxBands + 1 - minBands));
    s.correctionPct = u (rng) < 0.25 ? 100 : u (rng) * 100;
    for (int i = 0; i < s.numBands; ++i)
    {
        auto& b = s.bands[(size_t) i];
        b.freqHz = 15 * std::pow (1500.0, u (rng));
        b.gainDb = -15 + 27 * u (rng);
        b.q = 0.2 + 10 * u (rng);
        b.type = (int) (u (rng) * 6);
        b.appliesLeft = u (rng) < 0.85;
        b.appliesRight = u (rng) < 0.85;
    }
    ostrel::sanitizeSettings (s);
    return s;
}

inline ostrel::Settings oneBand (double freqHz, double gainDb, double q, int type = ostrel::kPeaking)
{
    ostrel::Settings s;
    s.numBands = 1;
    s.bands[0].freqHz = freqHz;
    s.bands[0].gainDb = gainDb;
    s.bands[0].q = q;
    s.bands[0].type = type;
    return s;
}

// Runs silent blocks until the waiting kernel has been taken (linear phase only).
inline void settleKernel (ostrel::Engine& e, int block)
{
    for (int i = 0; i < 64 && probe (e).kernelReady.load(); ++i)
    {
        Audio quiet = silence (2, block);
        run (e, quiet, block);
    }
}
} // namespace enginetest
