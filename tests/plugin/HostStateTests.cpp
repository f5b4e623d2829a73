// Saving and restoring through the host: the chunk's layout, round trips, the restore rules and
// chunks that a damaged or hostile project file could hold.

#include "HostedPlugin.h"
#include "RawChunk.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessary::test;

namespace
{
// The plug-in's own part of a host chunk: magic, N, N bytes of XML text, a zero byte; the
// framework's private block follows.
struct ChunkParts
{
    // True only when the first four bytes match the plug-in's magic.
    bool magicOk = false;
    // N as read from bytes 4 to 7, little-endian, kept even when the text it announces is not in
    // the chunk.
    juce::uint32 n = 0;
    juce::String xmlText;
    // True only when the byte right after the N text bytes is zero.
    bool zeroAfterText = false;
};

// Reads the header and, only when the text and one byte after it fit, the text; a chunk shorter
// than 9 bytes, too small for magic, N and a zero byte, returns all defaults.
ChunkParts split (const juce::MemoryBlock& chunk)
{
    ChunkParts parts;
    if (chunk.getSize() < 9)
        return parts;
    const auto* bytes = static_cast<const char*> (chunk.getData());
    parts.magicOk = std::memcmp (bytes, "VC2!", 4) == 0;
    parts.n = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The text and the byte after it need 8 + N + 1 bytes: N = 100 needs a chunk of at least 109.
    if (8 + (size_t) parts.n < chunk.getSize())
    {
        parts.xmlText = juce::String::fromUTF8 (bytes + 8, (int) parts.n);
        parts.zeroAfterText = bytes[8 + parts.n] == 0;
    }
    return parts;
}

// Five PARAM children in the order the fresh chunk holds them, with plain values such as 10 for
// correction rather than normalised ones.
juce::String paramXml (float bypass, float correction, float delayL, float delayR, float output)
{
    return "<PARAM id=\"bypass\" value=\"" + juce::String (bypass) + "\"/>"
         + "<PARAM id=\"correction\" value=\"" + juce::String (correction) + "\"/>"
         + "<PARAM id=\"delayL\" value=\"" + juce::String (delayL) + "\"/>"
         + "<PARAM id=\"delayR\" value=\"" + juce::String (delayR) + "\"/>"
         + "<PARAM id=\"output\" value=\"" + juce::String (output) + "\"/>";
}

// Every sample finite and no denormal.
::testing::AssertionResult allClean (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float v = b.getSample (ch, i);
            // Zero passes; an infinity, a NaN or a nonzero subnormal fails, and the failure names
            // the first such sample.
            if (! std::isfinite (v) || (v != 0.0f && std::fpclassify (v) == FP_SUBNORMAL))
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << " is " << v;
        }
    return ::testing::AssertionSuccess();
}

// Sine in, processed; the audio must stay clean.
::testing::AssertionResult processesCleanly (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Eight blocks of 512 with a 0.5 sine of 0.05 radians per sample, continuous across blocks;
    // the first unclean block ends the check.
    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.5f * (float) std::sin (0.05 * (block * 512 + i)));
        plugin.processBlock (buffer, midi);
        if (auto r = allClean (buffer); ! r)
            return r;
    }
    return ::testing::AssertionSuccess();
}

// Built once and used both as the room restored before each case and as the JSON that a save must
// then hold.
const juce::String roomJson = pageStateJson ({ { 48.0, -6.5, 4.2 }, { 120.0, 3.0, 2.0 } }, true, "high", false);
} // namespace

TEST (HostState, FreshChunkIsBinaryXmlOfTheParameterTree)
{
    auto plugin = loadPlugin();
    const auto chunk = pluginChunk (*plugin);
    const auto parts = split (chunk);
    ASSERT_TRUE (parts.magicOk);
    EXPECT_TRUE (parts.zeroAfterText);
    // The declaration and the root share one line, separated by a single space, and the next check
    // allows no CR or LF anywhere in the text.
    EXPECT_TRUE (parts.xmlText.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TESSARY "));
    EXPECT_FALSE (parts.xmlText.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (parts.xmlText);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TESSARY");
    // A fresh instance has exactly these two attributes, in this order, both empty.
    ASSERT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getAttributeName (0), "profileJson");
    EXPECT_EQ (xml->getAttributeName (1), "profileName");
    EXPECT_EQ (xml->getAttributeValue (0), "");
    EXPECT_EQ (xml->getAttributeValue (1), "");

    // Defaults as the chunk writes them; correction 65 reads back as normalised 0.65 in the test
    // of values that are not finite.
    const std::pair<const char*, const char*> params[] = {
        { "bypass", "0.0" }, { "correction", "65.0" }, { "delayL", "0.0" }, { "delayR", "0.0" }, { "output", "0.0" },
    };
    // Exactly five children, compared by position, so their order counts.
    ASSERT_EQ (xml->getNumChildElements(), 5);
    for (int i = 0; i < 5; ++i)
    {
        auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getStringAttribute ("id"), params[i].first);
        EXPECT_EQ (child->getStringAttribute ("value"), params[i].second) << params[i].first;
    }
}

