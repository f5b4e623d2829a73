#include "StateReader.h"

#include "NameSet.h"
#include "StateParser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The reading below follows juce::XmlDocument (JUCE 8.0.6, juce_XmlDocument.cpp) step by step, on
// the text's bytes: one position in the text ("input" there, p here), advanced and stepped back one
// character at a time where JUCE's reader does so, the same flags for running out of text and for an
// error (an error that JUCE's reader lets it carry on after clears an earlier one there, and here),
// and the same character classes, asked of the same JUCE functions (some depend on the C locale).
// What differs is only how the work is done: each search for a delimiter remembers its last answer,
// attribute values are collected in one buffer and turned into a juce::String once, repeated
// attributes are found with a keyed hash table (NameSet.h), names become juce::Identifiers once per
// distinct name (looked up by the same keyed hash), and the value tree is built directly. Where JUCE's reader would go somewhere this one does not follow
// (SavedTree::Outcome::unsupported), the text is refused.

namespace ostrel::bridge
{
namespace
{
using juce::juce_wchar;

// The first occurrence of a short byte pattern at or after a position. It remembers its last answer,
// so a search from that position or later up to the answer costs nothing, and one from a little
// before it (the reader steps back one character at times) looks only at the few bytes in between:
// every byte of the text is looked at a bounded number of times, however the searches are mixed.
class Finder
{
public:
    Finder (const char* patternToFind, const char* textEnd) noexcept
        : pattern (patternToFind), length (std::strlen (patternToFind)), end (textEnd)
    {
    }

    // The first occurrence starting at or after from, or the text's end when there is none.
    const char* find (const char* from) noexcept
    {
        if (searchedFrom != nullptr && from <= found)
        {
            if (from < searchedFrom)
            {
                if (const auto* earlier = search (from, std::min (end, searchedFrom + (length - 1))))
                    found = earlier;
                searchedFrom = from;
            }
            return found;
        }
        searchedFrom = from;
        const auto* at = search (from, end);
        found = at != nullptr ? at : end;
        return found;
    }

private:
    const char* pattern;
    size_t length;
    const char* end;
    const char* searchedFrom = nullptr; // found is the first occurrence at or after it
    const char* found = nullptr;

    // An occurrence lying wholly inside [from, to), or null.
    const char* search (const char* from, const char* to) const noexcept
    {
        if (to - from < (std::ptrdiff_t) length)
            return nullptr;
        if (length == 1)
            return static_cast<const char*> (std::memchr (from, pattern[0], (size_t) (to - from)));
        return static_cast<const char*> (memmem (from, (size_t) (to - from), pattern, length));
    }
};

// An attribute value: while it is one piece of the text, that piece; once an entity or a second
// piece joins it, a range of the reader's buffer (values are collected one at a time, at its end).
struct ValueText
{
    const char* start = nullptr;
    size_t length = 0;
    size_t bufferOffset = 0;
    bool inBuffer = false;
};

struct Attribute
{
    const char* name;
    size_t nameLength;
    ValueText value;
};

struct Element
{
    const char* tag;
    size_t tagLength;
    int depth; // the root is 1
    size_t firstAttribute, numAttributes; // those recorded
};

bool sameText (const char* s, size_t n, const char* literal) noexcept
{
    return std::strlen (literal) == n && std::memcmp (s, literal, n) == 0;
}

class Reader
{
public:
    Reader (const char* text, size_t numBytes, const SavedTreeFormat& f)
        : begin (text), end (text + numBytes), p (text), format (f),
          lessThan ("<", end), ampersand ("&", end), semicolon (";", end), greaterThan (">", end),
          doubleQuote ("\"", end), singleQuote ("'", end),
          commentEnd ("-->", end), piEnd ("?>", end), cdataEnd ("]]>", end),
          names (text), attributeNames (text)
    {
        // The character classes JUCE's reader asks of the C library, which may depend on the locale
        // the host set: asked once per read for every ASCII character.
        for (juce_wchar c = 0; c < 128; ++c)
        {
            asciiSpace[c] = juce::CharacterFunctions::isWhitespace (c);
            asciiUpper[c] = juce::CharacterFunctions::toUpperCase (c);
        }
        keepAll = ! format.overLong;
        // "&quot;" is not taken for "&amp;" (q against a), "&lt;" not for "&amp;", "&quot;" or
        // "&apos;", "&gt;" not for any before it, as long as the host's locale keeps these letters
        // apart when it compares them ignoring case; checked, not assumed.
        const auto differ = [this] (char a, char b) { return asciiUpper[(uint8_t) a] != asciiUpper[(uint8_t) b]; };
        writtenEntitiesAreExact = differ ('q', 'a') && differ ('l', 'a') && differ ('l', 'q') && differ ('g', 'a')
                               && differ ('g', 'q') && differ ('g', 'l');
        taken.assign ((size_t) juce::jmax (0, format.numParameterIds), false);

        // Each attribute has its '=', and the whole tree keeps at most the bounds' worth: room for
        // them all up front spares the list its copies as it grows (a tree of 100,000 attributes
        // took a third of its time copying them).
        const auto equalsSigns = (size_t) std::count (text, end, '=');
        attributes.reserve (std::min (equalsSigns, (size_t) kMaxSavedElements * kMaxSavedAttributesPerElement));
    }

