// TessaryProcessor's one road for a page state (adoptPageState), the bound that keeps every
// adopted state restorable, and the prepared rate the window reports.

#include "LegacyStateReader.h"
#include "PluginCases.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
using Adoption = TessaryProcessor::Adoption;

juce::String roomJson (const juce::String& name, const juce::String& phase = "minimum")
{
    return "{\"profileName\":" + juce::JSON::toString (name) + ",\"phaseMode\":\"" + phase
         + "\",\"bands\":[{\"freqHz\":80,\"gainDb\":-4,\"q\":2}]}";
}

// A state whose saved form is about savedBytes long: its name is quotation marks, which JUCE's
// XML writer turns into six bytes each and JSON into two.
juce::String quoteHeavyJson (size_t savedBytes)
{
    // Per quote: 7 bytes for the JSON's \" in the attribute, 6 for the name attribute.
    const auto quotes = (int) (savedBytes / 13);
    return "{\"bands\":[],\"profileName\":\"" + juce::String::repeatedString ("\\\"", quotes) + "\"}";
}

juce::MemoryBlock save (TessaryProcessor& p)
{
    juce::MemoryBlock chunk;
    p.getStateInformation (chunk);
    return chunk;
}

// A chunk around any XML text: magic, length, text, zero byte.
juce::MemoryBlock chunkOf (const std::string& xml)
{
    juce::MemoryBlock chunk;
    chunk.append ("VC2!", 4);
    const auto n = juce::ByteOrder::swapIfBigEndian ((juce::uint32) xml.size());
    chunk.append (&n, 4);
    chunk.append (xml.data(), xml.size());
    chunk.append ("", 1);
    return chunk;
}

std::string repeated (const std::string& piece, size_t times)
{
    std::string s;
    s.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

constexpr size_t MiB = 1024 * 1024;
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
// The chunk's own room, as a save escapes it.
const std::string kAtticJson = R"({"bands":[{"freqHz":80,"gainDb":-4,"q":2}],"profileName":"Attic"})";
const std::string kAtticAttribute = "profileJson=\"" + juce::String (kAtticJson).replace ("\"", "&quot;").toStdString() + "\"";
const std::string kOtherParams = R"(<PARAM id="correction" value="30.0"/><PARAM id="delayL" value="2.0"/>)"
                                 R"(<PARAM id="delayR" value="3.0"/><PARAM id="output" value="-4.0"/>)";

// Restores a chunk's text into a processor whose room is "Den" and checks that the chunk was read
// and brought its parameters: bypass on, 30 %, 2 and 3 ms, -4 dB, as kOtherParams and a bypass
// child of 1.0 give them.
void restoreOverDen (TessaryProcessor& p, const std::string& text)
{
    const auto room = roomJson ("Den");
    p.adoptPageState (ostrel::bridge::parseState (room), room, "Den");
    const auto chunk = chunkOf (text);
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());

    EXPECT_EQ (p.restoreCount(), 1) << "the chunk was not read";
    const std::pair<const char*, float> expected[] = { { "bypass", 1.0f }, { "correction", 30.0f }, { "delayL", 2.0f }, { "delayR", 3.0f }, { "output", -4.0f } };
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (p.hostValue (id), value, 1e-5f) << id;
}
} // namespace

TEST (ProcessorState, AdoptingAPageStateSaysWhetherTheSavedRoomChanged)
{
    TessaryProcessor p;
    struct Step
    {
        const char* what;
        juce::String json;
        Adoption expected;
        int numBands; // pageState afterwards
    };
    const Step steps[] = {
        { "not a state", "not json", Adoption::refused, 0 },
        { "a first room", roomJson ("Den"), Adoption::changed, 1 },
        { "the same text again", roomJson ("Den"), Adoption::unchanged, 1 },
        { "linear phase", roomJson ("Den", "linear"), Adoption::changed, 1 },
        { "no bands", "{\"bands\":[]}", Adoption::changed, 0 },
        { "too long for a save to bring back", quoteHeavyJson (5 * 1024 * 1024), Adoption::refused, 0 },
    };
    juce::String lastAccepted;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        const auto parsed = ostrel::bridge::parseState (s.json);
        const auto before = inside (p).publishCount.load();
        EXPECT_EQ (p.adoptPageState (parsed, s.json, parsed.profileName), s.expected);
        if (s.expected != Adoption::refused)
            lastAccepted = s.json;
        EXPECT_EQ (p.storedPageJson(), lastAccepted);
        EXPECT_EQ (inside (p).pageState.numBands, s.numBands);
        EXPECT_EQ (inside (p).publishCount.load() - before, s.expected == Adoption::refused ? 0u : 1u);
    }
}

