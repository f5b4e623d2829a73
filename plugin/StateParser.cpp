#include "StateParser.h"

#include "NameSet.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace ostrel::bridge
{
namespace
{
    int bandTypeFromWord (const juce::String& word)
    {
        // Compared exactly: the page writes these words in lower case, and anything else
        // (its own "bell" included) is a peaking band.
        if (word == "lowshelf")  return kLowShelf;
        if (word == "highshelf") return kHighShelf;
        if (word == "lowpass")   return kLowPass;
        if (word == "highpass")  return kHighPass;
        if (word == "bandpass")  return kBandPass;
        return kPeaking;
    }

    bool isNumber (const juce::var& v)
    {
        return v.isInt() || v.isInt64() || v.isDouble();
    }

    // The bounds every page state text is checked against before JUCE's parser sees it.
    struct JsonShape
    {
        int depth = 0;        // the deepest object or array
        int widestObject = 0; // the most keys in one object, repeats counted
        int names = 0;        // distinct key names, as written (escapes not decoded)
    };

    // One pass over the root value, without recursion, as far as the parser reads (to the root's
    // closing bracket). A key is a string where an object expects one, as the parser finds them in
    // any text it accepts; up to the point where the parser stops on an error, it has read no key
    // this count missed. Names are compared as written, so a name and its escaped form count twice:
    // the count never falls short. The walk stops once it is deeper than the bound, and the names
    // are counted only up to one beyond theirs.
    JsonShape measureJson (const juce::String& text)
    {
        JsonShape shape;
        const auto start = text.getCharPointer().findEndOfWhitespace();
        if (*start != '{' && *start != '[')
            return shape; // the parser stops at the first character

        const char* const begin = text.toRawUTF8();
        const char* const end = begin + text.getNumBytesAsUTF8();
        NameSet names (begin);

        struct Level
        {
            bool isObject;
            bool expectsKey;
            int keys;
        };
        std::vector<Level> open;

        for (auto* p = start.getAddress(); p < end;)
        {
            const char c = *p++;

            // The parser takes either quote as the start of a string value; in place of a key it
            // stops with an error, so counting such a string as a key never under-counts.
            if (c == '"' || c == '\'')
            {
                const auto* stringStart = p;
                while (p < end && *p != c)
                    p += (*p == '\\') ? 2 : 1;
                if (p >= end)
                    break;
                auto& level = open.back();
                if (level.isObject && level.expectsKey)
                {
                    level.expectsKey = false;
                    shape.widestObject = std::max (shape.widestObject, ++level.keys);
                    if (p > stringStart && shape.names <= kMaxStateNames && names.add (stringStart, (size_t) (p - stringStart)))
                        ++shape.names;
                }
                ++p;
            }
            else if (c == '{' || c == '[')
            {
                open.push_back ({ c == '{', c == '{', 0 });
                shape.depth = std::max (shape.depth, (int) open.size());
                if (shape.depth > kMaxStateDepth)
                    break;
            }
            else if (c == '}' || c == ']')
            {
                open.pop_back();
                if (open.empty())
                    break; // end of the root: what follows is never read
            }
            else if (c == ',' || c == ':')
            {
                auto& level = open.back();
                level.expectsKey = level.isObject && c == ',';
            }
        }
        return shape;
    }

    // Why a text is refused before JUCE's parser sees it, or null. The parser recurses once per
    // nesting level; it adds each key to its object with a search through the keys before it, and
    // each distinct name to JUCE's process-wide pool of names, a sorted array that grows by
    // insertion: unbounded, each of these costs time growing with the square of the text's length.
    const char* boundsError (const juce::String& text)
    {
        if (text.getNumBytesAsUTF8() > (size_t) kMaxStateChars)
            return "state is too long";
        const auto shape = measureJson (text);
        if (shape.depth > kMaxStateDepth)
            return "state is nested too deeply";
        if (shape.widestObject > kMaxStateKeysPerObject)
            return "state has too many keys in one object";
        if (shape.names > kMaxStateNames)
            return "state has too many names";
        return nullptr;
    }
} // namespace

namespace
{
    int hexValue (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The code unit of a \uXXXX escape starting at p (at the backslash), or -1.
    int escapedUnit (const char* p, const char* end)
    {
        if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
            return -1;
        int unit = 0;
        for (int i = 2; i < 6; ++i)
        {
            const auto h = hexValue (p[i]);
            if (h < 0)
                return -1;
            unit = unit * 16 + h;
        }
        return unit;
    }

    bool isHighSurrogate (int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
    bool isLowSurrogate (int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
} // namespace

juce::String replaceLoneSurrogateEscapes (const juce::String& text)
{
    // Every character that matters here is ASCII, so the UTF-8 bytes are walked directly. A
    // backslash always takes the next character with it, inside a string as the grammar says, and
    // outside one the parser refuses the text anyway; so an escaped backslash followed by "u"
    // is never read as an escape.
    const char* const begin = text.toRawUTF8();
    const char* const end = begin + text.getNumBytesAsUTF8();
    std::string out;
    const char* copiedUpTo = begin;

    for (const char* p = begin; p < end;)
    {
        if (*p != '\\')
        {
            ++p;
            continue;
        }
        const auto unit = escapedUnit (p, end);
        if (unit < 0)
        {
            p += (end - p >= 2) ? 2 : 1;
            continue;
        }
        if (isHighSurrogate (unit) && isLowSurrogate (escapedUnit (p + 6, end)))
        {
            p += 12;
            continue;
        }
        if (isHighSurrogate (unit) || isLowSurrogate (unit))
        {
            out.append (copiedUpTo, p);
            out.append ("\\ufffd");
            copiedUpTo = p + 6;
        }
        p += 6;
    }

    if (copiedUpTo == begin)
        return text;
    out.append (copiedUpTo, end);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

bool isStrictJson (const juce::String& text)
{
    const char* p = text.toRawUTF8();
    const char* const end = p + text.getNumBytesAsUTF8();

    const auto skipSpace = [&] { while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p; };
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    const auto digits = [&] {
        const auto start = p;
        while (p < end && isDigit (*p)) ++p;
        return p != start;
    };
    const auto literal = [&] (const char* word) {
        const auto n = std::strlen (word);
        if ((size_t) (end - p) < n || std::memcmp (p, word, n) != 0)
            return false;
        p += n;
        return true;
    };
    const auto string = [&] {
        if (p >= end || *p != '"')
            return false;
        for (++p; p < end; ++p)
        {
            const auto c = (unsigned char) *p;
            if (c == '"')
            {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\')
            {
                if (++p >= end)
                    return false;
                if (*p == 'u')
                {
                    if (escapedUnit (p - 1, end) < 0)
                        return false;
                    p += 4;
                }
                else if (std::strchr ("\"\\/bfnrt", *p) == nullptr || *p == 0)
                    return false;
            }
        }
        return false;
    };
    const auto number = [&] {
        if (p < end && *p == '-')
            ++p;
        if (p < end && *p == '0')
            ++p;
        else if (! (p < end && *p >= '1' && *p <= '9' && digits()))
            return false;
        if (p < end && *p == '.' && (++p, ! digits()))
            return false;
        if (p < end && (*p == 'e' || *p == 'E'))
        {
            ++p;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (! digits())
                return false;
        }
        return true;
    };

    // Containers are tracked on a stack of their opening brackets, without recursion.
    std::vector<char> open;
    enum class Want { value, valueOrClose, key, keyOrClose, separator };
    auto want = Want::value;

    for (;;)
    {
        skipSpace();
        switch (want)
        {
            case Want::keyOrClose:
            case Want::key:
                if (want == Want::keyOrClose && p < end && *p == '}')
                {
                    ++p;
                    open.pop_back();
                    want = Want::separator;
                    break;
                }
                if (! string())
                    return false;
                skipSpace();
                if (p >= end || *p != ':')
                    return false;
                ++p;
                want = Want::value;
                break;

            case Want::valueOrClose:
            case Want::value:
                if (want == Want::valueOrClose && p < end && *p == ']')
                {
                    ++p;
                    open.pop_back();
                    want = Want::separator;
                    break;
                }
                if (p >= end)
                    return false;
                if (*p == '{' || *p == '[')
                {
                    open.push_back (*p);
                    want = *p++ == '{' ? Want::keyOrClose : Want::valueOrClose;
                    break;
                }
                if (! (string() || literal ("true") || literal ("false") || literal ("null") || number()))
                    return false;
                want = Want::separator;
                break;

            case Want::separator:
                if (open.empty())
                    return p == end;
                if (p < end && *p == ',')
                {
                    ++p;
                    want = open.back() == '{' ? Want::key : Want::value;
                }
                else if (p < end && *p == (open.back() == '{' ? '}' : ']'))
                {
                    ++p;
                    open.pop_back();
                }
                else
                    return false;
                break;
        }
    }
}

juce::String strictJsonText (const juce::String& text)
{
    if (boundsError (text) != nullptr)
        return {};
    juce::var root;
    if (juce::JSON::parse (replaceLoneSurrogateEscapes (text), root).failed() || ! (root.isObject() || root.isArray()))
        return {};
    const auto written = juce::JSON::toString (root, juce::JSON::FormatOptions {}
                                                         .withSpacing (juce::JSON::Spacing::none)
                                                         .withEncoding (juce::JSON::Encoding::ascii)
                                                         .withMaxDecimalPlaces (17));
    // JUCE writes a few values no strict reader takes (such as undefined); those are not sent.
    return isStrictJson (written) ? written : juce::String();
}

ParsedState parseState (const juce::String& text)
{
    ParsedState result;

    if (const auto* error = boundsError (text))
    {
        result.error = error;
        return result;
    }

    juce::var root;
    const auto parsed = juce::JSON::parse (replaceLoneSurrogateEscapes (text), root);
    if (parsed.failed())
    {
        result.error = "could not parse the state: " + parsed.getErrorMessage();
        return result;
    }

    return parseState (root);
}

ParsedState parseState (const juce::var& root)
{
    ParsedState result;

    if (! root.isObject() && ! root.isArray())
    {
        result.error = "state is not an object";
        return result;
    }

    auto* const object = root.getDynamicObject();
    if (object == nullptr)
    {
        result.error = "state has no properties";
        return result;
    }

    const auto propertyOrVoid = [object] (const juce::Identifier& key) -> juce::var
    {
        return object->hasProperty (key) ? object->getProperty (key) : juce::var();
    };

    // A room name is text; anything that is neither text nor a number names no room.
    const auto name = propertyOrVoid ("profileName");
    if (name.isString() || isNumber (name))
        result.profileName = name.toString();

    const auto bands = propertyOrVoid ("bands");
    if (! bands.isArray())
    {
        result.error = "state has no bands array";
        return result;
    }

    Settings& s = result.settings;
    int count = 0;

    for (const auto& entry : *bands.getArray())
    {
        if (count >= kMaxBands)
            break;

        auto* const band = entry.getDynamicObject();
        if (band == nullptr)
            continue;
        if (band->hasProperty ("on") && ! static_cast<bool> (band->getProperty ("on")))
            continue;

        Band& b = s.bands[(size_t) count++];
        b.freqHz = static_cast<double> (band->getProperty ("freqHz"));
        b.gainDb = static_cast<double> (band->getProperty ("gainDb"));
        b.q = static_cast<double> (band->getProperty ("q"));
        b.type = bandTypeFromWord (band->getProperty ("type").toString());

        const auto stereo = band->getProperty ("stereo").toString();
        b.appliesLeft = stereo != "right";
        b.appliesRight = stereo != "left";
    }
    s.numBands = count;

    if (object->hasProperty ("correctionPct"))
    {
        result.hasParams = true;
        s.correctionPct = static_cast<double> (propertyOrVoid ("correctionPct"));
        s.delayLeftMs = static_cast<double> (propertyOrVoid ("delayLeftMs"));
        s.delayRightMs = static_cast<double> (propertyOrVoid ("delayRightMs"));
        s.outputDb = static_cast<double> (propertyOrVoid ("outputDb"));
        s.bypass = static_cast<bool> (propertyOrVoid ("bypass"));
    }

    if (object->hasProperty ("safeHeadroom"))
        s.safeHeadroom = static_cast<bool> (propertyOrVoid ("safeHeadroom"));

    if (object->hasProperty ("phaseMode"))
        s.phaseMode = propertyOrVoid ("phaseMode").toString() == "linear" ? kLinearPhase : kMinimumPhase;

    if (object->hasProperty ("firQuality"))
    {
        const auto word = propertyOrVoid ("firQuality").toString();
        s.firQuality = word == "low" ? kFirLow : word == "high" ? kFirHigh : kFirMedium;
    }

    sanitizeSettings (s);
    result.ok = true;
    return result;
}
} // namespace ostrel::bridge

namespace ostrel::bridge
{
namespace
{
    struct XmlScanner
    {
        const char* p;
        const char* end;

        bool atEnd() const { return p >= end || *p == 0; }

        bool startsWith (const char* s) const
        {
            auto q = p;
            for (; *s != 0; ++s, ++q)
                if (q >= end || *q != *s)
                    return false;
            return true;
        }

        // Moves past the next occurrence of marker; false when there is none.
        bool skipPast (const char* marker)
        {
            for (; ! atEnd(); ++p)
                if (startsWith (marker))
                {
                    p += std::strlen (marker);
                    return true;
                }
            return false;
        }

        static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

        // The characters JUCE's XML reader takes as part of a tag or attribute name.
        static bool isNameChar (char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '_' || c == '-' || c == ':' || c == '.' || (unsigned char) c >= 0x80;
        }

        void skipSpace()
        {
            while (! atEnd() && isSpace (*p))
                ++p;
        }

        bool readName()
        {
            const auto start = p;
            while (! atEnd() && isNameChar (*p))
                ++p;
            return p != start;
        }
    };
} // namespace

int xmlNestingDepth (const char* text, size_t numBytes)
{
    XmlScanner s { text, text + numBytes };
    int depth = 0, deepest = 0;

    while (! s.atEnd())
    {
        if (*s.p != '<')
        {
            ++s.p; // text; '&' entities cannot open elements without a document type
            continue;
        }

        if (s.startsWith ("<!--"))
        {
            if (! s.skipPast ("-->")) return -1;
        }
        else if (s.startsWith ("<![CDATA["))
        {
            if (! s.skipPast ("]]>")) return -1;
        }
        else if (s.startsWith ("<?"))
        {
            if (! s.skipPast ("?>")) return -1;
        }
        else if (s.startsWith ("<!"))
        {
            return -1; // a document type could define entities that expand into elements
        }
        else if (s.startsWith ("</"))
        {
            s.p += 2;
            if (! s.readName()) return -1;
            s.skipSpace();
            if (s.atEnd() || *s.p != '>') return -1;
            ++s.p;
            if (--depth < 0) return -1;
        }
        else
        {
            ++s.p;
            if (! s.readName()) return -1;

            for (;;)
            {
                s.skipSpace();
                if (s.atEnd()) return -1;

                if (s.startsWith ("/>"))
                {
                    // An element without children still stands one level below its parent; a
                    // self-closing root is a document of depth 1.
                    s.p += 2;
                    deepest = std::max (deepest, depth + 1);
                    break;
                }
                if (*s.p == '>')
                {
                    ++s.p;
                    deepest = std::max (deepest, ++depth);
                    break;
                }
                if (! s.readName()) return -1;
                s.skipSpace();
                if (s.atEnd() || *s.p != '=') return -1;
                ++s.p;
                s.skipSpace();
                if (s.atEnd() || (*s.p != '"' && *s.p != '\'')) return -1;
                const char quote = *s.p++;
                for (;; ++s.p)
                {
                    if (s.atEnd() || *s.p == '<') return -1;
                    if (*s.p == quote) break;
                }
                ++s.p;
            }
        }
    }

    return deepest;
}
} // namespace ostrel::bridge

namespace ostrel::bridge
{
bool isWellFormedUtf8 (const char* text, size_t numBytes)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + numBytes;

    while (p < end)
    {
        const unsigned c = *p++;
        if (c < 0x80)
            continue;

        int extra;
        unsigned lowest;
        if (c >= 0xC2 && c <= 0xDF)      { extra = 1; lowest = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; lowest = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; lowest = 0x10000; }
        else return false;

        if (end - p < extra)
            return false;

        unsigned codePoint = c & (0x3Fu >> extra);
        for (int i = 0; i < extra; ++i)
        {
            const unsigned next = *p++;
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }

        if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
    }
    return true;
}
} // namespace ostrel::bridge
