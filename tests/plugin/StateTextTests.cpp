// The page state text between JUCE's lenient JSON reader and the browser's strict one: escapes of
// half a UTF-16 pair, the strict grammar check, and the strict re-serialisation sent to the page.

#include "StateParser.h"

#include <gtest/gtest.h>

using namespace ostrel::bridge;

namespace
{
// Builds a string from UTF-8 bytes, so that bytes above 0x7F in the literals are decoded as UTF-8
// rather than taken one by one.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
// The replacement character, in UTF-8, which every escaped half without its partner must be read
// as.
const juce::String kReplacement = utf8 ("\xef\xbf\xbd");
} // namespace

// Each case puts a name into a minimal state object and checks what parseState reads back. Only a
// high half followed at once by a low half is kept as one character.
TEST (StateText, HalfASurrogatePairBecomesTheReplacementCharacter)
{
    struct Case
    {
        const char* what;
        juce::String name; // as written inside the JSON string
        juce::String read;
    };
    const Case cases[] = {
        { "high half at the end (a name cut through an emoji)", "ab\\ud83d", "ab" + kReplacement },
        { "high half in upper case before text", "\\uD83Dx", kReplacement + "x" },
        { "low half alone", "\\ude00y", kReplacement + "y" },
        { "two high halves", "\\ud83d\\ud83d", kReplacement + kReplacement },
        { "high half before an escaped non-surrogate", "\\ud83d\\u0041", kReplacement + "A" },
        { "a whole pair stays", "\\ud83d\\ude00", utf8 ("\xf0\x9f\x98\x80") },
        { "an escaped backslash before u is text", "\\\\ud83d", "\\ud83d" },
        { "escaped backslash, then a real lone half", "\\\\\\ud83d", "\\" + kReplacement },
    };
    for (const auto& c : cases)
    {
        const auto text = "{\"bands\":[],\"profileName\":\"" + c.name + "\"}";
        const auto parsed = parseState (text);
        // The name is only compared once the parse has succeeded. The case description and the
        // parser's error say which case failed.
        ASSERT_TRUE (parsed.ok) << c.what << ": " << parsed.error;
        EXPECT_EQ (parsed.profileName, c.read) << c.what;
    }

    // Text without any lone half comes back as the very same string.
    const juce::String clean = "{\"bands\":[],\"profileName\":\"\\ud83d\\ude00 \\\\u12\"}";
    EXPECT_EQ (replaceLoneSurrogateEscapes (clean), clean);
}

// A strict reader takes exactly one value of any type, with whitespace around it. It rejects
// single quotes, raw control characters inside strings, anything after the value, trailing commas,
// leading zeros, bare dots, a plus sign, unknown escapes and unquoted names.
TEST (StateText, StrictGrammarAsABrowserReadsIt)
{
    struct Case
    {
        juce::String text;
        bool strict;
    };
    const Case cases[] = {
        { "{\"bands\":[],\"a\":[1,-2.5e+3,0.25,true,false,null,{}],\"b\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"}", true },
        { " \t\r\n{ \"bands\" : [ ] } \n", true },
        { "[]", true },
        { "\"text\"", true },
        { "-0", true },
        { "{\"n\":\"\\ud83d\"}", true }, // a lone half is grammatical; the browser reads it
        { "", false },
        { "   ", false },
        { "{'bands':[]}", false },
        { "{\"bands\":[],\"n\":'x'}", false },
        { "{\"n\":\"a\tb\"}", false },          // a raw tab inside a string
        { "{\"bands\":[]} xyz", false },        // text after the value
        { "{\"bands\":[]}{}", false },
        { "{\"bands\":[],}", false },
        { "{\"bands\":[1,]}", false },
        { "{\"n\":01}", false },
        { "{\"n\":1.}", false },
        { "{\"n\":.5}", false },
        { "{\"n\":+1}", false },
        { "{\"n\":1e}", false },
        { "{\"n\":\"\\x41\"}", false },
        { "{\"n\":\"\\u12\"}", false },
        { "{\"n\":undefined}", false },
        { "{\"n\":tru}", false },
        { "{bands:[]}", false },
        { "{\"bands\":[]", false },
        { "{\"bands\" []}", false },
        { "{\"n\":\"open}", false },
        { "[1 2]", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isStrictJson (c.text), c.strict) << c.text;
}

// Each case is text that parseState reads but isStrictJson rejects. strictJsonText must turn it
// into strict text that parses to the same state.
TEST (StateText, LenientTextIsRewrittenStrictlyWithTheSameMeaning)
{
    struct Case
    {
        const char* what;
        juce::String text;
    };
    const Case cases[] = {
        { "single-quoted text", "{\"bands\":[{\"freqHz\":48,\"gainDb\":-6.5,\"q\":4.2,\"type\":'bell'}],\"profileName\":'Den'}" },
        { "raw tab and line break in the name", "{\"bands\":[{\"freqHz\":48,\"gainDb\":-6.5,\"q\":4.2}],\"profileName\":\"D\ten\nx\"}" },
        { "text after the object", "{\"bands\":[{\"freqHz\":48,\"gainDb\":-6.5,\"q\":4.2}],\"profileName\":\"Den\"} trailing" },
        { "characters beyond ASCII", utf8 ("{\"bands\":[{\"freqHz\":48,\"gainDb\":-6.5,\"q\":4.2}],\"profileName\":'K\xc3\xbc" "che \xf0\x9f\x98\x80'}") },
        { "a lone half", "{\"bands\":[{\"freqHz\":48,\"gainDb\":-6.5,\"q\":4.2}],\"profileName\":'ab\\ud83d'}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Confirms the premise, since a case that is already strict would not test the rewrite.
        ASSERT_FALSE (isStrictJson (c.text));
        const auto strict = strictJsonText (c.text);
        EXPECT_TRUE (isStrictJson (strict)) << strict;
        // All output must be ASCII, so the emoji and the accented letter have to be written as
        // escapes. The name comparison below checks that they survive.
        for (auto p = strict.getCharPointer(); ! p.isEmpty();)
            ASSERT_LT ((juce::uint32) p.getAndAdvance(), 0x80u) << "ASCII only: " << strict;

        // The lone-half case compares the replacement character on both sides, since parseState
        // replaces it before reading.
        const auto before = parseState (c.text), after = parseState (strict);
        ASSERT_TRUE (before.ok && after.ok);
        EXPECT_EQ (after.profileName, before.profileName);
        EXPECT_EQ (after.settings.numBands, 1);
        EXPECT_EQ (after.settings.bands[0].freqHz, before.settings.bands[0].freqHz);
        EXPECT_EQ (after.settings.bands[0].gainDb, before.settings.bands[0].gainDb);
        EXPECT_EQ (after.settings.bands[0].q, before.settings.bands[0].q);
    }

    // Text that does not parse yields an empty string, so callers can check isEmpty.
    EXPECT_TRUE (strictJsonText ("not json").isEmpty());
    EXPECT_TRUE (strictJsonText ("").isEmpty());
}