    SavedTree read()
    {
        SavedTree result;
        parseDocument();

        if (unsupported)
        {
            result.outcome = SavedTree::Outcome::unsupported;
            return result;
        }
        if (repeated || errorOccurred || rootTag == nullptr
            || ! juce::String::fromUTF8 (rootTag, (int) rootTagLength).equalsIgnoreCase (format.rootTag))
            return result;

        result.tree = keepAll ? buildWhole() : buildParametersOnly();
        result.outcome = keepAll ? SavedTree::Outcome::whole : SavedTree::Outcome::parametersOnly;
        return result;
    }

private:
    const char* const begin;
    const char* const end;
    const char* p;
    const SavedTreeFormat& format;

    bool outOfData = false, errorOccurred = false;
    bool unsupported = false, repeated = false;

    Finder lessThan, ampersand, semicolon, greaterThan, doubleQuote, singleQuote, commentEnd, piEnd, cdataEnd;
    bool asciiSpace[128];
    juce_wchar asciiUpper[128];

    // What is recorded: everything while the whole tree may be kept; once it may not, the root's
    // children and their "id" and "value" attributes only, and of those children only the first
    // for each parameter.
    bool keepAll;
    bool writtenEntitiesAreExact = false;
    std::vector<bool> taken;
    const char* rootTag = nullptr;
    size_t rootTagLength = 0;
    std::vector<Element> elements;
    std::vector<Attribute> attributes;
    std::string buffer;
    NameSet names, attributeNames;
    int elementCount = 0;
    static constexpr size_t noElement = ~(size_t) 0;
    size_t openStartTag = noElement; // the recorded element whose attributes are being read

    //==============================================================================
    // Characters, as JUCE's CharPointer_UTF8 reads them, with the text's end read as a zero.
    juce_wchar at (const char* q) const noexcept
    {
        if (q >= end)
            return 0;
        const auto byte = (signed char) *q;
        if (byte >= 0)
            return (juce_wchar) (uint8_t) byte;

        auto n = (uint32_t) (uint8_t) byte;
        uint32_t mask = 0x7f, bit = 0x40;
        int extra = 0;
        while ((n & bit) != 0 && bit > 0x8)
        {
            mask >>= 1;
            ++extra;
            bit >>= 1;
        }
        n &= mask;
        for (int i = 1; i <= extra && q + i < end; ++i)
        {
            const auto next = (uint32_t) (uint8_t) q[i];
            if ((next & 0xc0) != 0x80)
                break;
            n = (n << 6) | (next & 0x3f);
        }
        return (juce_wchar) n;
    }