TEST (ProcessorState, EveryAdoptedStateComesBackFromItsSave)
{
    // Around the bound: a state taken just below it restores, one just above is refused.
    struct Case
    {
        size_t savedBytes;
        bool fits;
    };
    for (const auto& c : { Case { 1024, true }, Case { 4 * 1024 * 1024 - 8192, true }, Case { 4 * 1024 * 1024 - 4096 + 26, false } })
    {
        SCOPED_TRACE (c.savedBytes);
        const auto json = quoteHeavyJson (c.savedBytes);
        TessaryProcessor p;
        const auto parsed = ostrel::bridge::parseState (json);
        ASSERT_TRUE (parsed.ok);
        EXPECT_EQ (TessaryProcessor::fitsSavedState (json, parsed.profileName), c.fits);
        EXPECT_EQ (p.adoptPageState (parsed, json, parsed.profileName), c.fits ? Adoption::changed : Adoption::refused);
        if (! c.fits)
            continue;

        p.hostParameter ("correction")->setValueNotifyingHost (0.3f);
        const auto chunk = save (p);
        TessaryProcessor reopened;
        reopened.setStateInformation (chunk.getData(), (int) chunk.getSize());
        EXPECT_EQ (reopened.storedPageJson(), json);
        EXPECT_EQ (reopened.hostValue ("correction"), 30.0f);
    }
    EXPECT_FALSE (TessaryProcessor::fitsSavedState (quoteHeavyJson (8 * 1024 * 1024), {})) << "the state text alone too long";
}

TEST (ProcessorState, AnOverLongChunkBringsItsParametersBackAndKeepsTheRoom)
{
    // A chunk an earlier version could write: a 1.3 MB state whose escaped form is over 4 MiB.
    const auto longJson = quoteHeavyJson (8450 * 1000);
    ASSERT_LT (longJson.getNumBytesAsUTF8(), (size_t) ostrel::bridge::kMaxStateChars);
    const auto chunk = tessary::test::makeChunk ({ longJson, {}, 1.0f, 30.0f, 2.0f, 3.0f, -4.0f });
    ASSERT_GT (chunk.getSize(), (size_t) ostrel::bridge::kMaxStateChars);

    TessaryProcessor p;
    const auto room = roomJson ("Den");
    p.adoptPageState (ostrel::bridge::parseState (room), room, "Den");
    p.setStateInformation (chunk.getData(), (int) chunk.getSize());

    const std::pair<const char*, float> expected[] = { { "bypass", 1.0f }, { "correction", 30.0f }, { "delayL", 2.0f }, { "delayR", 3.0f }, { "output", -4.0f } };
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (p.hostValue (id), value, 1e-5f) << id;
    EXPECT_EQ (p.storedPageJson(), room) << "the over-long room text is dropped, the room stays";
    EXPECT_EQ (inside (p).profileName, "Den");
    EXPECT_EQ (p.restoreCount(), 1);

    const auto again = save (p);
    EXPECT_LT (again.getSize(), (size_t) 4096) << "nothing over-long is saved again";
}

TEST (ProcessorState, ThePreparedRateIsTheEnginesOwn)
{
    TessaryProcessor p;
    EXPECT_EQ (p.preparedSampleRate(), 0.0) << "nothing before the host prepares";
    struct Case
    {
        double asked, runs;
    };
    for (const auto& c : { Case { 48000.0, 48000.0 }, Case { 96000.0, 96000.0 }, Case { 1.0e6, 48000.0 } })
    {
        p.prepareToPlay (c.asked, 512);
        EXPECT_EQ (p.preparedSampleRate(), c.runs) << c.asked;
        p.releaseResources();
    }
}

