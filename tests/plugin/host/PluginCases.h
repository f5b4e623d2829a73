#pragma once
// Fixtures shared by the in-process processor tests and the hosted bundle tests: the bus layouts
// with the answer the plug-in must give, and a saved state chunk as the plug-in writes one.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace tessary::test
{
struct LayoutCase
{
    const char* what;
    juce::Array<juce::AudioChannelSet> ins, outs;
    bool supported;
    // A host can ask for it: in VST3 a disabled or missing bus is the host's bus activation,
    // not an arrangement, so those cases are the processor's own answer, tested in-process.
    bool hostable;
};

inline const std::vector<LayoutCase>& layoutCases()
{
    using Set = juce::AudioChannelSet;
    static const std::vector<LayoutCase> cases = {
        { "mono to mono", { Set::mono() }, { Set::mono() }, true, true },
        { "stereo to stereo", { Set::stereo() }, { Set::stereo() }, true, true },
        { "mono to stereo", { Set::mono() }, { Set::stereo() }, false, true },
        { "stereo to mono", { Set::stereo() }, { Set::mono() }, false, true },
        { "5.1 to 5.1", { Set::create5point1() }, { Set::create5point1() }, false, true },
        { "quadraphonic to quadraphonic", { Set::quadraphonic() }, { Set::quadraphonic() }, false, true },
        { "stereo out, input disabled", { Set::disabled() }, { Set::stereo() }, false, false },
        { "stereo out, no input bus", {}, { Set::stereo() }, false, false },
        { "stereo in, no output bus", { Set::stereo() }, {}, false, false },
        { "both disabled", { Set::disabled() }, { Set::disabled() }, false, false },
    };
    return cases;
}

inline juce::AudioProcessor::BusesLayout layoutOf (const LayoutCase& c)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses = c.ins;
    layout.outputBuses = c.outs;
    return layout;
}

// A saved state as the plug-in writes it: the "TESSARY" tree in JUCE's binary XML.
struct SavedState
{
    juce::String profileJson;
    juce::String profileName;
    float bypass = 0.0f, correction = 65.0f, delayL = 0.0f, delayR = 0.0f, output = 0.0f;
    juce::String rootTag = "TESSARY";
};

inline juce::MemoryBlock makeChunk (const SavedState& s)
{
    juce::ValueTree tree (s.rootTag);
    tree.setProperty ("profileJson", s.profileJson, nullptr);
    tree.setProperty ("profileName", s.profileName, nullptr);
    const std::pair<const char*, float> values[] = {
        { "bypass", s.bypass }, { "correction", s.correction }, { "delayL", s.delayL },
        { "delayR", s.delayR }, { "output", s.output },
    };
    for (const auto& [id, value] : values)
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", value, nullptr);
        tree.appendChild (param, nullptr);
    }
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), chunk);
    return chunk;
}
} // namespace tessary::test