    // One character on (JUCE's operator++), never past the end.
    const char* next (const char* q) const noexcept
    {
        if (q >= end)
            return end;
        const auto n = (uint8_t) *q++;
        if ((n & 0x80) != 0)
            for (uint8_t bit = 0x40; (n & bit) != 0 && bit > 0x8; bit = (uint8_t) (bit >> 1))
                if (q < end)
                    ++q;
        return q;
    }

    // One character back (JUCE's operator--).
    const char* previous (const char* q) const noexcept
    {
        int count = 0;
        while (q > begin && (*--q & 0xc0) == 0x80 && ++count < 4)
        {
        }
        return q;
    }

    bool isWhitespace (juce_wchar c) const noexcept
    {
        return c < 128 ? asciiSpace[c] : juce::CharacterFunctions::isWhitespace (c);
    }

    juce_wchar toUpper (juce_wchar c) const noexcept
    {
        return c < 128 ? asciiUpper[c] : juce::CharacterFunctions::toUpperCase (c);
    }

    // XmlIdentifierChars::isIdentifierChar.
    static bool isIdentifierChar (juce_wchar c) noexcept
    {
        static const uint32_t legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
        if (c < 160)
            return (legalChars[c >> 5] & (1u << (c & 31))) != 0;
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    const char* endOfToken (const char* q) const noexcept
    {
        for (;;)
        {
            if (q < end && (uint8_t) *q < 128)
            {
                if (! isIdentifierChar ((juce_wchar) (uint8_t) *q))
                    return q;
                ++q;
            }
            else if (isIdentifierChar (at (q)))
                q = next (q);
            else
                return q;
        }
    }

    // compareIgnoreCaseUpTo (q, word, length of word) == 0.
    bool startsWithIgnoringCase (const char* q, const char* word) const noexcept
    {
        for (; *word != 0; ++word, q = next (q))
        {
            const auto c1 = at (q), c2 = (juce_wchar) (uint8_t) *word;
            if (c1 != c2 && toUpper (c1) != toUpper (c2))
                return false;
        }
        return true;
    }

    // compareUpTo (q, word, length of word) == 0, for an ASCII word.
    bool startsWith (const char* q, const char* word) const noexcept
    {
        const auto n = std::strlen (word);
        return (size_t) (end - q) >= n && std::memcmp (q, word, n) == 0;
    }

    const char* skipCharacters (const char* q, int count) const noexcept
    {
        while (--count >= 0)
            q = next (q);
        return q;
    }

    void setLastError (bool carryOn) noexcept { errorOccurred = ! carryOn; }

    //==============================================================================
    // Attribute values.
    void toBuffer (ValueText& v)
    {
        if (v.inBuffer)
            return;
        v.inBuffer = true;
        v.bufferOffset = buffer.size();
        buffer.append (v.start, v.length);
    }

    void appendPiece (ValueText* v, const char* from, const char* to)
    {
        if (v == nullptr || from >= to)
            return;
        if (! v->inBuffer && v->length == 0)
        {
            v->start = from;
            v->length = (size_t) (to - from);
            return;
        }
        toBuffer (*v);
        buffer.append (from, (size_t) (to - from));
        v->length += (size_t) (to - from);
    }

    void appendBytes (ValueText* v, const char* bytes, size_t n)
    {
        if (v == nullptr || n == 0)
            return;
        toBuffer (*v);
        buffer.append (bytes, n);
        v->length += n;
    }

    // What `result << (juce_wchar) code` appends to an attribute value.
    void appendCharacter (ValueText* v, juce_wchar code)
    {
        if (v == nullptr || code == 0)
            return; // an empty append
        if (! juce::CharPointer_UTF8::canRepresent (code))
        {
            unsupported = true; // JUCE writes bytes that are not UTF-8 into the string
            return;
        }
        char bytes[4];
        juce::CharPointer_UTF8 w (bytes);
        w.write (code);
        appendBytes (v, bytes, (size_t) (w.getAddress() - bytes));
    }

    std::string_view view (const ValueText& v) const noexcept
    {
        return v.inBuffer ? std::string_view (buffer.data() + v.bufferOffset, v.length) : std::string_view (v.start, v.length);
    }

    //==============================================================================
    // XmlDocument::skipNextWhiteSpace: blanks, comments and processing instructions.
    void skipNextWhiteSpace()
    {
        for (;;)
        {
            for (;;)
            {
                if (p < end && (uint8_t) *p < 128)
                {
                    if (! asciiSpace[(uint8_t) *p])
                        break;
                    ++p;
                }
                else if (isWhitespace (at (p)))
                    p = next (p);
                else
                    break;
            }

            if (p >= end)
            {
                outOfData = true;
                break;
            }

            if (*p == '<')
            {
                if (at (p + 1) == '!' && at (p + 2) == '-' && at (p + 3) == '-')
                {
                    p += 4;
                    const auto* close = commentEnd.find (p);
                    if (close >= end)
                    {
                        outOfData = true;
                        break;
                    }
                    p = close + 3;
                    continue;
                }

                if (at (p + 1) == '?')
                {
                    p += 2;
                    const auto* close = piEnd.find (p);
                    if (close >= end)
                    {
                        outOfData = true;
                        break;
                    }
                    p = close + 2;
                    continue;
                }
            }
            break;
        }
    }

    juce_wchar readNextChar() noexcept
    {
        const auto c = at (p);
        if (c == 0)
            outOfData = true;
        else
            p = next (p);
        return c;
    }

    //==============================================================================
    // XmlDocument::parseDocumentElement, parseHeader and parseDTD.
    void parseDocument()
    {
        if (p >= end)
            return;
        skipNextWhiteSpace(); // the header: a declaration is a processing instruction to it

        if (startsWith (p, "<!DOCTYPE"))
        {
            unsupported = true;
            return;
        }

        readNextElement (1);
    }

    // XmlDocument::readNextElement; false where it returns no element.
    bool readNextElement (int depth)
    {
        skipNextWhiteSpace();
        if (outOfData || at (p) != '<')
            return false;

        const auto* tagStart = next (p);
        p = tagStart;
        auto* tagEnd = endOfToken (p);

        if (depth == 1 && format.overLong)
            return readOverLongRoot (tagStart);

        if (tagEnd == p)
        {
            // No tag name: JUCE's reader allows a gap after the '<'.
            skipNextWhiteSpace();
            tagEnd = endOfToken (p);
            if (tagEnd == p)
            {
                setLastError (false);
                return false;
            }
        }

        if (depth > kMaxStateDepth)
        {
            unsupported = true; // JUCE's reader recurses once per level
            return false;
        }

        const bool recorded = startElement (p, tagEnd, depth);
        p = tagEnd;
        readAttributesAndChildren (depth, recorded);
        return true;
    }

    // The root of an over-long chunk, with its attributes cut as the restore cut them before JUCE's
    // reader saw the text: the name runs to the first blank, '>' or '/', and the attributes to the
    // first '>' or '/' outside quotes. JUCE's reader then read the name and went on after the cut.
    bool readOverLongRoot (const char* tagStart)
    {
        const auto isBlank = [] (char c) { return c == ' ' || (c >= 9 && c <= 13); };
        auto* q = tagStart;
        while (q < end && ! isBlank (*q) && *q != '>' && *q != '/')
            ++q;
        const auto* nameEnd = q;
        char quote = 0;
        for (; q < end; ++q)
        {
            if (quote != 0)
                quote = (*q == quote) ? 0 : quote;
            else if (*q == '"' || *q == '\'')
                quote = *q;
            else if (*q == '>' || *q == '/')
                break;
        }

        if (endOfToken (tagStart) != nameEnd || nameEnd == tagStart)
        {
            unsupported = true;
            return false;
        }

        const bool recorded = startElement (tagStart, nameEnd, 1);
        p = q;
        readAttributesAndChildren (1, recorded);
        return true;
    }

    // True when the element is recorded (and is then the last one recorded until its start tag ends).
    bool startElement (const char* tag, const char* tagEnd, int depth)
    {
        if (depth == 1)
        {
            rootTag = tag;
            rootTagLength = (size_t) (tagEnd - tag);
        }
        if (keepAll && ++elementCount > kMaxSavedElements)
            keepOnlyParameters();
        if (keepAll && ! countName (tag, (size_t) (tagEnd - tag)))
            keepOnlyParameters();
        attributeNames.clear();
        if (! keepAll && depth != 2)
            return false;
        elements.push_back ({ tag, (size_t) (tagEnd - tag), depth, attributes.size(), 0 });
        openStartTag = elements.size() - 1;
        return true;
    }

    // The rest of readNextElement: attributes up to the end of the start tag, then the children.
    void readAttributesAndChildren (int depth, bool recorded)
    {
        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = at (p);

            if (c == '/' && at (p + 1) == '>')
            {
                p += 2;
                endStartTag (depth, recorded);
                return;
            }

            if (c == '>')
            {
                p = next (p);
                if (! endStartTag (depth, recorded))
                    return;
                readChildElements (depth);
                return;
            }

            if (isIdentifierChar (c))
            {
                const auto* nameStart = p;
                const auto* nameEnd = endOfToken (p);
                p = nameEnd;
                skipNextWhiteSpace();

                if (readNextChar() == '=')
                {
                    skipNextWhiteSpace();
                    const auto quote = at (p);
                    if (quote == '"' || quote == '\'')
                    {
                        const auto nameLength = (size_t) (nameEnd - nameStart);
                        const bool keep = recorded && keepsAttribute (depth, nameStart, nameLength);
                        // A repeated attribute refuses the text while the whole tree may be kept, as
                        // a tree cannot hold a property twice. Once only the parameters are kept,
                        // only what is kept ("id" and "value" of the children kept) can repeat.
                        if ((keepAll || keep) && ! attributeNames.add (nameStart, nameLength))
                        {
                            repeated = true; // refused whatever follows: stop reading
                            return;
                        }
                        if (keep)
                        {
                            attributes.push_back ({ nameStart, nameLength, {} });
                            ++elements.back().numAttributes;
                            readQuotedString (&attributes.back().value);
                        }
                        else
                        {
                            readQuotedString (nullptr);
                        }
                        if (unsupported)
                            return;
                        continue;
                    }
                }
                else
                {
                    setLastError (false);
                    endStartTag (depth, recorded);
                    return;
                }
            }
            else if (! outOfData)
            {
                setLastError (false);
            }

            endStartTag (depth, recorded);
            return;
        }
    }

