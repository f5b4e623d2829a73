// Any bytes as a saved plug-in state, restored into one long-lived processor: nothing may crash,
// and what it saves afterwards must restore again. The restore's own reader of the XML text is
// also compared with JUCE's reader, which it replaced: on every text that passes the restore's
// checks, both must give the same tree or both refuse. Bytes that are no chunk (no "VC2!" first)
// are taken as the room text of a chunk written around them, so that the restore's reader of the
// room text sees whatever the fuzzer makes of the room seeds (the *.json files).
#include "TessaryProcessor.h"

#include "../plugin/LegacyStateReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Never destroyed: at exit JUCE's own statics go first, and a processor torn down after them
// touches freed framework state. Both stay reachable, so the leak check does not count them.
juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
TessaryProcessor* processor = nullptr;

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    processor = new TessaryProcessor();
    return 0;
}

// The XML text of a chunk as the restore takes it: after the header, up to the declared length, the
// chunk's end or the first zero byte.
void compareReaders (const uint8_t* data, size_t size)
{
    if (size <= 8 || std::memcmp (data, "VC2!", 4) != 0)
        return;
    const auto declared = (int) juce::ByteOrder::littleEndianInt (data + 4);
    if (declared <= 0)
        return;
    const auto* text = reinterpret_cast<const char*> (data) + 8;
    const auto available = std::min ((size_t) declared, size - 8);
    const auto length = (size_t) (std::find (text, text + available, '\0') - text);
    if (! tessary::test::passesRestoreChecks (text, length, (size_t) TessaryProcessor::kMaxChunkXmlBytes))
        return;

    const auto disagreement = tessary::test::readersDisagree (text, length, length > (size_t) ostrel::bridge::kMaxStateChars);
    if (disagreement.isNotEmpty())
    {
        std::fprintf (stderr, "the restore's reader and JUCE's disagree: %s\n", disagreement.toRawUTF8());
        std::abort();
    }
}

// A chunk as a save writes it, with the text as its room and no parameters (they keep their values).
juce::MemoryBlock chunkAroundRoomText (const uint8_t* data, size_t size)
{
    juce::ValueTree tree ("TESSARY");
    tree.setProperty ("profileJson", juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size), nullptr);
    tree.setProperty ("profileName", juce::String(), nullptr);
    juce::MemoryBlock chunk;
    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, chunk);
    return chunk;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    compareReaders (data, size);
    const bool isChunk = size >= 4 && std::memcmp (data, "VC2!", 4) == 0;
    if (! isChunk && ostrel::bridge::isWellFormedUtf8 (reinterpret_cast<const char*> (data), size))
    {
        const auto chunk = chunkAroundRoomText (data, size);
        processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    }
    else
    {
        processor->setStateInformation (data, (int) size);
    }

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