TEST (HostState, SavedChunkRestoresIntoAFreshInstanceByteForByte)
{
    auto first = loadPlugin();
    SavedState state;
    state.profileJson = roomJson;
    state.profileName = "Living room";
    state.bypass = 1.0f;
    state.correction = 80.0f;
    state.delayL = 1.25f;
    state.delayR = 0.5f;
    state.output = -3.5f;
    setPluginChunk (*first, makeChunk (state));
    // The chunk as the first instance writes it after restoring, not the one built by makeChunk.
    const auto saved = pluginChunk (*first);

    auto second = loadPlugin();
    setPluginChunk (*second, saved);
    const auto again = pluginChunk (*second);
    // Equal bytes mean that restoring and saving again loses and reorders nothing; on failure both
    // XML texts are printed.
    EXPECT_TRUE (saved == again) << split (saved).xmlText << "\n" << split (again).xmlText;

    // Normalised values: delays span 0 to 20 ms, so 1.25 ms is 0.0625, and output spans -24 to +12
    // dB, so -3.5 dB is 20.5 / 36.
    const float expected[] = { 1.0f, 0.8f, 1.25f / 20.0f, 0.5f / 20.0f, 20.5f / 36.0f };
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (second->getParameters()[i]->getValue(), expected[i], 1e-6f) << "parameter " << i;

    const auto xml = chunkXml (again);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("profileJson"), roomJson);
    EXPECT_EQ (xml->getStringAttribute ("profileName"), "Living room");
}

TEST (HostState, RestoreRulesForTheRoomAndItsName)
{
    struct Case
    {
        const char* what;
        juce::String json, name;
        juce::String expectedJson, expectedName; // after restoring into an instance holding roomJson / "Old room"
    };
    const auto namedJson = juce::String (R"({"profileName":"From JSON","bands":[]})");
    // A name is taken only together with its JSON: when the JSON is empty, an array, or lacks
    // bands, both the old room and its name stay, whatever name was stored.
    const Case cases[] = {
        { "stored name wins over the JSON's", namedJson, "Stored", namedJson, "Stored" },
        { "empty stored name takes the JSON's", namedJson, "", namedJson, "From JSON" },
        { "empty JSON keeps the room", "", "Other", roomJson, "Old room" },
        { "rejected JSON keeps the room", "[1,2]", "Other", roomJson, "Old room" },
        { "JSON without bands keeps the room", R"({"profileName":"x"})", "", roomJson, "Old room" },
    };

    for (const auto& c : cases)
    {
        auto plugin = loadPlugin();
        SavedState before;
        before.profileJson = roomJson;
        before.profileName = "Old room";
        setPluginChunk (*plugin, makeChunk (before));

        SavedState restored;
        restored.profileJson = c.json;
        restored.profileName = c.name;
        // Correction 42 is set in every case, so reading 0.42 afterwards shows that the parameters
        // are restored even when the room is kept.
        restored.correction = 42.0f;
        setPluginChunk (*plugin, makeChunk (restored));

        const auto xml = chunkXml (pluginChunk (*plugin));
        ASSERT_NE (xml, nullptr) << c.what;
        EXPECT_EQ (xml->getStringAttribute ("profileJson"), c.expectedJson) << c.what;
        EXPECT_EQ (xml->getStringAttribute ("profileName"), c.expectedName) << c.what;
        EXPECT_NEAR (parameter (*plugin, kCorrection).getValue(), 0.42f, 1e-6f) << c.what << ": parameters are restored";
    }
}

