// The settings clamp and the latest-value exchange.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"

namespace
{
using ostrel::Settings;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN equals NaN here, and other values compare bitwise, so 0.0 and -0.0 differ where == would
// call them equal.
bool sameDouble (double a, double b)
{
    return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof a) == 0;
}

bool sameBand (const ostrel::Band& a, const ostrel::Band& b)
{
    return sameDouble (a.freqHz, b.freqHz) && sameDouble (a.gainDb, b.gainDb) && sameDouble (a.q, b.q)
           && a.type == b.type && a.appliesLeft == b.appliesLeft && a.appliesRight == b.appliesRight;
}

// Every record is compared, whatever numBands is, so unused records must match too.
bool sameSettings (const Settings& a, const Settings& b)
{
    for (size_t i = 0; i < a.bands.size(); ++i)
        if (! sameBand (a.bands[i], b.bands[i]))
            return false;
    return a.numBands == b.numBands && sameDouble (a.correctionPct, b.correctionPct)
           && sameDouble (a.delayLeftMs, b.delayLeftMs) && sameDouble (a.delayRightMs, b.delayRightMs)
           && sameDouble (a.outputDb, b.outputDb) && a.safeHeadroom == b.safeHeadroom && a.bypass == b.bypass
           && a.phaseMode == b.phaseMode && a.firQuality == b.firQuality;
}

TEST (SettingsClamp, DefaultsPassUnchangedAndProcessAsAnIdentity)
{
    Settings s;
    Settings t = s;
    ostrel::sanitizeSettings (t);
    // Sanitizing the defaults must change nothing, including the unused records.
    EXPECT_TRUE (sameSettings (s, t));

    // At the defaults the engine only adds its interpolator's delay: no band, delay or gain
    // shapes the audio, whatever the rate.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        auto e = enginetest::preparedEngine (fs, 256, Settings {});
        enginetest::Audio a = enginetest::silence (2, 4000);
        for (size_t c = 0; c < 2; ++c)
            for (size_t n = 0; n < a[c].size(); ++n)
                a[c][n] = (float) std::sin (0.37 * (double) n + (double) c) * 0.8f;
        const enginetest::Audio in = a;
        enginetest::run (*e, a, 256);
        const int latency = e->latencySamples();
        // At default settings the reported latency is exactly the interpolator delay at every
        // rate.
        EXPECT_EQ (latency, ostrel::DelayLine::kInterpolatorDelay) << fs;
        for (size_t c = 0; c < 2; ++c)
            for (size_t n = 0; n < a[c].size(); ++n)
                ASSERT_NEAR (a[c][n], n < (size_t) latency ? 0.0f : in[c][n - (size_t) latency], 1e-6f)
                    << fs << " Hz, channel " << c << ", sample " << n;
    }
}

struct ScalarCase
{
    const char* field;
    double input;
    double expected;
};

// The band fields come from record 0; any name not matched falls through to q.
double& scalarField (Settings& s, const std::string& f)
{
    if (f == "correctionPct") return s.correctionPct;
    if (f == "delayLeftMs") return s.delayLeftMs;
    if (f == "delayRightMs") return s.delayRightMs;
    if (f == "outputDb") return s.outputDb;
    if (f == "freqHz") return s.bands[0].freqHz;
    if (f == "gainDb") return s.bands[0].gainDb;
    return s.bands[0].q;
}

