// Saved states longer than any save writes, through the built bundle: the five parameters always
// come back, and the over-long texts (the room among them) are dropped, never saved again.

#include "HostedPlugin.h"
#include "RawChunk.h"

#include <gtest/gtest.h>

using namespace tessary::test;

namespace
{
const juce::String kParams = "<PARAM id=\"bypass\" value=\"1.0\"/><PARAM id=\"correction\" value=\"30.0\"/>"
                             "<PARAM id=\"delayL\" value=\"2.0\"/><PARAM id=\"delayR\" value=\"3.0\"/>"
                             "<PARAM id=\"output\" value=\"-4.0\"/>";
} // namespace

TEST (HostBridge, AnOverLongChunkBringsBackItsParametersAndNotItsTexts)
{
    // 1.3 MB of page state whose escaped form is 4.5 MB: what an earlier version saved for a
    // long room name of quotation marks.
    const auto quotes = juce::String::repeatedString ("\\\"", 650000);
    const auto longJson = "{\"bands\":[],\"profileName\":\"" + quotes + "\"}";

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    const Case cases[] = {
        { "an over-long room text", makeChunk ({ longJson, {}, 1.0f, 30.0f, 2.0f, 3.0f, -4.0f }) },
        { "an over-long text of no meaning", rawChunk ("<TESSARY pad=\"" + juce::String::repeatedString ("b", 5 * 1024 * 1024) + "\">" + kParams + "</TESSARY>") },
    };

    const auto room = pageStateJson ({ { 48.0, -6.5, 4.2 } });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_GT (c.chunk.getSize(), (size_t) 4 * 1024 * 1024);
        auto plugin = loadPlugin();
        setPluginChunk (*plugin, makeChunk ({ room, "Old room" }));
        setPluginChunk (*plugin, c.chunk);

        const float expected[] = { 1.0f, 0.3f, 0.1f, 0.15f, 20.0f / 36.0f };
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (parameter (*plugin, (ParameterIndex) i).getValue(), expected[i], 1e-6f) << "parameter " << i;

        const auto saved = pluginChunk (*plugin);
        EXPECT_LT (saved.getSize(), (size_t) 4096) << "nothing over-long is saved again";
        const auto xml = chunkXml (saved);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("profileJson"), room) << "the room stays as it was";
        EXPECT_EQ (xml->getStringAttribute ("profileName"), "Old room");
        EXPECT_FALSE (xml->hasAttribute ("pad"));
    }
}