TEST (HostState, StoredParameterValuesWinOverTheJsonsOwn)
{
    auto plugin = loadPlugin();
    SavedState state;
    // The JSON carries its own value for every parameter, each different from the stored ones.
    state.profileJson = R"({"bands":[],"correctionPct":10,"delayLeftMs":7,"delayRightMs":8,"outputDb":-9,"bypass":true})";
    state.correction = 55.0f;
    state.delayL = 1.0f;
    setPluginChunk (*plugin, makeChunk (state));

    EXPECT_NEAR (parameter (*plugin, kCorrection).getValue(), 0.55f, 1e-6f);
    EXPECT_NEAR (parameter (*plugin, kDelayL).getValue(), 0.05f, 1e-6f);
    // The JSON's 8 ms and bypass true are ignored: both read 0, the values the state carries.
    EXPECT_NEAR (parameter (*plugin, kDelayR).getValue(), 0.0f, 1e-6f);
    EXPECT_NEAR (parameter (*plugin, kBypass).getValue(), 0.0f, 1e-6f);

    runSilence (*plugin, 1, 512);
    pumpMessages();
    // 1 ms at 48 kHz is 48 samples; the JSON's 8 ms would have given 384 + 15 = 399.
    EXPECT_EQ (plugin->getLatencySamples(), 48 + 15) << "the engine runs on the stored 1 ms, not the JSON's 8 ms";
}

TEST (HostState, HostileChunksLeaveTheInstanceWorkingAndUnchanged)
{
    // A sound chunk that the mutated cases below start from, carrying parameter values unlike
    // those of the instance under test.
    const auto valid = makeChunk ({ roomJson, "Other room", 1.0f, 10.0f, 3.0f, 4.0f, 5.0f });
    // 200000 nested arrays inside a JSON object that otherwise has bands.
    const auto deepJson = R"({"bands":[],"x":)" + juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000) + "}";
    juce::MemoryOutputStream wideJson;
    wideJson << R"({"bands":[])";
    // 100000 distinct keys after the bands, all in one object.
    for (int i = 0; i < 100000; ++i)
        wideJson << ",\"k" << i << "\":0";
    wideJson << "}";

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    // Eight bytes carry the magic and N = 16 but no text; negative N is 0xFFFFFFFF, -1 as a signed
    // int; invalid UTF-8 puts the lead byte 0xC3 before 0x28, which is no continuation byte, at
    // offsets 20 and 21 inside the text.
    std::vector<Case> cases = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock ("VC2!\x10\0\0\0", 8) },
        { "wrong magic", [&] { auto c = valid; static_cast<char*> (c.getData())[0] = 'X'; return c; }() },
        { "N is zero", [&] { auto c = valid; std::memset (static_cast<char*> (c.getData()) + 4, 0, 4); return c; }() },
        { "N is negative", [&] { auto c = valid; std::memset (static_cast<char*> (c.getData()) + 4, 0xFF, 4); return c; }() },
        { "truncated in the middle", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "zero byte first", rawChunk ("") },
        { "not XML", rawChunk ("profileJson = nothing") },
        { "root other than TESSARY", rawChunk ("<OTHER profileJson=\"\" profileName=\"x\">" + paramXml (1, 10, 3, 4, 5) + "</OTHER>") },
        { "deeply nested elements", rawChunk (juce::String::repeatedString ("<TESSARY>", 200000) + juce::String::repeatedString ("</TESSARY>", 200000)) },
        { "deeply nested elements inside the tree", rawChunk ("<TESSARY>" + juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000) + paramXml (1, 10, 3, 4, 5) + "</TESSARY>") },
        { "document type with entities", rawChunk ("<?xml version=\"1.0\"?><!DOCTYPE TESSARY [<!ENTITY e \"<a><a></a></a>\">]><TESSARY>&e;</TESSARY>") },
        // JUCE's reader never returned from this one: the host hung for good.
        { "processing instruction before text in an element", rawChunk ("<TESSARY profileJson=\"\" profileName=\"x\"><?p?>x" + paramXml (1, 10, 3, 4, 5) + "</TESSARY>") },
        { "invalid UTF-8", [&] { auto c = valid; static_cast<unsigned char*> (c.getData())[20] = 0xC3; static_cast<unsigned char*> (c.getData())[21] = 0x28; return c; }() },
        { "UTF-8 sequence cut short by the chunk's end", [&] {
              // The text runs to the very end (no zero byte) and ends inside a sequence.
              const auto text = ("<TESSARY profileJson=\"\" profileName=\"\">" + paramXml (1, 10, 3, 4, 5) + "</TESSARY>").toStdString() + "\xe2";
              // Built by hand from magic, N and text with no zero byte, so the text runs to the
              // chunk's end; the trailing 0xE2 opens a three-byte sequence that never finishes.
              juce::MemoryBlock c;
              c.append ("VC2!", 4);
              // N is written little-endian whatever the machine, as split reads it.
              const auto n = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size());
              c.append (&n, 4);
              c.append (text.data(), text.size());
              return c; }() },
    };

    // Chunks whose tree is sound but whose JSON is hostile: the room stays, the parameters are restored.
    struct JsonCase
    {
        const char* what;
        juce::String json;
    };
    const JsonCase jsonCases[] = {
        { "deeply nested JSON", deepJson },
        // JUCE's parser took seconds on it (each key added after a search through those before).
        { "100,000 keys in one object", wideJson.toString() },
    };

    for (const auto& c : cases)
    {
        auto plugin = loadPlugin();
        // Each instance starts from a known room, name and parameter values, none of them equal to
        // those in the hostile chunks.
        setPluginChunk (*plugin, makeChunk ({ roomJson, "Old room", 0.0f, 70.0f, 1.0f, 2.0f, -1.0f }));
        runSilence (*plugin, 1, 512);
        const auto before = pluginChunk (*plugin);
        const int latencyBefore = plugin->getLatencySamples();

        // The chunk is wrapped as base64 text in an IComponent element of VST3PluginState and
        // turned into binary by copyXmlToBinary, so it reaches the plug-in through
        // setStateInformation rather than setPluginChunk.
        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement ("IComponent")->addTextElement (c.chunk.toBase64Encoding());
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary (hostState, bytes);
        plugin->setStateInformation (bytes.getData(), (int) bytes.getSize());

        // The whole save must be byte-identical to before: a hostile chunk may change no attribute
        // and no parameter.
        EXPECT_TRUE (pluginChunk (*plugin) == before) << c.what << ": the state changed";
        EXPECT_TRUE (processesCleanly (*plugin)) << c.what;
        pumpMessages();
        // An unchanged latency shows that the delays the engine runs on were not touched either.
        EXPECT_EQ (plugin->getLatencySamples(), latencyBefore) << c.what;
    }

    for (const auto& c : jsonCases)
    {
        auto plugin = loadPlugin();
        setPluginChunk (*plugin, makeChunk ({ roomJson, "Old room", 0.0f, 70.0f, 1.0f, 2.0f, -1.0f }));
        // This tree is sound and carries correction 30 and an empty name; only its JSON is
        // hostile.
        setPluginChunk (*plugin, makeChunk ({ c.json, "", 0.0f, 30.0f, 0.0f, 0.0f, 0.0f }));

        const auto xml = chunkXml (pluginChunk (*plugin));
        ASSERT_NE (xml, nullptr) << c.what;
        // The JSON is refused, so the old room and its name stay, as in the restore rules, while
        // correction 30 still reads 0.3.
        EXPECT_EQ (xml->getStringAttribute ("profileJson"), roomJson) << c.what;
        EXPECT_EQ (xml->getStringAttribute ("profileName"), "Old room") << c.what;
        EXPECT_NEAR (parameter (*plugin, kCorrection).getValue(), 0.3f, 1e-6f) << c.what;
        EXPECT_TRUE (processesCleanly (*plugin)) << c.what;
    }
}

