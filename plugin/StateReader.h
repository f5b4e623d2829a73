#pragma once
// Reads the XML text of a saved plug-in state into a value tree, in one pass and in time linear in
// the text's length, whatever the text holds. Message thread only: it allocates.
//
// It reads the text as JUCE's XML reader (juce::parseXML) followed by juce::ValueTree::fromXml did
// before: the same tolerance (comments, processing instructions and text anywhere, close tags not
// compared with their open tags, anything after the root ignored, entities matched ignoring case,
// an unknown entity read as its own name), the same refusals, and the same tree. It never hands
// the text to JUCE's reader, which joins an attribute one piece per entity (each join copying all
// that came before) and gives every attribute and tag name a place in JUCE's global string pool,
// kept sorted by inserting into an array: both take quadratic time on a long or wide text.

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace ostrel::bridge
{
// Bounds within which the whole tree is kept. Beyond any of them (more elements, more attributes on
// one element, more distinct tag and attribute names, or an attribute named "base64:...", which
// JUCE would decode into binary data of any size the text names), only the parameters are kept;
// see SavedTree::parametersOnly. A save of this plug-in writes six elements, at most two attributes
// on each and six names.
constexpr int kMaxSavedElements = 4096;
constexpr int kMaxSavedAttributesPerElement = 64;
constexpr int kMaxSavedNames = 1024;

struct SavedTreeFormat
{
    const char* rootTag = "";                  // the root's tag, compared ignoring case as XmlElement::hasTagName does
    const char* const* parameterIds = nullptr; // the parameters' "id" values
    int numParameterIds = 0;
    // The chunk is longer than any save writes: the root's attributes are skipped unread (as the
    // restore did before, by cutting them out of the text), and only the parameters are kept.
    bool overLong = false;
};

struct SavedTree
{
    enum class Outcome
    {
        // Not restored, as before: the text does not parse as JUCE's reader reads XML, has no root
        // element, its root has another tag, or an element repeats an attribute (see parametersOnly).
        notXml,
        // Not restored, where JUCE's reader read something: a document type (with its entities),
        // an unknown entity in element text that starts with '<' (read as elements), elements nested
        // deeper than kMaxStateDepth, a character reference in an attribute value to no Unicode
        // character (a surrogate, or beyond U+10FFFF: JUCE stored bytes that are not UTF-8), a
        // hexadecimal reference cut short by the text's end (JUCE read past the end), a processing
        // instruction before text inside an element (JUCE's reader never returned), or, in an
        // over-long chunk, a root tag whose name JUCE's reader ends before the blank or bracket
        // that ends it for the cut. No save of this plug-in holds any of them.
        unsupported,
        // The tree JUCE's reader and ValueTree::fromXml give.
        whole,
        // Over-long, or beyond the bounds above: the root (same tag) without attributes, and for each
        // parameter the first of the root's children whose "id" attribute names it, with its tag and
        // its "id" and "value" attributes (in their order) and nothing else. The room texts are the
        // root's attributes, so the room stays as it was, and nothing out of bounds is saved again.
        // From the point where the reader knows this (from the start for an over-long chunk), only
        // what is kept is checked for repeated attributes: the rest can reach neither the tree nor
        // a save. (JUCE's reader refused such a text for a repeat anywhere.)
        parametersOnly
    };

    Outcome outcome = Outcome::notXml;
    juce::ValueTree tree; // valid when whole or parametersOnly

    bool restores() const { return outcome == Outcome::whole || outcome == Outcome::parametersOnly; }
};

// numBytes bytes of text, without a zero byte among them. The reading is defined for well-formed
// UTF-8 (isWellFormedUtf8, checked before); any other bytes are read safely, never past the end.
SavedTree readSavedTree (const char* text, size_t numBytes, const SavedTreeFormat& format);
} // namespace ostrel::bridge