TEST (SettingsClamp, ScalarTable)
{
    // Non-finite inputs go to fixed values, not to the nearest bound: correctionPct NaN or ±inf
    // gives 65, freqHz NaN gives 1000, q NaN gives 1, outputDb +inf gives 0 rather than 12, gainDb
    // -inf gives 0 rather than -30. Finite values are clamped instead: delay 25 gives 20 and q 0
    // gives 0.1.
    const ScalarCase cases[] = {
        { "correctionPct", kNaN, 65 },   { "correctionPct", kInf, 65 },  { "correctionPct", -kInf, 65 },
        { "correctionPct", -5, 0 },      { "correctionPct", 250, 100 },  { "correctionPct", 42.5, 42.5 },
        { "delayLeftMs", 25, 20 },       { "delayLeftMs", -0.5, 0 },     { "delayLeftMs", kNaN, 0 },
        { "delayLeftMs", 7.123, 7.123 }, { "delayRightMs", 25, 20 },     { "delayRightMs", -kInf, 0 },
        { "delayRightMs", -0.5, 0 },     { "outputDb", -100, -24 },      { "outputDb", 13, 12 },
        { "outputDb", kInf, 0 },         { "outputDb", -3.5, -3.5 },     { "freqHz", 5, 10 },
        { "freqHz", 30000, 24000 },      { "freqHz", kNaN, 1000 },       { "freqHz", 440, 440 },
        { "gainDb", -40, -30 },          { "gainDb", 20, 12 },           { "gainDb", -kInf, 0 },
        { "gainDb", -2.5, -2.5 },        { "q", 0, 0.1 },                { "q", 100, 24 },
        { "q", kNaN, 1 },                { "q", 24, 24 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        // With one band, record 0 is a used record and therefore gets clamped.
        s.numBands = 1;
        scalarField (s, c.field) = c.input;
        ostrel::sanitizeSettings (s);
        EXPECT_TRUE (sameDouble (scalarField (s, c.field), c.expected))
            << c.field << " " << c.input << ": expected " << c.expected << ", got " << scalarField (s, c.field);
    }
}

TEST (SettingsClamp, CodeTable)
{
    struct CodeCase
    {
        const char* field;
        int32_t input, expected;
    };
    // type outside 0..5 and phaseMode other than 0 or 1 reset to 0, firQuality outside 0..2 resets
    // to 1, while numBands is clamped to 0..24 rather than reset.
    const CodeCase cases[] = {
        { "type", 7, 0 },        { "type", -1, 0 },       { "type", 5, 5 },       { "type", 6, 0 },
        { "type", 3, 3 },        { "phaseMode", 2, 0 },   { "phaseMode", -1, 0 }, { "phaseMode", 1, 1 },
        { "firQuality", 3, 1 },  { "firQuality", -1, 1 }, { "firQuality", 0, 0 }, { "firQuality", 2, 2 },
        { "numBands", -3, 0 },   { "numBands", 30, 24 },  { "numBands", 24, 24 }, { "numBands", 7, 7 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        s.numBands = 1;
        const std::string f = c.field;
        // An unmatched name falls through to numBands.
        int32_t& v = f == "type" ? s.bands[0].type : f == "phaseMode" ? s.phaseMode : f == "firQuality" ? s.firQuality : s.numBands;
        v = c.input;
        ostrel::sanitizeSettings (s);
        EXPECT_EQ (v, c.expected) << c.field << " " << c.input;
    }
}

TEST (SettingsClamp, OnlyUsedRecordsAreClampedAndFlagsAreKept)
{
    // numBands -3: nothing is touched; 30: all 24 records are clamped.
    for (int numBands : { -3, 0, 1, 5, 24, 30 })
    {
        Settings s;
        s.numBands = numBands;
        // Every record gets out-of-range values and appliesLeft false, so clamped and untouched
        // records can be told apart.
        for (auto& b : s.bands)
        {
            b.freqHz = kNaN;
            b.gainDb = 99;
            b.q = -1;
            b.type = 9;
            b.appliesLeft = false;
        }
        s.safeHeadroom = false;
        s.bypass = true;
        ostrel::sanitizeSettings (s);
        // numBands -3 gives 0 used records, 30 gives 24, and 5 gives 5.
        const int used = std::max (0, std::min (24, numBands));
        EXPECT_EQ (s.numBands, used);
        for (int i = 0; i < 24; ++i)
        {
            const auto& b = s.bands[(size_t) i];
            if (i < used)
            {
                // NaN freqHz becomes 1000, gain 99 clamps to 12, q -1 clamps to 0.1 and type 9
                // resets to 0.
                EXPECT_EQ (b.freqHz, 1000.0) << "numBands " << numBands << " record " << i;
                EXPECT_EQ (b.gainDb, 12.0);
                EXPECT_EQ (b.q, 0.1);
                EXPECT_EQ (b.type, 0);
            }
            else
            {
                // Records past the used count keep exactly what was written.
                EXPECT_TRUE (std::isnan (b.freqHz)) << "numBands " << numBands << " record " << i;
                EXPECT_EQ (b.gainDb, 99.0);
                EXPECT_EQ (b.q, -1.0);
                EXPECT_EQ (b.type, 9);
            }
            // The channel flags pass through unchanged in used and unused records alike.
            EXPECT_FALSE (b.appliesLeft);
            EXPECT_TRUE (b.appliesRight);
        }
        EXPECT_FALSE (s.safeHeadroom);
        EXPECT_TRUE (s.bypass);
    }
}

TEST (SettingsClamp, IsIdempotentOnArbitraryValues)
{
    const double values[] = { kNaN, kInf, -kInf, -1e300, -40, -0.5, 0, 0.04, 1, 15, 1e5, 1e300 };
    const int32_t codes[] = { -7, -1, 0, 1, 2, 5, 6, 1 << 30 };
    uint32_t seed = 12345;
    // Shifting right by 8 drops the low bits, which have short periods in a power-of-two-modulus
    // generator.
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int trial = 0; trial < 500; ++trial)
    {
        Settings s;
        // numBands from -8 to 31, covering both sides of the valid range.
        s.numBands = (int32_t) (next() % 40) - 8;
        for (auto& b : s.bands)
        {
            b.freqHz = values[next() % 12];
            b.gainDb = values[next() % 12];
            b.q = values[next() % 12];
            b.type = codes[next() % 8];
        }
        s.correctionPct = values[next() % 12];
        s.delayLeftMs = values[next() % 12];
        s.delayRightMs = values[next() % 12];
        s.outputDb = values[next() % 12];
        s.phaseMode = codes[next() % 8];
        s.firQuality = codes[next() % 8];
        ostrel::sanitizeSettings (s);
        Settings again = s;
        ostrel::sanitizeSettings (again);
        // A second pass must change nothing, compared bit for bit through sameDouble.
        ASSERT_TRUE (sameSettings (s, again)) << "trial " << trial;
        ASSERT_TRUE (s.correctionPct >= 0 && s.correctionPct <= 100);
        ASSERT_TRUE (s.outputDb >= -24 && s.outputDb <= 12);
        // Only used records are range-checked, since unused ones keep their random values.
        for (int i = 0; i < s.numBands; ++i)
            ASSERT_TRUE (s.bands[(size_t) i].freqHz >= 10 && s.bands[(size_t) i].q <= 24);
    }
}

//==============================================================================
struct Stamp
{
    int id = 0;
};

// Bits: 0-1 writer, 2-3 middle, 4-5 reader, 6 fresh.
std::string describe (uint8_t s)
{
    // For example 0x24 reads as w0 m1 r2 and 0x61 as w1 m0 r2 fresh; bit 7 must never be set, so
    // it is shown loudly.
    return "w" + std::to_string (s & 3) + " m" + std::to_string ((s >> 2) & 3) + " r" + std::to_string ((s >> 4) & 3)
           + ((s & 0x40) ? " fresh" : "") + ((s & 0x80) ? " bit7!" : "");
}

// Publish writes the writer slot, swaps it with the middle and sets fresh: 0x24 (w0 m1 r2) becomes
// 0x61 (w1 m0 r2 fresh). Take swaps reader and middle and clears fresh, giving 0x09 (w1 m2 r0);
// with fresh clear it leaves the state as it is.
TEST (LatestValue, StateTrace)
{
    // Each step: operation, then the expected state byte and what a take returned.
    struct Step
    {
        char op; // 'p' publish id, 't' take
        int id;
        uint8_t state;
        bool took;
        int seen;
    };
    const std::vector<std::vector<Step>> traces = {
        // A new exchange: nothing to take.
        { { 't', 0, 0x24, false, 0 } },
        // publish A, take -> A; take again -> nothing.
        { { 'p', 1, 0x61, false, 0 }, { 't', 0, 0x09, true, 1 }, { 't', 0, 0x09, false, 1 } },
        // publish A, publish B, take -> B, A never seen; next take -> nothing.
        { { 'p', 1, 0x61, false, 0 }, { 'p', 2, 0x64, false, 0 }, { 't', 0, 0x18, true, 2 }, { 't', 0, 0x18, false, 2 } },
        // publish A, take, publish B, take -> A then B.
        { { 'p', 1, 0x61, false, 0 }, { 't', 0, 0x09, true, 1 }, { 'p', 2, 0x46, false, 0 }, { 't', 0, 0x12, true, 2 } },
    };
    for (size_t t = 0; t < traces.size(); ++t)
    {
        // Each trace starts from a new exchange in state 0x24.
        ostrel::LatestValue<Stamp> x;
        EXPECT_EQ (x.stateBits(), 0x24);
        for (size_t k = 0; k < traces[t].size(); ++k)
        {
            const Step& st = traces[t][k];
            bool took = false;
            if (st.op == 'p')
                x.publish (Stamp { st.id });
            else
                took = x.take();
            EXPECT_EQ (x.stateBits(), st.state) << "trace " << t << " step " << k << ": expected "
                                                << describe (st.state) << ", got " << describe (x.stateBits());
            if (st.op == 't')
            {
                EXPECT_EQ (took, st.took) << "trace " << t << " step " << k;
                // After a take that found nothing, value() still shows the last value taken: seen
                // stays 1 or 2.
                EXPECT_EQ (x.value().id, st.seen) << "trace " << t << " step " << k;
            }
        }
    }
}

TEST (LatestValue, ReaderSlotIsNeverWrittenByPublish)
{
    ostrel::LatestValue<Stamp> x;
    x.publish (Stamp { 1 });
    ASSERT_TRUE (x.take());
    // Publishes only rotate the writer and middle slots, so this pointer into the reader slot
    // stays valid and unchanged.
    const Stamp* held = &x.value();
    for (int id = 2; id < 10; ++id)
    {
        x.publish (Stamp { id });
        EXPECT_EQ (held->id, 1) << "publish " << id << " overwrote the reader's slot";
    }
    Stamp out;
    // take(out) copies the newest value: after publishes 2 to 9 only 9 arrives, and the values in
    // between are lost.
    EXPECT_TRUE (x.take (out));
    EXPECT_EQ (out.id, 9);
    out.id = -1;
    EXPECT_FALSE (x.take (out));
    EXPECT_EQ (out.id, -1) << "a take with nothing fresh must leave the target alone";
}

TEST (LatestValue, RandomSequencesKeepAPermutation)
{
    ostrel::LatestValue<Stamp> x;
    uint32_t seed = 99;
    int lastPublished = 0, lastTaken = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // Bit 16 of this generator picks publish or take, about half each.
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) & 1)
            x.publish (Stamp { ++lastPublished });
        else if (x.take())
        {
            // A successful take must give the newest id, strictly above the last one taken.
            EXPECT_EQ (x.value().id, lastPublished) << "the take must see the newest value";
            EXPECT_GT (x.value().id, lastTaken);
            lastTaken = x.value().id;
        }
        const uint8_t s = x.stateBits();
        const int w = s & 3, m = (s >> 2) & 3, r = (s >> 4) & 3;
        // The three slot indices must stay a permutation of 0, 1 and 2, with bit 7 clear.
        ASSERT_TRUE (w != m && m != r && w != r && w < 3 && m < 3 && r < 3 && (s & 0x80) == 0) << describe (s);
    }
}

