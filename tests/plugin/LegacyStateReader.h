#pragma once
// The restore's reading of a saved chunk's XML text as it stood before readSavedTree: JUCE's reader
// on the text (an over-long chunk's root attributes cut out first, its root found as the first '<'
// that opens no declaration or comment), refused when the root is not "TESSARY" or an element
// repeats an attribute, then ValueTree::fromXml. Kept only as the reference the new reader is
// compared with (tests and the restore fuzz target). It takes quadratic time on long or wide texts:
// feed it small ones.

#include "StateParser.h"
#include "StateReader.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <vector>

namespace tessary::test
{
inline bool legacyHasRepeatedAttribute (const juce::XmlElement& element)
{
    std::vector<juce::String> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.push_back (element.getAttributeName (i));
    std::sort (names.begin(), names.end());
    if (std::adjacent_find (names.begin(), names.end()) != names.end())
        return true;
    for (auto* child : element.getChildIterator())
        if (legacyHasRepeatedAttribute (*child))
            return true;
    return false;
}

inline juce::String legacyWithoutRootAttributes (const char* text, size_t length)
{
    const auto* end = text + length;
    auto* p = std::find (text, end, '<');
    while (p < end && p + 1 < end && (p[1] == '?' || p[1] == '!'))
        p = std::find (p + 1, end, '<');
    if (p >= end)
        return juce::String::fromUTF8 (text, (int) length);

    auto* q = p + 1;
    while (q < end && ! juce::CharacterFunctions::isWhitespace (*q) && *q != '>' && *q != '/')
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
    return juce::String::fromUTF8 (text, (int) (nameEnd - text)) + juce::String::fromUTF8 (q, (int) (end - q));
}

// checkRepeats false: without the repeated-attribute check.
inline juce::ValueTree legacyReadSavedTree (const char* text, size_t length, bool overLong, bool checkRepeats = true)
{
    const auto xml = juce::parseXML (overLong ? legacyWithoutRootAttributes (text, length) : juce::String::fromUTF8 (text, (int) length));
    if (xml == nullptr || ! xml->hasTagName ("TESSARY") || (checkRepeats && legacyHasRepeatedAttribute (*xml)))
        return {};
    return juce::ValueTree::fromXml (*xml);
}

// The checks a restore makes before reading the text, unchanged: not empty, not too long,
// well-formed UTF-8, elements nested at least one and at most kMaxStateDepth deep.
inline bool passesRestoreChecks (const char* text, size_t length, size_t maxLength)
{
    if (length == 0 || length > maxLength || ! ostrel::bridge::isWellFormedUtf8 (text, length))
        return false;
    const auto depth = ostrel::bridge::xmlNestingDepth (text, length);
    return depth >= 1 && depth <= ostrel::bridge::kMaxStateDepth;
}

// Type, properties (names, order, kinds and values) and children, all in order.
inline bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (! a.isValid())
        return true;
    if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
        return false;
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (name != b.getPropertyName (i))
            return false;
        const auto& va = a.getProperty (name);
        const auto& vb = b.getProperty (name);
        if (va.isString() != vb.isString() || va.isBinaryData() != vb.isBinaryData() || va.toString() != vb.toString())
            return false;
    }
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! sameTree (a.getChild (i), b.getChild (i)))
            return false;
    return true;
}

inline const char* const kTestParameterIds[] = { "bypass", "correction", "delayL", "delayR", "output" };

inline juce::String sameParameters (const juce::ValueTree& old, const juce::ValueTree& fresh);

inline ostrel::bridge::SavedTree readWithNewReader (const char* text, size_t length, bool overLong)
{
    ostrel::bridge::SavedTreeFormat format;
    format.rootTag = "TESSARY";
    format.parameterIds = kTestParameterIds;
    format.numParameterIds = 5;
    format.overLong = overLong;
    return ostrel::bridge::readSavedTree (text, length, format);
}

// Where the two readers part: empty when they agree. They agree when the new reader keeps the whole
// tree and the old one gave the same tree; when both refuse; and when the new reader keeps only the
// parameters and the old tree's first child for each parameter is the new tree's one, with the
// same tag, "id" and "value" (the old tree taken without its repeated-attribute check, which the
// new reader no longer makes on what it drops). A text the new reader refuses as unsupported is
// not compared.
inline juce::String readersDisagree (const char* text, size_t length, bool overLong)
{
    using Outcome = ostrel::bridge::SavedTree::Outcome;
    const auto fresh = readWithNewReader (text, length, overLong);
    if (fresh.outcome == Outcome::unsupported)
        return {};
    const auto old = legacyReadSavedTree (text, length, overLong);

    switch (fresh.outcome)
    {
        case Outcome::notXml:
            return old.isValid() ? "the new reader refused a text the old one read: " + old.toXmlString() : juce::String();
        case Outcome::whole:
            return sameTree (old, fresh.tree) ? juce::String() : "trees differ: old " + (old.isValid() ? old.toXmlString() : "refused") + " new " + fresh.tree.toXmlString();
        case Outcome::parametersOnly:
            break;
        case Outcome::unsupported:
            return {};
    }

    const auto read = old.isValid() ? old : legacyReadSavedTree (text, length, overLong, false);
    if (! read.isValid())
        return "the new reader kept parameters of a text the old one refused";
    return sameParameters (read, fresh.tree);
}

inline juce::String sameParameters (const juce::ValueTree& old, const juce::ValueTree& fresh)
{
    if (fresh.getType() != old.getType() || fresh.getNumProperties() != 0)
        return "the parameters' root differs";
    int matched = 0;
    for (auto* id : kTestParameterIds)
    {
        const auto o = old.getChildWithProperty ("id", juce::String (id));
        const auto n = fresh.getChildWithProperty ("id", juce::String (id));
        if (o.isValid() && (o.getProperty ("id").isBinaryData() || o.getProperty ("value").isBinaryData()))
            return {}; // the old reader decoded a "base64:" attribute into binary data: not compared
        if (o.isValid() != n.isValid())
            return "parameter " + juce::String (id) + " kept by one reader only";
        if (! o.isValid())
            continue;
        ++matched;
        if (o.getType() != n.getType() || o.getProperty ("value").toString() != n.getProperty ("value").toString()
            || o.hasProperty ("value") != n.hasProperty ("value"))
            return "parameter " + juce::String (id) + " differs";
    }
    return matched == fresh.getNumChildren() ? juce::String() : "extra children kept";
}
} // namespace tessary::test
