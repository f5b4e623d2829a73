#pragma once
// The page's thirteen files as the window's web view asks for them, and the text rule that lets
// every character cross JUCE's Linux web-view bridge. Message thread; the table is read-only.

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace tessary
{
// The embedded file for a request path: the name after the path's first "/" and before its
// first "?" (empty means "index.html"), matched case-sensitively against the table's file
// names. Nothing for any other name. The bytes are exactly the file's, without the table's
// trailing zero byte.
std::optional<juce::WebBrowserComponent::Resource> pageResource (const juce::String& path);

// MIME type by the name's ending, compared without regard to case.
juce::String mimeTypeFor (const juce::String& fileName);

// The same JSON text with every character outside ASCII written as a \uXXXX escape (a pair of
// them beyond U+FFFF). Outside strings valid JSON holds ASCII only, so the meaning is unchanged.
// JUCE's Linux bridge counts characters where it means bytes, and cuts and drops any message
// that holds a character beyond ASCII.
juce::String asciiOnlyJson (const juce::String& json);
} // namespace tessary