    bool keepsAttribute (int depth, const char* name, size_t nameLength)
    {
        if (keepAll)
        {
            if (elements.back().numAttributes >= (size_t) kMaxSavedAttributesPerElement
                || (nameLength >= 7 && std::memcmp (name, "base64:", 7) == 0) || ! countName (name, nameLength))
                keepOnlyParameters();
        }
        if (keepAll)
            return true;
        return depth == 2 && (sameText (name, nameLength, "id") || sameText (name, nameLength, "value"));
    }

    // Adds a name to the distinct names of the tree; false once there are too many.
    bool countName (const char* name, size_t nameLength)
    {
        names.add (name, nameLength);
        return names.size() <= (size_t) kMaxSavedNames;
    }

    void keepOnlyParameters()
    {
        if (! keepAll)
            return;
        keepAll = false;
        names.clear();
        // The root's children recorded so far keep their places; those that take no parameter are
        // passed over when the tree is built. One whose start tag is still being read is judged
        // when it ends, as those after it are.
        for (size_t i = 0; i < elements.size(); ++i)
            if (elements[i].depth == 2 && i != openStartTag)
                if (const auto index = parameterIndex (elements[i]); index >= 0)
                    taken[(size_t) index] = true;
    }

    // Once only the parameters are kept, a child of the root is kept when it is the first to name a
    // parameter not yet taken; the others are dropped again at once. False when reading stops.
    bool endStartTag (int depth, bool recorded)
    {
        if (recorded)
            openStartTag = noElement;
        if (! recorded || keepAll || depth != 2)
            return ! repeated && ! unsupported;

        const auto index = parameterIndex (elements.back());
        if (index >= 0 && ! taken[(size_t) index])
        {
            taken[(size_t) index] = true;
        }
        else
        {
            // Dropped: its attributes are the last ones, and their values the buffer's tail.
            const auto& e = elements.back();
            for (auto i = e.firstAttribute; i < attributes.size(); ++i)
                if (attributes[i].value.inBuffer)
                {
                    buffer.resize (attributes[i].value.bufferOffset);
                    break;
                }
            attributes.resize (e.firstAttribute);
            elements.pop_back();
        }
        return ! repeated && ! unsupported;
    }

