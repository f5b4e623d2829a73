// Any bytes as a saved plug-in state, restored into one long-lived processor: nothing may crash,
// and what it saves afterwards must restore again.
#include "TessaryProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// Never destroyed: at exit JUCE's own statics go first, and a processor torn down after them
// touches freed framework state. Both stay reachable, so the leak check does not count them.
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
TessaryProcessor* processor = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    processor = new TessaryProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    processor->setStateInformation (data, (int) size);

    // The processor is never prepared: hosts may run blocks right after a restore, and whatever
    // was restored must not make such a block touch storage it does not have yet.
    static juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();
    processor->processBlock (block, midi);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock again;
    processor->getStateInformation (again);
    if (saved != again)
    {
        // A saved state must restore to itself.
        const auto xmlOf = [] (const juce::MemoryBlock& chunk) {
            return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
        };
        std::fprintf (stderr, "saved:\n%s\nrestored and saved again:\n%s\n",
                      xmlOf (saved).toRawUTF8(), xmlOf (again).toRawUTF8());
        std::abort();
    }
    return 0;
}
