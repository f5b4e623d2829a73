#pragma once
// The tests' one way inside TessaryProcessor: references to its private members, granted by the
// processor's friend declaration. Only in-process tests use it; hosted tests see the bundle as a
// host does.

#include "TessaryProcessor.h"

struct TessaryProcessorProbe
{
    explicit TessaryProcessorProbe (TessaryProcessor& p)
        : parameters (p.parameters), engine (p.engine), kernelDesigner (p.kernelDesigner),
          pageStateLock (p.pageStateLock), pageState (p.pageState), profileJson (p.profileJson),
          profileName (p.profileName), latencyDirty (p.latencyDirty), publishCount (p.publishCount)
    {
    }

    juce::AudioProcessorValueTreeState& parameters;
    ostrel::Engine& engine;
    TessaryProcessor::KernelDesigner& kernelDesigner;
    juce::CriticalSection& pageStateLock;
    ostrel::Settings& pageState;
    juce::String& profileJson;
    juce::String& profileName;
    std::atomic<bool>& latencyDirty;
    std::atomic<uint64_t>& publishCount;
};

inline TessaryProcessorProbe inside (TessaryProcessor& p) { return TessaryProcessorProbe (p); }
