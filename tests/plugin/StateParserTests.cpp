// The page-state parser: rejected texts with their exact errors, accepted texts with the exact
// settings they give, and the pre-scans that keep hostile text away from JUCE's recursive readers.

#include "AimedNames.h"
#include "NameSet.h"
#include "StateParser.h"

#include <gtest/gtest.h>

#include <set>

using ostrel::bridge::parseState;

namespace
{
// Builds a state whose bands array holds count band objects with freqHz 100, 101, 102 and so on,
// each with gain -1 and q 2; the first firstOff are switched off with "on":false and the rest are
// on. For example, bandsOf (3, 1) gives bands at 100, 101 and 102, and only 101 and 102 are on.
juce::String bandsOf (int count, int firstOff = 0)
{
    juce::StringArray entries;
    for (int i = 0; i < count; ++i)
        entries.add ("{\"freqHz\":" + juce::String (100 + i) + ",\"gainDb\":-1,\"q\":2,\"on\":"
                     + (i < firstOff ? "false" : "true") + "}");
    // The list is wrapped in a root object so that parseState gets a complete state holding
    // nothing but bands.
    return "{\"bands\":[" + entries.joinIntoString (",") + "]}";
}
} // namespace

// Every rejected text must also leave the result at its defaults (no bands, correction 100,
// hasParams false), so a caller that ignores ok still takes nothing from the text.
TEST (StateParser, RejectedTextsGiveTheirExactErrors)
{
    struct Case
    {
        juce::String text;
        const char* error;
    };
    const Case cases[] = {
        { "", "state is not an object" },
        { "   ", "state is not an object" },
        { "\n\t ", "state is not an object" },
        { "[]", "state has no properties" },
        { "[{\"bands\":[]}]", "state has no properties" },
        { "{}", "state has no bands array" },
        { "{\"bands\": {}}", "state has no bands array" },
        { "{\"bands\": null}", "state has no bands array" },
        { "{\"bands\": \"[]\"}", "state has no bands array" },
        { "{\"bands\": 3}", "state has no bands array" },
        { "{bands: []}", "could not parse the state: 1:2: error: Expected a property name in double-quotes" },
        { "bands", "could not parse the state: 1:1: error: Expected '{' or '['" },
        { "  x", "could not parse the state: 1:3: error: Expected '{' or '['" },
        { "\n\n  {\"bands\": [}", "could not parse the state: 3:14: error: Syntax error" },
        { "{\"bands\": [", "could not parse the state: 1:12: error: Unexpected EOF in array declaration" },
        { "{\"bands\": []", "could not parse the state: 1:13: error: Expected ',' or '}'" },
        { "{\"bands\": [], \"a\": \"open", "could not parse the state: 1:25: error: Unexpected EOF in string constant" },
        { "{\"a\" 1}", "could not parse the state: 1:6: error: Expected ':'" },
    };

    for (const auto& c : cases)
    {
        const auto r = parseState (c.text);
        EXPECT_FALSE (r.ok) << "text: " << c.text;
        EXPECT_EQ (r.error, juce::String (c.error)) << "text: " << c.text;
        // Checking the defaults here shows that a failed parse leaves no partial reading behind.
        EXPECT_EQ (r.settings.numBands, 0) << "text: " << c.text;
        EXPECT_EQ (r.settings.correctionPct, 100.0) << "text: " << c.text;
        EXPECT_FALSE (r.hasParams) << "text: " << c.text;
    }
}