    // The parameter a child names with its "id" attribute (among those recorded), or -1.
    int parameterIndex (const Element& e) const
    {
        for (auto i = e.firstAttribute; i < e.firstAttribute + e.numAttributes; ++i)
        {
            const auto& a = attributes[i];
            if (! sameText (a.name, a.nameLength, "id"))
                continue;
            const auto id = view (a.value);
            for (int k = 0; k < format.numParameterIds; ++k)
                if (id == format.parameterIds[k])
                    return k;
            return -1;
        }
        return -1;
    }

    //==============================================================================
    // XmlDocument::readQuotedString, into v (null: read and dropped).
    void readQuotedString (ValueText* v)
    {
        const auto quote = readNextChar();
        auto& quoteFinder = quote == '"' ? doubleQuote : singleQuote;

        while (! outOfData)
        {
            const auto c = readNextChar();
            if (c == quote)
                break;

            p = previous (p);

            if (c == '&')
            {
                if (! readWrittenEntity (v))
                    readEntity (v, false);
                if (unsupported)
                    return;
            }
            else
            {
                const auto* start = p;
                // The first quote, '&' or end: all ASCII, so no UTF-8 sequence holds one.
                const auto* closing = quoteFinder.find (p);
                const auto* amp = ampersand.find (p);
                p = std::min (closing, amp);

                if (p >= end)
                {
                    setLastError (false); // unmatched quotes
                    outOfData = true;
                    continue;
                }

                appendPiece (v, start, p);
                if (p == closing)
                {
                    p = next (p);
                    return;
                }
            }
        }
    }

