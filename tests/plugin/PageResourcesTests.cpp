// The embedded page table and the window's resource provider, without a web view: which request
// paths get which file, with which type, byte for byte; and the ASCII-only JSON text that lets
// every character cross JUCE's Linux bridge.

#include "BinaryData.h"
#include "PageFiles.h"
#include "PageResources.h"

#include <gtest/gtest.h>

namespace
{
// The table's name for a file: the dot becomes "_", other punctuation is dropped.
juce::String resourceNameOf (const juce::String& fileName)
{
    return fileName.replaceCharacter ('.', '_').retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789_");
}

// The bytes of a page file, from the place the list gives it.
juce::MemoryBlock fileBytes (const juce::String& fileName)
{
    juce::MemoryBlock bytes;
    // Searches the list linearly by file name, so a name missing from the list falls through to
    // the failure below.
    for (const auto& [name, file] : tessary::test::pageFiles())
        if (name == fileName)
        {
            // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
            // value; a failed load still returns the block, possibly empty, and the caller's size
            // check then fails.
            EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
            return bytes;
        }
    // Records the failure but returns an empty block, so the caller's size comparison fails too
    // instead of the test crashing.
    ADD_FAILURE() << "no page file " << fileName;
    return bytes;
}
} // namespace

TEST (PageTable, EveryListedFileSortedByNameWithResourceNamesAndExactBytes)
{
    const auto files = tessary::test::pageFiles();
    ASSERT_FALSE (files.empty()) << "plugin/page-files.json unreadable";
    // The table and the list must be the same length, and the loop below pairs them by index, so
    // they must also be in the same order.
    ASSERT_EQ (BinaryData::namedResourceListSize, (int) files.size());

    for (int i = 0; i < (int) files.size(); ++i)
    {
        const auto& name = files[(size_t) i].first;
        SCOPED_TRACE (name);
        EXPECT_EQ (juce::String (BinaryData::originalFilenames[i]), name);
        EXPECT_EQ (juce::String (BinaryData::namedResourceList[i]), resourceNameOf (name));

        // Starting at -1 lets the size assertion catch a lookup that never writes the size.
        int size = -1;
        const auto* data = BinaryData::getNamedResource (resourceNameOf (name).toRawUTF8(), size);
        ASSERT_NE (data, nullptr);
        const auto expected = fileBytes (name);
        ASSERT_EQ ((size_t) size, expected.getSize());
        EXPECT_EQ (std::memcmp (data, expected.getData(), expected.getSize()), 0) << "bytes differ from the file";
        // Reads one byte past the file's length, which the table is expected to hold as a
        // terminating zero.
        EXPECT_EQ (data[size], 0) << "the table ends each file with a zero byte";
    }
}

TEST (PageTable, LookupTakesResourceNamesOnly)
{
    // Null, empty, a file name rather than a resource name, the right name in the wrong case, and
    // a truncated name: every one must miss.
    for (const char* name : { (const char*) nullptr, "", "index.html", "Index_html", "index_htm" })
    {
        // Starting at 123 proves that a miss resets the size to zero rather than leaving it
        // untouched.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name != nullptr ? name : "null");
        EXPECT_EQ (size, 0);
    }
}

TEST (PageResources, RequestPathsServeTheirFileOrNothing)
{
    struct Case
    {
        const char* path;
        const char* file; // null: not found
        const char* mime;
    };
    // A query after "?" is ignored, but a fragment after "#" is not, and matching is
    // case-sensitive. A slash-free path, an empty path or "/" all serve index.html; extra or
    // nested slashes find nothing.
    const Case cases[] = {
        { "/", "index.html", "text/html" },
        { "", "index.html", "text/html" },
        { "app.css", "index.html", "text/html" }, // no "/": the empty name
        { "/index.html", "index.html", "text/html" },
        { "/index.html?x=1", "index.html", "text/html" },
        { "/?v=1", "index.html", "text/html" },
        { "/app.css", "app.css", "text/css" },
        { "/app.css?v=cce787c1e8ed", "app.css", "text/css" },
        { "/plugin.js", "plugin.js", "text/javascript" },
        { "/demo-profile.js", "demo-profile.js", "text/javascript" },
        { "/fabfilter-ffp.js", "fabfilter-ffp.js", "text/javascript" },
        { "/APP.CSS", nullptr, nullptr },
        { "/ui/app.css", nullptr, nullptr },
        { "//app.css", nullptr, nullptr },
        { "/favicon.ico", nullptr, nullptr },
        { "/app.css/", nullptr, nullptr },
        { "/app_css", nullptr, nullptr },
        { "/index.html#top", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("path \"") + c.path + "\"");
        const auto resource = tessary::pageResource (c.path);
        if (c.file == nullptr)
        {
            EXPECT_FALSE (resource.has_value());
            continue;
        }
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, c.mime);
        const auto expected = fileBytes (c.file);
        // Unlike the table, the served data excludes the terminating zero byte.
        ASSERT_EQ (resource->data.size(), expected.getSize()) << "exactly the file's length, no trailing zero";
        EXPECT_EQ (std::memcmp (resource->data.data(), expected.getData(), expected.getSize()), 0);
    }
}

TEST (PageResources, MimeTypeByEndingWhateverTheCase)
{
    // The ending is compared case-insensitively, and only the last one counts: "a.js.map" is
    // unknown, and ".htm" is not treated as HTML.
    const std::pair<const char*, const char*> cases[] = {
        { "a.html", "text/html" },           { "A.HTML", "text/html" },         { "a.css", "text/css" },
        { "a.Js", "text/javascript" },       { "a.json", "application/json" }, { "a.svg", "image/svg+xml" },
        { "a.mp3", "audio/mpeg" },           { "a.htm", "application/octet-stream" },
        { "a.js.map", "application/octet-stream" }, { "", "application/octet-stream" },
    };
    for (const auto& [name, mime] : cases)
        EXPECT_EQ (tessary::mimeTypeFor (name), mime) << name;
}

TEST (PageWire, AsciiOnlyJsonKeepsTheMeaning)
{
    // Decodes the UTF-8 bytes, so each case's text holds the real non-ASCII characters rather than
    // raw bytes.
    const auto u = [] (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); };
    const std::pair<juce::String, juce::String> cases[] = {
        { "{\"a\":1}", "{\"a\":1}" },
        { u ("{\"profileName\":\"K\xc3\xbc" "che \xe2\x80\x94 S\xc3\xbc" "d \xe2\x99\xaf\"}"),
          "{\"profileName\":\"K\\u00fcche \\u2014 S\\u00fcd \\u266f\"}" },
        { u ("\"\xe2\x88\x92 \xc2\xb7 \xe2\x86\x92 \xe2\x80\xa6\""), "\"\\u2212 \\u00b7 \\u2192 \\u2026\"" },
        { u ("\"\xf0\x9f\x8e\xb5\""), "\"\\ud83c\\udfb5\"" }, // beyond U+FFFF: a surrogate pair
        { "\"already \\u00fc escaped\"", "\"already \\u00fc escaped\"" },
    };
    for (const auto& [text, wire] : cases)
    {
        SCOPED_TRACE (text);
        const auto out = tessary::asciiOnlyJson (text);
        EXPECT_EQ (out, wire);
        // Every UTF-32 character of the output must be below 0x80, that is, plain ASCII.
        for (auto p = out.getCharPointer(); ! p.isEmpty();)
            ASSERT_LT ((int) p.getAndAdvance(), 0x80);
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (out)), juce::JSON::toString (juce::JSON::parse (text)));
    }
}