// Only bands with "on" true are taken, and root keys the parser does not read, such as "version"
// and "baseline", are ignored and cause no error.
TEST (StateParser, TypicalPageState)
{
    const auto r = parseState (R"({"version":1,"profileName":"Demo room","profileAt":"2024-05-01","bypass":false,
        "correctionPct":65,"delayLeftMs":0.354,"delayRightMs":0,"outputDb":-1.5,"phaseMode":"linear",
        "firQuality":"high","safeHeadroom":true,
        "bands":[{"id":1,"freqHz":48,"gainDb":-6.5,"q":4.2,"type":"bell","stereo":"stereo","on":true},
                 {"id":2,"freqHz":90,"gainDb":-3,"q":2,"type":"bell","stereo":"left","on":false}],
        "baseline":{"x":[1,2,3]}})");

    // ASSERT rather than EXPECT, so a failed parse stops before the band records are read.
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.error, "");
    EXPECT_EQ (r.profileName, "Demo room");
    // One band, not two: the second entry has "on":false and takes no slot.
    EXPECT_EQ (r.settings.numBands, 1);
    const auto& b = r.settings.bands[0];
    EXPECT_EQ (b.freqHz, 48.0);
    EXPECT_EQ (b.gainDb, -6.5);
    EXPECT_EQ (b.q, 4.2);
    EXPECT_EQ (b.type, ostrel::kPeaking);
    EXPECT_TRUE (b.appliesLeft);
    EXPECT_TRUE (b.appliesRight);
    EXPECT_TRUE (r.hasParams);
    EXPECT_EQ (r.settings.correctionPct, 65.0);
    EXPECT_EQ (r.settings.delayLeftMs, 0.354);
    EXPECT_EQ (r.settings.delayRightMs, 0.0);
    EXPECT_EQ (r.settings.outputDb, -1.5);
    EXPECT_FALSE (r.settings.bypass);
    EXPECT_TRUE (r.settings.safeHeadroom);
    EXPECT_EQ (r.settings.phaseMode, ostrel::kLinearPhase);
    EXPECT_EQ (r.settings.firQuality, ostrel::kFirHigh);
    // The bands storage has a fixed size, so this record exists but is unused, and it still holds
    // its default 1000 Hz.
    EXPECT_EQ (r.settings.bands[1].freqHz, 1000.0) << "records beyond numBands keep their defaults";
}

// Text after the root object closes is never read, so trailing words or unbalanced brackets still
// parse. The defaults are correction 100, no delay, 0 dB output, headroom on, phaseMode 0 and
// firQuality 1.
TEST (StateParser, MinimalStateTakesTheDefaults)
{
    for (const juce::String text : { "{\"bands\": []}", "{\"bands\": []} xyz", "  {\"bands\":[]}[[[" })
    {
        const auto r = parseState (text);
        ASSERT_TRUE (r.ok) << text << ": " << r.error;
        EXPECT_EQ (r.settings.numBands, 0) << text;
        EXPECT_FALSE (r.hasParams) << text;
        EXPECT_EQ (r.settings.correctionPct, 100.0) << text;
        EXPECT_EQ (r.settings.delayLeftMs, 0.0) << text;
        EXPECT_EQ (r.settings.outputDb, 0.0) << text;
        EXPECT_FALSE (r.settings.bypass) << text;
        EXPECT_TRUE (r.settings.safeHeadroom) << text;
        EXPECT_EQ (r.settings.phaseMode, 0) << text;
        EXPECT_EQ (r.settings.firQuality, 1) << text;
        EXPECT_EQ (r.profileName, "") << text;
    }
}

// At most 24 bands are taken. Off bands use no slot, and entries that are not objects are skipped.
TEST (StateParser, BandEntriesAreReadSkippedAndLimited)
{
    struct Case
    {
        juce::String text;
        int numBands;
        double firstFreq; // of record 0 when numBands > 0
    };
    // Traces: bandsOf (30, 10) has records 10 to 29 on, so 20 bands starting at 110; in bandsOf
    // (24, 24) every band is off, so none are taken. A band with no "on" counts as on. 0, null,
    // "no" and "" count as off, while "yes", "1", " TRUE " and {} count as on.
    const Case cases[] = {
        { bandsOf (30), 24, 100.0 },
        { bandsOf (30, 10), 20, 110.0 },
        { bandsOf (24, 24), 0, 0.0 },
        { R"({"bands":[5,"x",null,[1],{"freqHz":300}]})", 1, 300.0 },
        { R"({"bands":[{"freqHz":200,"on":0},{"freqHz":210,"on":null},{"freqHz":220,"on":"yes"}]})", 1, 220.0 },
        { R"({"bands":[{"freqHz":200,"on":"no"},{"freqHz":210,"on":"1"},{"freqHz":220,"on":{}}]})", 2, 210.0 },
        { R"({"bands":[{"freqHz":200,"on":""},{"freqHz":230,"on":" TRUE "}]})", 1, 230.0 },
    };

    for (const auto& c : cases)
    {
        const auto r = parseState (c.text);
        ASSERT_TRUE (r.ok) << c.text << ": " << r.error;
        EXPECT_EQ (r.settings.numBands, c.numBands) << c.text;
        if (c.numBands > 0)
            EXPECT_EQ (r.settings.bands[0].freqHz, c.firstFreq) << c.text;
    }

    // 30 all on: the first 24 in order.
    const auto r = parseState (bandsOf (30));
    // Kept bands stay in text order: record i holds 100 + i.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (r.settings.bands[(size_t) i].freqHz, 100.0 + i) << "record " << i;
}

