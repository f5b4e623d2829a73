// Page states replayed on the message thread while the audio thread automates every block and
// the designer designs: under ThreadSanitizer no race may be reported, and the settings the
// engine ends up with are the last page settings merged with the last parameter values.

#include "ProcessorProbe.h"
#include "EngineProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
void setPlain (TessaryProcessor& p, const char* id, float plain)
{
    auto* prm = inside (p).parameters.getParameter (id);
    const float v = prm->convertTo0to1 (plain);
    if (std::abs (prm->getValue() - v) > 0.000001f)
        prm->setValueNotifyingHost (v);
}

juce::String pageState (int i)
{
    juce::String bands;
    const int count = i % 7;
    for (int b = 0; b < count; ++b)
        bands << (b > 0 ? "," : "") << "{\"freqHz\":" << (60 + 37 * b + i % 50) << ",\"gainDb\":" << (-(i % 13) + b)
              << ",\"q\":" << (1 + b) << ",\"stereo\":\"" << (b % 3 == 0 ? "left" : "stereo") << "\"}";
    return "{\"profileName\":\"Room " + juce::String (i) + "\",\"correctionPct\":" + juce::String (i % 101)
         + ",\"delayLeftMs\":" + juce::String ((i % 40) * 0.25) + ",\"delayRightMs\":" + juce::String ((i % 9) * 0.5)
         + ",\"outputDb\":" + juce::String (-(i % 24)) + ",\"bypass\":" + (i % 11 == 0 ? "true" : "false")
         + ",\"phaseMode\":\"" + (i % 5 == 0 ? "linear" : "minimum") + "\",\"firQuality\":\"low\""
         + ",\"safeHeadroom\":" + (i % 2 == 0 ? "true" : "false") + ",\"bands\":[" + bands + "]}";
}

// What the window does with one "state" event: the processor adopts it, then the page's
// values reach the parameters.
void replay (TessaryProcessor& p, const juce::String& json)
{
    const auto parsed = ostrel::bridge::parseState (json);
    ASSERT_TRUE (parsed.ok) << parsed.error;
    ASSERT_NE (p.adoptPageState (parsed, json, parsed.profileName), TessaryProcessor::Adoption::refused);
    if (parsed.hasParams)
    {
        setPlain (p, "bypass", parsed.settings.bypass ? 1.0f : 0.0f);
        setPlain (p, "correction", (float) parsed.settings.correctionPct);
        setPlain (p, "delayL", (float) parsed.settings.delayLeftMs);
        setPlain (p, "delayR", (float) parsed.settings.delayRightMs);
        setPlain (p, "output", (float) parsed.settings.outputDb);
    }
    p.pushSettingsToEngine();
}

ostrel::Settings expectedMerge (TessaryProcessor& p)
{
    ostrel::Settings s;
    {
        const juce::ScopedLock lock (inside (p).pageStateLock);
        s = inside (p).pageState;
    }
    s.bypass = inside (p).parameters.getRawParameterValue ("bypass")->load() > 0.5f;
    s.correctionPct = inside (p).parameters.getRawParameterValue ("correction")->load();
    s.delayLeftMs = inside (p).parameters.getRawParameterValue ("delayL")->load();
    s.delayRightMs = inside (p).parameters.getRawParameterValue ("delayR")->load();
    s.outputDb = inside (p).parameters.getRawParameterValue ("output")->load();
    ostrel::sanitizeSettings (s);
    return s;
}

void expectSameSettings (const ostrel::Settings& actual, const ostrel::Settings& expected, const char* where)
{
    SCOPED_TRACE (where);
    EXPECT_EQ (actual.numBands, expected.numBands);
    for (int i = 0; i < expected.numBands; ++i)
    {
        const auto& a = actual.bands[(size_t) i];
        const auto& e = expected.bands[(size_t) i];
        EXPECT_EQ (a.freqHz, e.freqHz) << "band " << i;
        EXPECT_EQ (a.gainDb, e.gainDb) << "band " << i;
        EXPECT_EQ (a.q, e.q) << "band " << i;
        EXPECT_EQ (a.type, e.type) << "band " << i;
        EXPECT_EQ (a.appliesLeft, e.appliesLeft) << "band " << i;
        EXPECT_EQ (a.appliesRight, e.appliesRight) << "band " << i;
    }
    EXPECT_EQ (actual.correctionPct, expected.correctionPct);
    EXPECT_EQ (actual.delayLeftMs, expected.delayLeftMs);
    EXPECT_EQ (actual.delayRightMs, expected.delayRightMs);
    EXPECT_EQ (actual.outputDb, expected.outputDb);
    EXPECT_EQ (actual.safeHeadroom, expected.safeHeadroom);
    EXPECT_EQ (actual.bypass, expected.bypass);
    EXPECT_EQ (actual.phaseMode, expected.phaseMode);
    EXPECT_EQ (actual.firQuality, expected.firQuality);
}
} // namespace

TEST (PublishStress, PageReplaysAgainstAutomationLoseNothing)
{
    // Both sides run until each has done its share, so they overlap for the whole run.
    constexpr int kPageStates = 1500;
    constexpr int kBlocks = 1500;
    TessaryProcessor p;
    p.prepareToPlay (48000.0, 64);

    std::atomic<bool> pageDone { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        for (int i = 0; ! pageDone.load(); ++i)
        {
            // Automation delivered with the block, as a host does, on this thread.
            setPlain (p, "correction", (float) ((i * 7) % 101));
            setPlain (p, "output", (float) (-(i % 25)));
            if (i % 3 == 0)
                setPlain (p, "delayR", (float) (i % 20) * 0.5f);
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 0; n < 64; ++n)
                    buffer.setSample (ch, n, (float) std::sin (0.1 * (i * 64 + n)));
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    int last = 0;
    for (int i = 0; i < kPageStates || blocks.load() < kBlocks; ++i)
    {
        last = i;
        replay (p, pageState (i));
        if (i % 16 == 0)
        {
            juce::MemoryBlock saved; // saving takes the page lock too
            p.getStateInformation (saved);
        }
        if (i % 64 == 0)
            std::this_thread::yield();
    }
    pageDone.store (true);
    audio.join();
    EXPECT_GE (blocks.load(), kBlocks);

    // The audio thread's last block may have run before the last publish: one more block takes
    // whatever is newest, then both readers must hold the merge of what stands now.
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    p.releaseResources();

    const auto expected = expectedMerge (p);
    expectSameSettings (probe (inside (p).engine).audioSettings.value(), expected, "taken by the audio thread");

    ostrel::Settings design;
    if (! probe (inside (p).engine).designSettings.take (design))
        design = probe (inside (p).engine).designCopy;
    expectSameSettings (design, expected, "taken by the designer");

    EXPECT_EQ (inside (p).profileJson, pageState (last));
}
