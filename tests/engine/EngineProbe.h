#pragma once
// The tests' and benchmarks' one way into the engine's private state: a set of references to
// its members, e.g. probe (engine).kernelReady. Only what the checks read or arrange is here.

#include "OstrelDsp.h"

namespace ostrel
{
struct EngineProbe
{
    explicit EngineProbe (Engine& e) noexcept
        : channels (e.channels), audioSettings (e.audioSettings), designSettings (e.designSettings),
          sampleRate (e.sampleRate), maxBlockSize (e.maxBlockSize), smoothing (e.smoothing),
          targetOutputDb (e.targetOutputDb), currentOutputDb (e.currentOutputDb), phaseMode (e.phaseMode),
          activeSpectra (e.activeSpectra), kernelReady (e.kernelReady), designCopy (e.designCopy),
          kernel (e.kernel), rebuildPending (e.rebuildPending), designAbort (e.designAbort)
    {
    }

    std::array<Engine::Channel, 2>& channels;
    LatestValue<Settings>& audioSettings;
    LatestValue<Settings>& designSettings;
    double& sampleRate;
    int32_t& maxBlockSize;
    double& smoothing;
    double& targetOutputDb;
    double& currentOutputDb;
    int32_t& phaseMode;
    int32_t& activeSpectra;
    std::atomic<bool>& kernelReady;
    Settings& designCopy;
    std::vector<double>& kernel;
    bool& rebuildPending;
    std::atomic<bool>& designAbort;
};

inline EngineProbe probe (Engine& e) noexcept { return EngineProbe (e); }
} // namespace ostrel