// Each case is one band object, and the expected values come after clamping. Frequency is held to
// 10–24000 Hz, gain to -30–12 dB and q to 0.1–24; a missing or unusable value clamps from zero.
TEST (StateParser, BandFieldsAreReadAndClamped)
{
    struct Case
    {
        const char* band; // one band object
        double freqHz, gainDb, q;
        int type;
        bool left, right;
    };
    // For example, {"freqHz":5,"gainDb":-40,"q":100} reads as 10, -30 and 24. A numeric prefix of
    // a string is read ("250Hz" gives 250), and true reads as 1. Type and stereo words match only
    // in exact lower case; any other word, and any number, gives type 0 and both sides.
    const Case cases[] = {
        { R"({})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"freqHz":5,"gainDb":-40,"q":100})", 10.0, -30.0, 24.0, 0, true, true },
        { R"({"freqHz":30000,"gainDb":20,"q":0})", 24000.0, 12.0, 0.1, 0, true, true },
        { R"({"freqHz":"250Hz","gainDb":"-2.5","q":true})", 250.0, -2.5, 1.0, 0, true, true },
        { R"({"freqHz":null,"gainDb":false,"q":[3]})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"type":"bell"})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"type":"lowshelf"})", 10.0, 0.0, 0.1, 1, true, true },
        { R"({"type":"Lowshelf"})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"type":"highshelf"})", 10.0, 0.0, 0.1, 2, true, true },
        { R"({"type":"lowpass"})", 10.0, 0.0, 0.1, 3, true, true },
        { R"({"type":"highpass"})", 10.0, 0.0, 0.1, 4, true, true },
        { R"({"type":"bandpass"})", 10.0, 0.0, 0.1, 5, true, true },
        { R"({"type":3})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"stereo":"left"})", 10.0, 0.0, 0.1, 0, true, false },
        { R"({"stereo":"right"})", 10.0, 0.0, 0.1, 0, false, true },
        { R"({"stereo":"LEFT"})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"stereo":"Left"})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"stereo":"stereo"})", 10.0, 0.0, 0.1, 0, true, true },
        { R"({"freqHz":1e400})", 10.0, 0.0, 0.1, 0, true, true }, // not finite: the fallback, 1000
    };

    for (const auto& c : cases)
    {
        const auto text = juce::String ("{\"bands\":[") + c.band + "]}";
        const auto r = parseState (text);
        ASSERT_TRUE (r.ok) << text << ": " << r.error;
        ASSERT_EQ (r.settings.numBands, 1) << text;
        const auto& b = r.settings.bands[0];
        // The table row for 1e400 lists 10.0, so the expected frequency is switched here to 1000,
        // the value that a non-finite reading becomes.
        const double expectedFreq = juce::String (c.band).contains ("1e400") ? 1000.0 : c.freqHz;
        EXPECT_EQ (b.freqHz, expectedFreq) << text;
        EXPECT_EQ (b.gainDb, c.gainDb) << text;
        EXPECT_EQ (b.q, c.q) << text;
        EXPECT_EQ (b.type, c.type) << text;
        EXPECT_EQ (b.appliesLeft, c.left) << text;
        EXPECT_EQ (b.appliesRight, c.right) << text;
    }
}