    // An entity at the '&' exactly as JUCE's writer writes it ("&quot;", "&amp;", "&lt;", "&gt;", in
    // lower case), taken at once; false for anything else. readEntity reads these the same way
    // (none of them starts like one it tries before it, whatever the letters' cases), only slower.
    bool readWrittenEntity (ValueText* v)
    {
        const auto left = end - p;
        char character;
        int length;
        if (left >= 6 && std::memcmp (p, "&quot;", 6) == 0)     { character = '"'; length = 6; }
        else if (left >= 5 && std::memcmp (p, "&amp;", 5) == 0) { character = '&'; length = 5; }
        else if (left >= 4 && std::memcmp (p, "&lt;", 4) == 0)  { character = '<'; length = 4; }
        else if (left >= 4 && std::memcmp (p, "&gt;", 4) == 0)  { character = '>'; length = 4; }
        else return false;

        if (! writtenEntitiesAreExact)
            return false;
        p += length;
        appendBytes (v, &character, 1);
        return true;
    }

    // XmlDocument::readEntity, at the '&'. In element text (v null, inText) the result is dropped
    // with the text, unless it would be read as elements.
    void readEntity (ValueText* v, bool inText)
    {
        p = next (p);

        const struct
        {
            const char* word;
            int length;
            char character;
        } named[] = { { "amp;", 4, '&' }, { "quot;", 5, '"' }, { "apos;", 5, '\'' }, { "lt;", 3, '<' }, { "gt;", 3, '>' } };

        for (const auto& n : named)
        {
            if (startsWithIgnoringCase (p, n.word))
            {
                p = skipCharacters (p, n.length);
                appendBytes (v, &n.character, 1);
                return;
            }
        }

        if (at (p) == '#')
        {
            int64_t charCode = 0;
            p = next (p);

            if (at (p) == 'x' || at (p) == 'X')
            {
                p = next (p);
                int numChars = 0;

                while (at (p) != ';')
                {
                    const auto hexValue = juce::CharacterFunctions::getHexDigitValue (at (p));
                    if (hexValue < 0 || ++numChars > 8)
                    {
                        setLastError (true);
                        break;
                    }
                    charCode = (charCode << 4) | hexValue;
                    p = next (p);
                }

                if (p >= end)
                {
                    unsupported = true; // JUCE's reader steps past the end of the text here
                    return;
                }
                p = next (p);
            }
            else if (at (p) >= '0' && at (p) <= '9')
            {
                int numChars = 0;

                for (;;)
                {
                    const auto firstChar = at (p);
                    if (firstChar == 0)
                    {
                        setLastError (true);
                        return;
                    }
                    if (firstChar == ';')
                        break;
                    if (++numChars > 12)
                    {
                        setLastError (true);
                        break;
                    }
                    charCode = charCode * 10 + ((int) firstChar - '0');
                    p = next (p);
                }

                p = next (p);
            }
            else
            {
                setLastError (true);
                appendBytes (v, "&", 1);
                return;
            }

            if (! inText)
                appendCharacter (v, (juce_wchar) charCode);
            return;
        }

        // Any other name up to the next ';': with no document type, JUCE's reader reports an unknown
        // entity (and carries on) and reads it as the name itself.
        const auto* nameStart = p;
        const auto* semi = semicolon.find (p);
        if (semi >= end)
        {
            outOfData = true;
            appendBytes (v, "&", 1);
            return;
        }
        p = semi + 1;
        setLastError (true);
        if (inText && nameStart < semi && *nameStart == '<' && next (nameStart) < semi)
        {
            unsupported = true; // JUCE's reader reads such an entity in element text as elements
            return;
        }
        appendPiece (v, nameStart, semi);
    }

