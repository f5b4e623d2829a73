/*
 * Loads the bundle named by the build through JUCE's VST3 format manager and prepares an instance
 * with a mono or stereo main layout. It also moves the plug-in's own state bytes in and out of the
 * base64 IComponent element of the host's XML, builds page-state JSON and pumps or processes on
 * the calling thread. A failure that would leave a caller without an object records a test failure
 * and aborts the process.
 */
#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace tessary::test
{
juce::File bundleFile()
{
    return juce::File (TESSARY_BUNDLE_PATH);
}

juce::PluginDescription describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundleFile().getFullPathName());
    EXPECT_EQ (found.size(), 1) << "VST3 classes found in " << bundleFile().getFullPathName();
    // When the count is not one, the test is already marked failed. The first description is still
    // used, and an empty result gives a default description.
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate, int blockSize, int channels, bool prepare)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::String error;
    auto instance = formats.createPluginInstance (describeBundle(), sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "could not load the bundle: " << error;
        // Aborting stops the run, because every caller dereferences the instance.
        std::abort();
    }

    // Any channel count other than 1 gives stereo, so 6 channels would also load as stereo.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (instance->setBusesLayout (layout));

    // The layout is set first, so prepareToPlay sees the chosen channel count.
    if (prepare)
    {
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }
    return instance;
}

juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& plugin, ParameterIndex index)
{
    // Array's operator[] returns null for an index out of range, which aborts here.
    auto* p = plugin.getParameters()[(int) index];
    if (p == nullptr)
    {
        ADD_FAILURE() << "no parameter " << (int) index;
        std::abort();
    }
    return *p;
}

juce::MemoryBlock pluginChunk (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    juce::MemoryBlock chunk;
    // The host state is JUCE binary XML whose IComponent child holds the chunk in base64. If any
    // layer is missing, the block comes back empty.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            chunk.fromBase64Encoding (component->getAllSubText());
    return chunk;
}

void setPluginChunk (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk)
{
    // Only the IComponent element is written, the one part that pluginChunk reads back.
    juce::XmlElement hostState ("VST3PluginState");
    hostState.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (hostState, bytes);
    plugin.setStateInformation (bytes.getData(), (int) bytes.getSize());
}

std::unique_ptr<juce::XmlElement> chunkXml (const juce::MemoryBlock& chunk)
{
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

juce::String pageStateJson (const std::vector<std::array<double, 3>>& bands, bool linear,
                            const juce::String& firQuality, bool safeHeadroom)
{
    juce::Array<juce::var> list;
    // Ids run from 1 in band order, so three bands get 1, 2 and 3.
    int id = 1;
    for (const auto& b : bands)
    {
        auto* band = new juce::DynamicObject();
        band->setProperty ("id", id++);
        band->setProperty ("freqHz", b[0]);
        band->setProperty ("gainDb", b[1]);
        band->setProperty ("q", b[2]);
        band->setProperty ("type", "bell");
        band->setProperty ("stereo", "stereo");
        band->setProperty ("on", true);
        list.add (juce::var (band));
    }
    auto* state = new juce::DynamicObject();
    state->setProperty ("version", 1);
    state->setProperty ("profileName", "Test room");
    state->setProperty ("phaseMode", linear ? "linear" : "minimum");
    state->setProperty ("firQuality", firQuality);
    state->setProperty ("safeHeadroom", safeHeadroom);
    state->setProperty ("bands", list);
    return juce::JSON::toString (juce::var (state), true);
}

void pumpMessages (int milliseconds)
{
    // This runs the dispatch loop of the calling thread, which must be the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void runSilence (juce::AudioPluginInstance& plugin, int numBlocks, int blockSize)
{
    juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < numBlocks; ++i)
    {
        // processBlock works in place, so each block is cleared to start silent again.
        buffer.clear();
        plugin.processBlock (buffer, midi);
    }
}
} // namespace tessary::test