TEST (ProcessorState, HostileChunksUpToTheCapAreReadInOnePass)
{
    // Three texts a damaged or hostile project can hold, each once within what a save writes
    // and once or twice beyond it, up to the longest text a restore reads. JUCE's own reader took
    // quadratic time on all three (24 s for 100,000 attributes, minutes for 16 MiB of entities,
    // hours at the cap). Each is read in one pass now; what is kept:
    //   - many attributes on a PARAM: beyond the bounds of a save, so the parameters only, at any
    //     size (the room stays);
    //   - a comment holding '<' before a root whose room name is megabytes of &quot;: within 4 MiB
    //     a room like any other (the chunk's room and that name are taken); beyond, over-long: the
    //     parameters only, the room stays (the comment no longer hides the root from the cut);
    //   - a long &quot;-heavy attribute on a child: within 4 MiB kept with its child (the room is
    //     taken, the attribute saved again); beyond, over-long: the parameters only.
    enum class Room { chunks, stays };
    struct Case
    {
        const char* what;
        size_t bytes;
        Room room;
        bool bigSaveAfter; // what was read is saved again (the long name or attribute)
    };

    const auto manyAttributes = [] (size_t bytes) {
        const auto head = kDeclaration + "<TESSARY " + kAtticAttribute + " profileName=\"Attic\"><PARAM id=\"bypass\"";
        const std::string tail = " value=\"1.0\"/>" + kOtherParams + "</TESSARY>";
        std::string text = head;
        for (size_t i = 0; text.size() + tail.size() + 16 < bytes; ++i)
            text += " a" + std::to_string (i) + "=\"\"";
        return text + tail;
    };
    const auto hiddenRoot = [] (size_t bytes) {
        const auto head = kDeclaration + "<!--<x>--><TESSARY " + kAtticAttribute + " profileName=\"";
        const std::string tail = "\"><PARAM id=\"bypass\" value=\"1.0\"/>" + kOtherParams + "</TESSARY>";
        return head + repeated ("&quot;", (bytes - head.size() - tail.size()) / 6) + tail;
    };
    const auto longChildAttribute = [] (size_t bytes) {
        const auto head = kDeclaration + "<TESSARY " + kAtticAttribute + " profileName=\"Attic\"><PARAM id=\"bypass\" value=\"1.0\" note=\"";
        const std::string tail = "\"/>" + kOtherParams + "</TESSARY>";
        return head + repeated ("&quot;", (bytes - head.size() - tail.size()) / 6) + tail;
    };

    const size_t cap = (size_t) TessaryProcessor::kMaxChunkXmlBytes;
    struct Shape
    {
        std::function<std::string (size_t)> make;
        std::vector<Case> cases;
    };
    const Shape shapes[] = {
        { manyAttributes, { { "many attributes, 1 MiB (100,000)", MiB, Room::stays, false },
                            { "many attributes, 16 MiB", 16 * MiB, Room::stays, false },
                            { "many attributes, at the cap", cap, Room::stays, false } } },
        { hiddenRoot, { { "hidden root, 1 MiB name", MiB, Room::chunks, true },
                        { "hidden root, 12 MiB name", 12 * MiB, Room::stays, false },
                        { "hidden root, name at the cap", cap, Room::stays, false } } },
        { longChildAttribute, { { "child attribute, 1 MiB", MiB, Room::chunks, true },
                                { "child attribute, 16 MiB", 16 * MiB, Room::stays, false },
                                { "child attribute, at the cap", cap, Room::stays, false } } },
    };

    const auto room = roomJson ("Den");
    for (const auto& shape : shapes)
        for (const auto& c : shape.cases)
        {
            SCOPED_TRACE (c.what);
            const auto text = shape.make (c.bytes);
            ASSERT_LE (text.size(), cap);
            ASSERT_GT (text.size(), c.bytes - 64);

            TessaryProcessor p;
            restoreOverDen (p, text);

            if (c.room == Room::chunks)
            {
                EXPECT_EQ (p.storedPageJson(), juce::String (kAtticJson));
                EXPECT_EQ (inside (p).pageState.numBands, 1);
            }
            else
            {
                EXPECT_EQ (p.storedPageJson(), room);
                EXPECT_EQ (inside (p).profileName, "Den");
            }

            const auto again = save (p);
            if (c.bigSaveAfter)
                EXPECT_GT (again.getSize(), c.bytes / 2);
            else
                EXPECT_LT (again.getSize(), (size_t) 4096) << "nothing out of bounds is saved again";
        }
}

