// TessaryProcessor's one road for a page state (adoptPageState), the bound that keeps every
// adopted state restorable, and the prepared rate the window reports.

#include "PluginCases.h"
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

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