// hasParams is set only when the root has "correctionPct", whatever its type, even null. Without
// it, delays, output and bypass are not read and keep their defaults, as the first case shows with
// its ignored delayLeftMs of 5.
TEST (StateParser, HostValuesAreReadOnlyWithCorrectionPresent)
{
    struct Case
    {
        const char* fields; // root fields besides "bands"
        bool hasParams;
        double correction, delayL, delayR, output;
        bool bypass;
    };
    // Clamps traced: correction 150 gives 100 and -5 gives 0; delayLeftMs -1 gives 0; delayRightMs
    // 25 gives 20; outputDb 20 gives 12 and -100 gives -24. Non-numbers read as true→1, null→0 and
    // {}→0, while "yes", 1 and [] make bypass true and "0" leaves it false.
    const Case cases[] = {
        { R"("delayLeftMs":5,"outputDb":-3,"bypass":true)", false, 100.0, 0.0, 0.0, 0.0, false },
        { R"("correctionPct":null)", true, 0.0, 0.0, 0.0, 0.0, false },
        { R"("correctionPct":150,"delayLeftMs":-1,"delayRightMs":25,"outputDb":20)", true, 100.0, 0.0, 20.0, 12.0, false },
        { R"("correctionPct":-5,"outputDb":-100,"bypass":"yes")", true, 0.0, 0.0, 0.0, -24.0, true },
        { R"("correctionPct":"42.5","delayLeftMs":"1.25ms","bypass":1)", true, 42.5, 1.25, 0.0, 0.0, true },
        { R"("correctionPct":true,"bypass":"0")", true, 1.0, 0.0, 0.0, 0.0, false },
        { R"("correctionPct":{},"bypass":[])", true, 0.0, 0.0, 0.0, 0.0, true },
    };

    for (const auto& c : cases)
    {
        const auto text = juce::String ("{\"bands\":[],") + c.fields + "}";
        const auto r = parseState (text);
        ASSERT_TRUE (r.ok) << text << ": " << r.error;
        EXPECT_EQ (r.hasParams, c.hasParams) << text;
        EXPECT_EQ (r.settings.correctionPct, c.correction) << text;
        EXPECT_EQ (r.settings.delayLeftMs, c.delayL) << text;
        EXPECT_EQ (r.settings.delayRightMs, c.delayR) << text;
        EXPECT_EQ (r.settings.outputDb, c.output) << text;
        EXPECT_EQ (r.settings.bypass, c.bypass) << text;
    }
}

