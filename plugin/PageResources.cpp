/*
 * Serves the embedded page files by request path, typed by `mimeTypeFor` from the name's ending,
 * and rewrites JSON text as pure ASCII. `pageResource` scans the BinaryData table for the name;
 * `asciiOnlyJson` stands alone.
 */
#include "PageResources.h"

#include "BinaryData.h"

namespace tessary
{
juce::String mimeTypeFor (const juce::String& fileName)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },        { ".css", "text/css" },      { ".js", "text/javascript" },
        { ".json", "application/json" }, { ".svg", "image/svg+xml" }, { ".mp3", "audio/mpeg" },
    };
    for (const auto& [ending, type] : types)
        if (fileName.endsWithIgnoreCase (ending))
            return type;
    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> pageResource (const juce::String& path)
{
    const auto slash = path.indexOfChar ('/');
    // For example, "/css/app.css?v=2" gives "css/app.css" after the first slash, then "?v=2" is
    // cut off; a path without a slash gives an empty name.
    auto name = slash < 0 ? juce::String() : path.substring (slash + 1);
    name = name.upToFirstOccurrenceOf ("?", false, false);
    if (name.isEmpty())
        name = "index.html";

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (name != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (data == nullptr)
            return std::nullopt;

        const auto* bytes = reinterpret_cast<const std::byte*> (data);
        return juce::WebBrowserComponent::Resource { { bytes, bytes + size }, mimeTypeFor (name) };
    }
    return std::nullopt;
}

juce::String asciiOnlyJson (const juce::String& json)
{
    juce::MemoryOutputStream out;
    const auto escape = [&out] (juce::uint32 unit) {
        // Every unit passed here is below 0x10000, so the padded hex always has exactly four
        // digits.
        out << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4);
    };

    for (auto p = json.getCharPointer(); ! p.isEmpty();)
    {
        // `getAndAdvance` yields a whole code point, so a character beyond U+FFFF arrives as one
        // value.
        const auto c = (juce::uint32) p.getAndAdvance();
        if (c < 0x80)
            out.writeByte ((char) c);
        else if (c < 0x10000)
            escape (c);
        else
        {
            escape (0xD800 + ((c - 0x10000) >> 10));
            escape (0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out.toString();
}
} // namespace tessary