// A value whose every word carries the same stamp: a torn copy shows mixed stamps.
struct Wide
{
    // 64 words make 512 bytes, too large to copy in one atomic step, so a torn copy would show.
    uint64_t words[64] {};
};

TEST (LatestValue, TwoThreadStressNeverSeesATornOrOlderValue)
{
    ostrel::LatestValue<Wide> x;
    std::atomic<bool> done { false };
    constexpr uint64_t kPublishes = 60000;
    std::thread writer ([&] {
        Wide w;
        for (uint64_t n = 1; n <= kPublishes; ++n)
        {
            for (auto& word : w.words)
                word = n;
            x.publish (w);
        }
        done.store (true);
    });
    uint64_t last = 0, takes = 0, torn = 0, backwards = 0;
    for (;;)
    {
        // done is read before draining, so the loop ends only after a full drain that began once
        // the writer had finished, which lets the last value arrive.
        const bool finished = done.load();
        while (x.take())
        {
            const Wide& v = x.value();
            for (auto word : v.words)
                torn += word != v.words[0] ? 1 : 0;
            // An equal stamp counts too, since each successful take must bring a newer publish.
            backwards += v.words[0] <= last ? 1 : 0;
            last = v.words[0];
            ++takes;
        }
        if (finished)
            break;
    }
    writer.join();
    EXPECT_EQ (torn, 0u);
    EXPECT_EQ (backwards, 0u);
    EXPECT_EQ (last, kPublishes) << "the final value must arrive";
    EXPECT_GT (takes, 0u);
}
} // namespace