// Headroom stays on unless the value is null or false. Only the exact word "linear" selects phase
// mode 1. firQuality "low" gives 0 and "high" gives 2, and anything else gives 1. A room name is
// taken from a string or a number; other types leave it empty.
TEST (StateParser, PageSwitchesAndRoomName)
{
    struct Case
    {
        const char* fields;
        bool safeHeadroom;
        int phaseMode, firQuality;
        const char* profileName;
    };
    const Case cases[] = {
        { R"("safeHeadroom":null)", false, 0, 1, "" },
        { R"("safeHeadroom":false)", false, 0, 1, "" },
        { R"("safeHeadroom":"yes")", true, 0, 1, "" },
        { R"("phaseMode":"linear")", true, 1, 1, "" },
        { R"("phaseMode":"Linear")", true, 0, 1, "" },
        { R"("phaseMode":1)", true, 0, 1, "" },
        { R"("phaseMode":null,"firQuality":null)", true, 0, 1, "" },
        { R"("firQuality":"low")", true, 0, 0, "" },
        { R"("firQuality":"high")", true, 0, 2, "" },
        { R"("firQuality":"HIGH")", true, 0, 1, "" },
        { R"("firQuality":"medium")", true, 0, 1, "" },
        { R"("profileName":null)", true, 0, 1, "" },
        { R"("profileName":12)", true, 0, 1, "12" },
        { R"("profileName":2.5)", true, 0, 1, "2.5" },
        { R"("profileName":true)", true, 0, 1, "" },
        { R"("profileName":{"a":1})", true, 0, 1, "" },
        { R"("profileName":["Kitchen"])", true, 0, 1, "" },
        { R"("profileName":"Küche \"2\"")", true, 0, 1, "Küche \"2\"" },
    };

    for (const auto& c : cases)
    {
        // The fields are built through CharPointer_UTF8 so that the non-ASCII room name in the
        // table is decoded as UTF-8, not taken byte by byte as ASCII.
        const auto text = juce::String ("{\"bands\":[],") + juce::String (juce::CharPointer_UTF8 (c.fields)) + "}";
        const auto r = parseState (text);
        ASSERT_TRUE (r.ok) << text << ": " << r.error;
        EXPECT_EQ (r.settings.safeHeadroom, c.safeHeadroom) << text;
        EXPECT_EQ (r.settings.phaseMode, c.phaseMode) << text;
        EXPECT_EQ (r.settings.firQuality, c.firQuality) << text;
        EXPECT_EQ (r.profileName, juce::String (juce::CharPointer_UTF8 (c.profileName))) << text;
    }

    // A 500-character name comes back whole, so names are not shortened.
    const auto longName = juce::String::repeatedString ("n", 500);
    const auto r = parseState ("{\"profileName\":\"" + longName + "\",\"bands\":[]}");
    EXPECT_EQ (r.profileName, longName);

    // The room name is read before the bands check, so even a rejected result carries it.
    const auto noBands = parseState (R"({"profileName":"Hall"})");
    EXPECT_FALSE (noBands.ok);
    EXPECT_EQ (noBands.profileName, "Hall") << "read before the bands are found missing";
}

