#pragma once
// A saved state chunk written byte by byte, for texts the plug-in itself would never write
// (damaged, hostile or over-long ones).

#include <juce_core/juce_core.h>

namespace tessary::test
{
// The chunk layout JUCE's binary XML uses: the magic "VC2!", the text's length N, N bytes of
// UTF-8 XML text and a zero byte; the text is not checked, so it may be anything.
inline juce::MemoryBlock rawChunk (const juce::String& xmlText)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.write ("VC2!", 4);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8());
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return chunk;
}
} // namespace tessary::test