    //==============================================================================
    // XmlDocument::readChildElements: the content of an element at this depth.
    void readChildElements (int depth)
    {
        for (;;)
        {
            const auto* preWhitespace = p;
            skipNextWhiteSpace();

            if (outOfData)
            {
                setLastError (false); // unmatched tags
                return;
            }

            if (*p == '<')
            {
                const auto c1 = at (p + 1);

                if (c1 == '/')
                {
                    // Its close tag, whatever name it gives.
                    const auto* close = greaterThan.find (p);
                    if (close < end)
                        p = close + 1;
                    return;
                }

                if (c1 == '!' && startsWith (p + 2, "[CDATA["))
                {
                    p += 9;
                    const auto* close = cdataEnd.find (p);
                    if (close >= end)
                    {
                        setLastError (false);
                        outOfData = true;
                        p = end;
                    }
                    else
                    {
                        p = close + 3; // a text element, which the value tree drops
                    }
                }
                else if (! readNextElement (depth + 1) || unsupported || repeated)
                {
                    return;
                }
            }
            else
            {
                // Text, up to the next element; dropped with the value tree's text elements.
                p = preWhitespace;

                for (;;)
                {
                    if (p >= end)
                    {
                        setLastError (false); // unmatched tags
                        outOfData = true;
                        return;
                    }

                    if (*p == '<')
                    {
                        if (at (p + 1) == '!' && at (p + 2) == '-' && at (p + 3) == '-')
                        {
                            p += 4;
                            const auto* close = commentEnd.find (p);
                            if (close >= end)
                            {
                                setLastError (false);
                                outOfData = true;
                                return;
                            }
                            p = close + 3;
                            continue;
                        }
                        break;
                    }

                    if (*p == '&')
                    {
                        readEntity (nullptr, true);
                        if (unsupported)
                            return;
                    }
                    else
                    {
                        p = std::min (lessThan.find (p), ampersand.find (p));
                    }
                }

                if (p == preWhitespace)
                {
                    // A processing instruction before text: the blanks and the instruction were
                    // skipped to find the text, the text is read from before them, and that stops
                    // at once at the instruction's '<'. JUCE's reader goes round this for ever.
                    unsupported = true;
                    return;
                }
            }
        }
    }