// The bounds are checked before parsing: 64 levels of nesting, 4 MiB of text, 64 keys in any one
// object (counted per occurrence, so repeats count) and 1,024 distinct names in the whole text.
// Brackets and keys inside double- or single-quoted strings do not count, and neither does text
// after the root.
TEST (StateParser, TextsBeyondTheBoundsAreRejectedBeforeParsing)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool ok;
        const char* error;
    };
    // An object of count keys named from first on ("k0", "k1", ...), or one key repeated.
    const auto keys = [] (int count, int first = 0, bool repeat = false) {
        // Pairs are named "k0", "k1" and so on, or all "k<first>" when repeat is set, and each has
        // the value 0.
        juce::StringArray pairs;
        for (int i = 0; i < count; ++i)
            pairs.add ("\"k" + juce::String (repeat ? first : first + i) + "\":0");
        return "{" + pairs.joinIntoString (",") + "}";
    };
    // A state whose band list holds objects of 64 keys each, names running on from one to the next.
    const auto names = [&] (int count) {
        // Objects take 64 keys at a time, and the last one takes the remainder, so names (1023)
        // yields 1023 distinct names spread over 16 objects.
        juce::StringArray objects;
        for (int first = 0; first < count; first += 64)
            objects.add (keys (std::min (64, count - first), first));
        return "{\"bands\":[" + objects.joinIntoString (",") + "]}";
    };
    // Drops the object's opening brace and puts "bands":[] first, which adds one key: keys (63)
    // becomes an object of 64 keys, and keys (64) one of 65.
    const auto withBands = [] (const juce::String& object) { return "{\"bands\":[]," + object.substring (1); };
    // Traces: the root object is level 1, so 63 brackets reach level 64 and 64 reach 65. names
    // (1023) plus "bands" makes 1,024 names. Thirty copies of k0–k59 give 1,800 keys but only 61
    // names. After the nested object closes, the root's own count resumes and reaches 65.
    const Case cases[] = {
        { "64 levels", "{\"bands\":[],\"x\":" + juce::String::repeatedString ("[", 63) + juce::String::repeatedString ("]", 63) + "}", true, "" },
        { "65 levels", "{\"bands\":[],\"x\":" + juce::String::repeatedString ("[", 64) + juce::String::repeatedString ("]", 64) + "}", false, "state is nested too deeply" },
        { "a million levels", juce::String::repeatedString ("[", 1000000), false, "state is nested too deeply" },
        { "brackets inside strings do not count", "{\"bands\":[],\"x\":\"" + juce::String::repeatedString ("[{", 1000) + "\"}", true, "" },
        { "escaped quotes keep the string open", "{\"bands\":[],\"x\":\"\\\"" + juce::String::repeatedString ("[", 1000) + "\"}", true, "" },
        { "single-quoted strings", "{\"bands\":[],\"x\":'" + juce::String::repeatedString ("{", 1000) + "'}", true, "" },
        { "deep text after the root is never read", "{\"bands\":[]}" + juce::String::repeatedString ("[", 100000), true, "" },
        { "over four megabytes", "{\"bands\":[],\"x\":\"" + juce::String::repeatedString ("a", 4 * 1024 * 1024) + "\"}", false, "state is too long" },
        { "64 keys in one object", withBands (keys (63)), true, "" },
        { "65 keys in one object", withBands (keys (64)), false, "state has too many keys in one object" },
        { "a key repeated 65 times", withBands (keys (64, 0, true)), false, "state has too many keys in one object" },
        { "65 keys in a band", "{\"bands\":[" + keys (65) + "]}", false, "state has too many keys in one object" },
        { "65 keys in an object after a deeper one", "{\"bands\":[{\"a\":{\"b\":[1]}}]," + keys (64).substring (1), false, "state has too many keys in one object" },
        { "each object's keys counted apart", "{\"bands\":[" + keys (64) + "," + keys (64) + "]}", true, "" },
        { "keys inside strings are text", "{\"bands\":[],\"x\":\"" + keys (100).replace ("\"", "\\\"") + "\",\"y\":'" + keys (100) + "'}", true, "" },
        { "values in an array are no keys", "{\"bands\":[" + juce::String::repeatedString ("\"k\",", 100) + "0]}", true, "" },
        { "1,024 names", names (1023), true, "" },
        { "1,025 names", names (1024), false, "state has too many names" },
        { "a name in many objects counts once", "{\"bands\":[" + juce::String::repeatedString (keys (60) + ",", 30) + "{}]}", true, "" },
    };

    // Every text also goes through strictJsonText, which gives an empty result exactly when
    // parseState rejects the text for these bounds.
    for (const auto& c : cases)
    {
        const auto r = parseState (c.text);
        EXPECT_EQ (r.ok, c.ok) << c.what << ": " << r.error;
        EXPECT_EQ (r.error, juce::String (c.error)) << c.what;
        // The window's "restore" reads the stored text with the same bounds.
        EXPECT_EQ (ostrel::bridge::strictJsonText (c.text).isNotEmpty(), c.ok) << c.what;
    }
}

TEST (StateParser, NamesAreHashedWithAKeyTheTextCannotKnow)
{
    // SipHash-2-4's published answers, key 00 01 .. 0f, message 00 01 .. of each length: empty,
    // within one word, exactly one word, one word and some, the longest of the published table.
    const ostrel::bridge::NameHashKey key { 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull };
    // The message holds the bytes 0 to 62; each check hashes a prefix of it.
    std::string message;
    for (int i = 0; i < 63; ++i)
        message += (char) i;
    // Each pair is a prefix length and the 64-bit hash expected for that prefix under the key
    // above.
    const std::pair<size_t, uint64_t> known[] = { { 0, 0x726fdb47dd0e0e31ull }, { 1, 0x74f839c593dc67fdull },
                                                  { 7, 0xab0200f58b01d137ull }, { 8, 0x93f5f5799a932462ull },
                                                  { 15, 0xa129ca6149be45e5ull }, { 63, 0x958a324ceb064572ull } };
    for (const auto& [length, hash] : known)
        EXPECT_EQ (ostrel::bridge::sipHash24 (message.data(), length, key), hash) << length << " bytes";

    // Names that all fall into one slot of a 2,048-slot table under the unkeyed hash the reader
    // used before spread out under the process's key (about 800 slots are expected to be taken).
    const auto aimed = tessary::test::namesAimedAtFnv1a (1017);
    // Masking with 2047 keeps the low 11 bits, which is the slot index in a table of 2,048 slots.
    std::set<uint64_t> unkeyedSlots, keyedSlots;
    for (const auto& name : aimed)
    {
        unkeyedSlots.insert (tessary::test::unkeyedFnv1a (name) & 2047);
        keyedSlots.insert (ostrel::bridge::nameHash (name.data(), name.size()) & 2047);
    }
    // Under the unkeyed hash, all 1017 aimed names must share one slot.
    EXPECT_EQ (unkeyedSlots.size(), 1u);
    // With random placement, 1017 names take about 2048 × (1 − e^(−1017/2048)) ≈ 801 slots; the
    // bound of 600 leaves room for chance.
    EXPECT_GT (keyedSlots.size(), 600u);
}

