// Any bytes as page state text: the parser must answer with ok or an error, never crash, and an
// accepted state must come out clamped.
#include "StateParser.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    if (! ostrel::bridge::isWellFormedUtf8 (text, size))
        return 0; // the page and the saved state only ever hand over valid text

    const auto result = ostrel::bridge::parseState (juce::String::fromUTF8 (text, (int) size));
    if (result.ok != result.error.isEmpty())
        std::abort();

    if (result.ok)
    {
        const auto& s = result.settings;
        const bool clamped = s.numBands >= 0 && s.numBands <= 24 && s.correctionPct >= 0 && s.correctionPct <= 100
                          && s.delayLeftMs >= 0 && s.delayLeftMs <= 20 && s.delayRightMs >= 0 && s.delayRightMs <= 20
                          && s.outputDb >= -24 && s.outputDb <= 12 && (s.phaseMode == 0 || s.phaseMode == 1)
                          && s.firQuality >= 0 && s.firQuality <= 2;
        if (! clamped)
            std::abort();
        for (int i = 0; i < s.numBands; ++i)
        {
            const auto& b = s.bands[(size_t) i];
            if (! (b.freqHz >= 10 && b.freqHz <= 24000 && b.gainDb >= -30 && b.gainDb <= 12 && b.q >= 0.1 && b.q <= 24
                   && b.type >= 0 && b.type <= 5))
                std::abort();
        }
    }
    return 0;
}