TEST (HostState, ValuesThatAreNotFiniteNumbersTakeTheDefault)
{
    struct Case
    {
        const char* text;
        // Normalised: correction spans 0 to 100, and 0.65 is its default.
        float expectedCorrection; // normalised
        const char* tag = "PARAM";
    };
    // 1e999 overflows to infinity when parsed and takes the default, while 1e300 and -1e300 are
    // finite and clamp to the ends of the range.
    const Case cases[] = {
        { "nan", 0.65f },
        { "inf", 0.65f },
        { "-inf", 0.65f },
        { "1e999", 0.65f },
        { "1e300", 1.0f },   // finite: clamped to the range
        { "-1e300", 0.0f },
        { "40", 0.4f },
        // The parameter tree finds a parameter's child by its "id" alone, whatever the tag.
        { "nan", 0.65f, "PAMAR" },
        { "inf", 0.65f, "X" },
    };

    for (const auto& c : cases)
    {
        auto plugin = loadPlugin();
        // Only correction's value and tag vary; delayL at 2 ms, normalised 0.1, shows that the
        // other children are still read.
        const auto text = "<TESSARY profileJson=\"\" profileName=\"\"><PARAM id=\"bypass\" value=\"0\"/>"
                          "<" + juce::String (c.tag) + " id=\"correction\" value=\"" + juce::String (c.text) + "\"/>"
                          "<PARAM id=\"delayL\" value=\"2\"/><PARAM id=\"delayR\" value=\"0\"/>"
                          "<PARAM id=\"output\" value=\"0\"/></TESSARY>";
        setPluginChunk (*plugin, rawChunk (text));
        EXPECT_NEAR (parameter (*plugin, kCorrection).getValue(), c.expectedCorrection, 1e-6f) << c.tag << " " << c.text;
        EXPECT_NEAR (parameter (*plugin, kDelayL).getValue(), 0.1f, 1e-6f) << c.text << ": the other values are restored";
        EXPECT_TRUE (processesCleanly (*plugin)) << c.text;
    }
}
