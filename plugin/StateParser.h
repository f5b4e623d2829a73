#pragma once
// Reads the page state JSON into clamped engine settings. Message thread only: it allocates.

#include "Settings.h"

#include <juce_core/juce_core.h>

namespace ostrel::bridge
{
// Longest page state text accepted, the deepest nesting of objects and arrays in it, the most keys
// in one object (a repeated key counted each time) and the most distinct key names in all. The
// page's own state is a few kilobytes deep three levels, with 13 keys in its widest object and 24
// names. The bounds keep hostile text (a saved project, a fuzzer) away from JUCE's recursive JSON
// parser and var destructor, and from the parts of its parser whose time grows with the square of
// the keys in one object or of the distinct names. The last two match the restore's bounds on a
// saved tree's attributes per element and names (StateReader.h).
constexpr int kMaxStateChars = 4 * 1024 * 1024;
constexpr int kMaxStateDepth = 64;
constexpr int kMaxStateKeysPerObject = 64;
constexpr int kMaxStateNames = 1024;

struct ParsedState
{
    Settings settings;
    juce::String profileName;
    bool hasParams = false; // the state carried "correctionPct", so the five host values came from it
    bool ok = false;
    juce::String error;
};

// Never throws; every field it does not find takes a fixed value; ends with sanitizeSettings.
// A text beyond the bounds above is refused before it is parsed, so any text is read or refused
// in time linear in its length.
ParsedState parseState (const juce::String& text);
ParsedState parseState (const juce::var& root);
// A literal is text, never a var holding text.
inline ParsedState parseState (const char* utf8Text) { return parseState (juce::String (juce::CharPointer_UTF8 (utf8Text))); }

// The text with every escape of a lone UTF-16 surrogate (\uD83D not followed by its low half, or
// a low half on its own) replaced by \uFFFD, the replacement character. JUCE's parser refuses
// such an escape, which a browser writes for a string cut between the halves of a pair.
juce::String replaceLoneSurrogateEscapes (const juce::String& text);

// True when the text is one JSON value by the strict grammar a browser's JSON.parse reads: no
// single quotes, no raw control characters in strings, nothing but white space after it.
bool isStrictJson (const juce::String& text);

// What parseState reads from the text, written back as strict, compact JSON with every
// character beyond ASCII escaped; empty when the text does not parse to an object or array, or
// lies beyond the bounds above.
juce::String strictJsonText (const juce::String& text);

// Depth of the deepest element of an XML text, counted without recursion, or -1 when the text
// is not plain well-formed XML of the kind JUCE's writer produces (elements, quoted attributes,
// text, comments, processing instructions, CDATA; no document type or other declarations).
// Saved state passes through it before JUCE's recursive XML parser sees it.
int xmlNestingDepth (const char* text, size_t numBytes);

// True when the bytes are complete, well-formed UTF-8 (no stray continuation byte, no sequence
// cut short, no overlong form, surrogate or code point beyond U+10FFFF). JUCE's own check lets
// some of these through, and its decoder then reads past a sequence cut short at the end.
bool isWellFormedUtf8 (const char* text, size_t numBytes);
} // namespace ostrel::bridge