// xmlNestingDepth gives the deepest element level, 0 when there are no elements, and -1 for any
// text it does not take as plain XML. Comments, CDATA, processing instructions and quoted
// attribute values are skipped, so brackets inside them do not count, and a self-closing element
// counts as one level.
TEST (StateParser, XmlDepthScanFollowsTheElementStructure)
{
    struct Case
    {
        const char* what;
        std::string text;
        int depth; // -1: not plain XML
    };
    // nest (n) opens n nested <a> elements and closes them, giving depth n.
    const auto nest = [] (int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "<a>";
        for (int i = 0; i < n; ++i) s += "</a>";
        return s;
    };
    const Case cases[] = {
        { "saved state", R"(<?xml version="1.0" encoding="UTF-8"?> <TESSARY profileJson="{&quot;bands&quot;:[]}" profileName=""><PARAM id="bypass" value="0.0"/></TESSARY>)", 2 },
        { "a self-closing root", R"(<TESSARY profileJson="{&quot;bands&quot;:[]}" profileName="Room"/>)", 1 },
        { "empty elements are one level down", "<r><a/><b x='1'/><c></c></r>", 2 },
        { "closing brackets inside values", R"(<r a="/>" b='>'><c/></r>)", 2 },
        { "comments, CDATA and instructions", "<r><!-- <a><a> --><![CDATA[<b><b>]]><?pi <c>?><d/></r>", 2 },
        { "a thousand levels", nest (1000), 1000 },
        { "text with entities", "<r>&lt;a&gt; &amp; text</r>", 1 },
        { "document type", "<!DOCTYPE r [<!ENTITY e \"<a/>\">]><r>&e;</r>", -1 },
        { "unterminated comment", "<r><!-- ", -1 },
        { "quote that is no attribute value", R"(<r "><a><a><a>)", -1 },
        { "comment inside a tag", R"(<r <!-- " --> ><a><a>)", -1 },
        { "unquoted attribute value", "<r a=b><a>", -1 },
        { "less-than inside a value", R"(<r a="<a>"/>)", -1 },
        { "tag without a name", "< ><a>", -1 },
        { "stray closing tag", "</r><a>", -1 },
        { "unterminated tag", "<r a=\"1\"", -1 },
        { "nothing", "", 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ostrel::bridge::xmlNestingDepth (c.text.data(), c.text.size()), c.depth) << c.what << ": " << c.text.substr (0, 80);

    // The explicit length of 24 keeps the zero byte and the three <b> tags after it in the string.
    // The scan stops at the zero, so the answer is 2 and the unclosed tags are never seen.
    const std::string withZero ("<r><a></a></r>\0<b><b><b>", 24);
    EXPECT_EQ (ostrel::bridge::xmlNestingDepth (withZero.data(), withZero.size()), 2) << "stops at a zero byte";
}

// Each malformed case is a byte sequence that a lenient decoder could turn into some other
// character, so the check must refuse it outright.
TEST (StateParser, Utf8CheckRejectsWhatTheDecoderWouldMisread)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool wellFormed;
    };
    const Case cases[] = {
        { "ASCII", "plain text", true },
        { "two, three and four bytes", "\xc3\xa4 \xe2\x82\xac \xf0\x9f\x8e\xb5", true },
        { "empty", "", true },
        { "continuation missing", "\xc3(", false },
        { "cut short at the end", "ab\xe2\x82", false },
        { "lone continuation byte", "a\x80", false },
        { "overlong two bytes", "\xc0\xaf", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", false },
        { "invalid lead byte", "\xff", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ostrel::bridge::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed) << c.what;
}

// The plug-in's side of the shared state table: every page state in tests/data/state-cases.json
// gives the reading that the page's guard gives too (tests/page/state-cases.test.js).
TEST (StateParser, ReadsEverySharedStateCaseAsThePageDoes)
{
    // The table file is looked up in the data directory named by TESSARY_TEST_DATA_DIR.
    const auto file = juce::File (TESSARY_TEST_DATA_DIR).getChildFile ("state-cases.json");
    juce::var table;
    ASSERT_TRUE (juce::JSON::parse (file.loadFileAsString(), table).wasOk()) << file.getFullPathName();
    // A missing or empty "cases" array fails the test instead of letting it pass with nothing
    // checked.
    const auto* cases = table["cases"].getArray();
    ASSERT_TRUE (cases != nullptr && ! cases->isEmpty());

    // Three types map to their words; any other type becomes "type N", so a mismatch prints the
    // number.
    const auto typeWord = [] (int type) -> juce::String {
        switch (type)
        {
            case ostrel::kPeaking:   return "bell";
            case ostrel::kLowShelf:  return "lowshelf";
            case ostrel::kHighShelf: return "highshelf";
            default:                 return "type " + juce::String (type);
        }
    };
    // The two side flags map to one word, with "none" when the band applies to neither side.
    const auto sidesWord = [] (const ostrel::Band& b) -> juce::String {
        return b.appliesLeft && b.appliesRight ? "both" : b.appliesLeft ? "left" : b.appliesRight ? "right" : "none";
    };
    // The readings index these arrays directly, so phaseMode must be 0–1 and firQuality 0–2, the
    // ranges the parser gives in the tests above.
    const char* const phaseWords[] = { "minimum", "linear" };
    const char* const firWords[] = { "low", "medium", "high" };

    for (const auto& c : *cases)
    {
        const auto name = c["name"].toString();
        // The case's state object is written back out as one line of JSON, so the parser reads
        // text as it would from the page.
        const auto text = juce::JSON::toString (c["state"], true);
        const auto r = parseState (text);
        ASSERT_TRUE (r.ok) << name << ": " << r.error;

        const auto& want = c["reading"];
        const auto* bands = want["bands"].getArray();
        // ASSERT on the count, so the loop below never reads a band record the parser did not
        // fill.
        ASSERT_EQ (r.settings.numBands, bands->size()) << name;
        for (int i = 0; i < bands->size(); ++i)
        {
            const auto& w = bands->getReference (i);
            const auto& b = r.settings.bands[(size_t) i];
            // A tolerance of 1e-9 absorbs rounding in numbers that passed through JSON text.
            EXPECT_NEAR (b.freqHz, (double) w["freqHz"], 1e-9) << name << " band " << i;
            EXPECT_NEAR (b.gainDb, (double) w["gainDb"], 1e-9) << name << " band " << i;
            EXPECT_NEAR (b.q, (double) w["q"], 1e-9) << name << " band " << i;
            EXPECT_EQ (typeWord (b.type), w["type"].toString()) << name << " band " << i;
            EXPECT_EQ (sidesWord (b), w["sides"].toString()) << name << " band " << i;
        }
        EXPECT_EQ (r.settings.safeHeadroom, (bool) want["safeHeadroom"]) << name;
        EXPECT_EQ (juce::String (phaseWords[r.settings.phaseMode]), want["phaseMode"].toString()) << name;
        EXPECT_EQ (juce::String (firWords[r.settings.firQuality]), want["firQuality"].toString()) << name;
    }
}