TEST (ProcessorState, RoomTextsOfAnyShapeAreReadOrRefusedInOnePass)
{
    // Room texts that JUCE's JSON parser reads in time growing with the square of their length:
    // many keys in one object (each added after a search through the keys before it), one key
    // repeated, many distinct names (each put into JUCE's process-wide sorted pool of names), many
    // keys in a band. No save holds any of them, so each is refused before it is parsed, at every
    // size: the parameters are restored and the room stays. Before, the first took 5 s at 1 MiB and
    // 75 s at 4 MiB, where it was parsed and only then found too long for a save.
    const auto key = [] (size_t i) { return "&quot;k" + std::to_string (i) + "&quot;:0"; };
    struct Shape
    {
        const char* what;
        std::string head;
        std::function<std::string (size_t)> item;
        std::string tail;
    };
    const Shape shapes[] = {
        { "many keys in one object", "{&quot;bands&quot;:[]", [&] (size_t i) { return "," + key (i); }, "}" },
        { "one key repeated", "{&quot;bands&quot;:[]", [] (size_t) { return std::string (",&quot;k&quot;:0"); }, "}" },
        { "many names, one in each object", "{&quot;bands&quot;:[{}", [&] (size_t i) { return ",{" + key (i) + "}"; }, "]}" },
        { "many keys in a band", "{&quot;bands&quot;:[{&quot;freqHz&quot;:80", [&] (size_t i) { return "," + key (i); }, "}]}" },
    };
    const size_t cap = (size_t) TessaryProcessor::kMaxChunkXmlBytes;
    const std::pair<const char*, size_t> sizes[] = { { "256 KiB", MiB / 4 },
                                                     { "1 MiB", MiB },
                                                     { "within a save", 4 * MiB - 64 * 1024 },
                                                     { "too long for a save", 4 * MiB },
                                                     { "at the cap (over-long)", cap } };

    const auto room = roomJson ("Den");
    for (const auto& shape : shapes)
        for (const auto& [sizeName, bytes] : sizes)
        {
            SCOPED_TRACE (std::string (shape.what) + ", " + sizeName);
            std::string text = kDeclaration + "<TESSARY profileJson=\"" + shape.head;
            const std::string tail = shape.tail + "\" profileName=\"\"><PARAM id=\"bypass\" value=\"1.0\"/>" + kOtherParams + "</TESSARY>";
            text.reserve (bytes);
            for (size_t i = 0;; ++i)
            {
                const auto item = shape.item (i);
                if (text.size() + item.size() + tail.size() > bytes)
                    break;
                text += item;
            }
            text += tail;
            ASSERT_GT (text.size(), bytes - 64);

            TessaryProcessor p;
            restoreOverDen (p, text);
            EXPECT_EQ (p.storedPageJson(), room);
            EXPECT_EQ (inside (p).profileName, "Den");
            EXPECT_EQ (inside (p).pageState.numBands, 1);
            EXPECT_LT (save (p).getSize(), (size_t) 4096) << "nothing of the refused text is saved again";
        }
}