    //==============================================================================
    // Names to their identifiers, hashed with the process's key like every other set of the text's
    // names: the standard hash's collisions are known in advance.
    struct NameHasher
    {
        size_t operator() (std::string_view s) const noexcept { return (size_t) nameHash (s.data(), s.size()); }
    };
    using Identifiers = std::unordered_map<std::string_view, juce::Identifier, NameHasher>;

    juce::Identifier identifier (Identifiers& ids, const char* s, size_t n)
    {
        auto [it, added] = ids.try_emplace (std::string_view (s, n));
        if (added)
            it->second = juce::Identifier (juce::String::fromUTF8 (s, (int) n));
        return it->second;
    }

    juce::var valueOf (const ValueText& v) const
    {
        const auto text = view (v);
        return juce::var (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }

    // What ValueTree::fromXml makes of what XmlDocument read: the elements in document order, each
    // with its attributes in order (none repeats, and none is binary), text left out.
    juce::ValueTree buildWhole()
    {
        Identifiers ids;
        std::vector<juce::ValueTree> open;
        juce::ValueTree root;

        for (const auto& e : elements)
        {
            juce::ValueTree tree (identifier (ids, e.tag, e.tagLength));
            for (auto i = e.firstAttribute; i < e.firstAttribute + e.numAttributes; ++i)
                tree.setProperty (identifier (ids, attributes[i].name, attributes[i].nameLength), valueOf (attributes[i].value), nullptr);

            if (e.depth == 1)
                root = tree;
            else
                open[(size_t) e.depth - 2].appendChild (tree, nullptr);

            if (open.size() < (size_t) e.depth)
                open.resize ((size_t) e.depth);
            open[(size_t) e.depth - 1] = tree;
        }
        return root;
    }

    juce::ValueTree buildParametersOnly()
    {
        Identifiers ids;
        juce::ValueTree root (identifier (ids, rootTag, rootTagLength));
        std::vector<bool> added (taken.size(), false);

        for (const auto& e : elements)
        {
            if (e.depth != 2)
                continue;
            const auto index = parameterIndex (e);
            if (index < 0 || added[(size_t) index])
                continue;
            added[(size_t) index] = true;

            juce::ValueTree child (identifier (ids, e.tag, e.tagLength));
            for (auto i = e.firstAttribute; i < e.firstAttribute + e.numAttributes; ++i)
            {
                const auto& a = attributes[i];
                if (sameText (a.name, a.nameLength, "id") || sameText (a.name, a.nameLength, "value"))
                    child.setProperty (identifier (ids, a.name, a.nameLength), valueOf (a.value), nullptr);
            }
            root.appendChild (child, nullptr);
        }
        return root;
    }
};
} // namespace

SavedTree readSavedTree (const char* text, size_t numBytes, const SavedTreeFormat& format)
{
    if (text == nullptr || numBytes == 0 || numBytes > (size_t) std::numeric_limits<int>::max())
        return {};
    return Reader (text, numBytes, format).read();
}
} // namespace ostrel::bridge