TEST (ProcessorState, WhatASaveWritesRestoresWhole)
{
    // A restored chunk within the bounds keeps its room and whatever else it carries (a later
    // version may write parts of its own). JUCE's writer escapes what the reader took as it came
    // (each character beyond ASCII becomes a reference of six or more bytes, '&' becomes "&amp;"),
    // so saving such a chunk again could carry it past the size, or a bound, up to which a restore
    // keeps the room. The save leaves out, in document order, what no longer fits, and keeps the
    // rest; restoring that save into a fresh instance brings everything back, the room included.
    struct Parts
    {
        std::string root = kAtticAttribute + " profileName=\"Attic\"";
        std::string bypassExtra;
        std::string otherParams = kOtherParams;
        std::string children;
    };
    const auto textOf = [] (const Parts& parts) {
        return kDeclaration + "<TESSARY " + parts.root + "><PARAM id=\"bypass\" value=\"1.0\"" + parts.bypassExtra + "/>"
             + parts.otherParams + parts.children + "</TESSARY>";
    };
    const auto eAcute = [] (size_t bytes) { return repeated ("\xc3\xa9", bytes / 2); };
    const auto savedText = [] (const juce::MemoryBlock& chunk) {
        return std::string (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 9);
    };
    const auto count = [] (const std::string& text, const std::string& what) {
        int n = 0;
        for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
            ++n;
        return n;
    };

    // A child whose attribute brings the save exactly to the bound, or one byte past it (a tab
    // is written as "&#9;", so the chunk read is itself within the bound).
    const auto atTheBound = [&] (int past) {
        Parts probe;
        probe.children = "<Y b=\"\"/>";
        TessaryProcessor p;
        const auto probeChunk = chunkOf (textOf (probe));
        p.setStateInformation (probeChunk.getData(), (int) probeChunk.getSize());
        auto text = savedText (save (p));
        const auto fill = (size_t) ostrel::bridge::kMaxStateChars - text.size() - 4 + (size_t) past;
        return text.replace (text.find ("b=\"\""), 4, "b=\"" + std::string (fill, 'y') + "\t\"");
    };

    const auto withChildren = [&] (const std::string& children) {
        Parts parts;
        parts.children = children;
        return textOf (parts);
    };
    Parts foreignRootAttribute;
    foreignRootAttribute.root = kAtticAttribute + " x=\"" + eAcute (3 * MiB / 2) + "\" profileName=\"Attic\"";
    Parts foreignParameterAttribute;
    foreignParameterAttribute.bypassExtra = " note=\"" + eAcute (3 * MiB / 2) + "\"";

    Parts rootAttributes;
    rootAttributes.root = kAtticAttribute;
    for (int i = 0; i < 63; ++i)
        rootAttributes.root += " xa" + std::to_string (i) + "=\"\"";

    // Names: TESSARY, profileJson, PARAM, id, value and the children's c; 1,018 more on them.
    Parts names;
    names.root = kAtticAttribute;
    for (int i = 0; i < 1018; ++i)
        names.children += (i % 64 == 0 ? (i == 0 ? "<c" : "/><c") : "") + std::string (" n") + std::to_string (i) + "=\"\"";
    names.children += "/>";

    Parts elements;
    elements.otherParams = kOtherParams.substr (0, kOtherParams.find ("<PARAM id=\"output\""));
    elements.children = repeated ("<c/>", 4091);

    Parts bigRoom;
    std::string bigJson;
    for (const auto c : quoteHeavyJson (4 * MiB - 8192).toStdString())
        bigJson += c == '"' ? std::string ("&quot;") : std::string (1, c);
    bigRoom.root = "profileJson=\"" + bigJson + "\" profileName=\"\"";
    bigRoom.children = "<Y b=\"" + eAcute (6000) + "\"/>";

    struct Case
    {
        const char* what;
        std::string text;
        std::vector<std::pair<std::string, int>> found; // pieces of the save and how often each is in it
    };
    const Case cases[] = {
        { "1 MiB of \u00e9 in a child", withChildren ("<X a=\"" + eAcute (MiB) + "\"/>"), { { "<X ", 1 } } },
        { "1.5 MiB of \u00e9 in a child", withChildren ("<X a=\"" + eAcute (3 * MiB / 2) + "\"/>"), { { "<X ", 0 } } },
        { "almost 4 MiB of \u00e9 in a child", withChildren ("<X a=\"" + eAcute (4 * MiB - 2048) + "\"/>"), { { "<X ", 0 } } },
        // JUCE's reader reads an unknown entity as its own name: a million ampersands.
        { "1 MiB of & in a child", withChildren ("<X a=\"&" + std::string (MiB, '&') + ";\"/>"), { { "<X ", 0 } } },
        { "a child that fits after one that does not",
          withChildren ("<X a=\"" + eAcute (3 * MiB / 2) + "\"/><Y b=\"fits\"/>"), { { "<X ", 0 }, { "<Y b=\"fits\"/>", 1 } } },
        { "1.5 MiB of \u00e9 on the root", textOf (foreignRootAttribute),
          { { " x=", 0 } } },
        { "1.5 MiB of \u00e9 on a parameter's child", textOf (foreignParameterAttribute),
          { { " note=", 0 }, { "<PARAM id=\"bypass\" value=\"1.0\"/>", 1 } } },
        { "a room near its limit, then a child", textOf (bigRoom), { { "<Y ", 0 } } },
        { "a child that takes the save to the bound", atTheBound (0), { { "<Y ", 1 } } },
        { "a child one byte longer", atTheBound (1), { { "<Y ", 0 } } },
        { "63 attributes beside the room, none for its name", textOf (rootAttributes), { { " xa", 62 } } },
        { "1,024 names, none for the room's name", textOf (names), { { "<c ", 15 } } },
        { "4,096 elements, none for one parameter", textOf (elements), { { "<c/>", 4090 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_LE (c.text.size(), (size_t) ostrel::bridge::kMaxStateChars);
        const auto chunk = chunkOf (c.text);
        TessaryProcessor first;
        first.setStateInformation (chunk.getData(), (int) chunk.getSize());
        ASSERT_EQ (first.roomRestoreCount(), 1) << "the chunk's room was not taken";

        const auto saved = save (first);
        const auto text = savedText (saved);
        EXPECT_LE (text.size(), (size_t) ostrel::bridge::kMaxStateChars);
        for (const auto& [piece, times] : c.found)
            EXPECT_EQ (count (text, piece), times) << piece;

        TessaryProcessor fresh;
        fresh.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (fresh.storedPageJson(), first.storedPageJson()) << "the room is lost";
        EXPECT_EQ (inside (fresh).profileName, inside (first).profileName);
        EXPECT_EQ (inside (fresh).pageState.numBands, inside (first).pageState.numBands);
        for (auto* id : { "bypass", "correction", "delayL", "delayR", "output" })
            EXPECT_EQ (fresh.hostValue (id), first.hostValue (id)) << id;
        EXPECT_TRUE (save (fresh) == saved) << "the save did not restore whole";
    }
}

namespace
{
// Texts of the kinds a save writes and of every kind JUCE's reader took before, to compare the two
// readers on; the restore fuzz target compares them on whatever it finds.
std::vector<std::string> readerSeeds()
{
    std::vector<std::string> seeds;
    const auto saved = [&] (const juce::String& json, const juce::String& name, float correction) {
        TessaryProcessor p;
        if (json.isNotEmpty())
            p.adoptPageState (ostrel::bridge::parseState (json), json, name);
        p.hostParameter ("correction")->setValueNotifyingHost (correction);
        const auto chunk = save (p);
        seeds.emplace_back (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 9);
    };
    saved ({}, {}, 0.5f);
    saved (roomJson ("Den"), "Den", 0.25f);
    saved (roomJson (juce::String (juce::CharPointer_UTF8 ("K\xc3\xbc" "che \xf0\x9f\x98\x80 <&> \"'^`\t\n"))), "", 0.75f);
    saved (roomJson ("Den", "linear"), "A & B <c> \"d\"", 1.0f);
    saved (quoteHeavyJson (2000), {}, 0.1f);

    const char* const written[] = {
        R"(<TESSARY profileJson="" profileName=""><PAMAR id="bypass" value="nan"/><PARA avlue="1"/><PARAM id="output" value="x"/></TES>SYAR)",
        R"(<OTHER><PARAM id="bypass" value="1"/></OTHER>)",
        R"(<?xml version="1.0" encoding="UTF-8"?> <TESSARY profileJson="{&quot;bands&quot;:[]}" profileName="Room"/>)",
        R"(<TESSARY profileJson="{&quot;bands&quot;:[]}"/>)",
        R"(<tessary a='1' b = "2"c="3"><PARAM id="bypass" value="1"></PARAM >text &amp; more<![CDATA[<x>]]><!-- <y> --><?pi <z>?></tessary> trailing <junk)",
        R"(<!-- c --><?pi?>  <TESSARY x="&AMP;&Quot;&apos;&lT;&gt;&#65;&#x42;&#0;&#x0;&#169;&#x1F600;&unknown;&;&#1x;&#xZ;"><a/><b></b><c>&#12;</c></TESSARY>)",
        R"(<TESSARY a="&#1234567890123;" b="&#xFFFFFFFFF;" c="&"/>)",
        R"(<TESSARY a="1"><PARAM id="bypass" value="1"/><PARAM id="bypass" value="0"/><x><y><z a="1"/></y></x></TESSARY><TESSARY/>)",
        R"(<TESSARY a="1" a="2"/>)",
        R"(<TESSARY><p base64:v="3.AAAA" id="delayL" value="2"/></TESSARY>)",
    };
    for (auto* w : written)
        seeds.emplace_back (w);
    return seeds;
}

// A few random edits from pieces that matter to an XML reader.
std::string mutated (std::string s, std::mt19937& rng)
{
    static const char* const pieces[] = { "<", ">", "/", "\"", "'", "=", " ", "&", ";", "#", "x", "-", "!", "?", "]",
                                          "amp;", "quot;", "&lt;", "&#x41;", "&#65;", "<!--", "-->", "<?", "?>", "<![CDATA[", "]]>",
                                          "\xc3\xa9", "\xe3\x80\x80", "\xc5\xbf", "base64:", "id", "value", "PARAM", "TESSARY", "tessary",
                                          "<PARAM id=\"bypass\" value=\"1\"/>", "</TESSARY>", "\r\n", "\t", "\x0b" };
    const auto edits = 1 + rng() % 4;
    for (unsigned e = 0; e < edits; ++e)
    {
        const auto at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4)
        {
            case 0: s.insert (at, pieces[rng() % std::size (pieces)]); break;
            case 1: if (at < s.size()) s.erase (at, 1 + rng() % 8); break;
            case 2: if (at < s.size()) s[at] = pieces[rng() % std::size (pieces)][0]; break;
            default:
                if (at < s.size())
                {
                    const auto from = rng() % s.size();
                    s.insert (at, s.substr (from, 1 + rng() % 24));
                }
        }
    }
    return s;
}
} // namespace

TEST (ProcessorState, TheReaderReadsWhatJucesReaderRead)
{
    // Every text that passes the restore's checks is read as before: the same tree where JUCE's
    // reader and ValueTree::fromXml gave one, refused where they refused. Over-long texts are
    // compared as they were cut before, on the seeds only.
    using Outcome = ostrel::bridge::SavedTree::Outcome;
    std::map<Outcome, int> outcomes;
    int compared = 0;
    const auto compare = [&] (const std::string& text, bool overLong) {
        if (! tessary::test::passesRestoreChecks (text.data(), text.size(), (size_t) TessaryProcessor::kMaxChunkXmlBytes))
            return;
        ++compared;
        ++outcomes[tessary::test::readWithNewReader (text.data(), text.size(), overLong).outcome];
        const auto disagreement = tessary::test::readersDisagree (text.data(), text.size(), overLong);
        EXPECT_TRUE (disagreement.isEmpty()) << disagreement << "\ntext: " << text;
    };

    std::mt19937 rng (20261215);
    for (const auto& seed : readerSeeds())
    {
        compare (seed, false);
        compare (seed, true);
        for (int i = 0; i < 20000; ++i)
            compare (mutated (seed, rng), false);
    }

    // Enough of each kind was compared for the comparison to mean something.
    std::printf ("compared %d: %d whole, %d parameters only, %d refused by both, %d not compared\n", compared, outcomes[Outcome::whole],
                 outcomes[Outcome::parametersOnly], outcomes[Outcome::notXml], outcomes[Outcome::unsupported]);
    EXPECT_GT (compared, 50000);
    EXPECT_GT (outcomes[Outcome::whole], 20000);
    EXPECT_GT (outcomes[Outcome::notXml], 5000);
    EXPECT_GT (outcomes[Outcome::parametersOnly], 500);
}
