#pragma once
// The page's files as plugin/page-files.json lists them (file name -> place in the repository),
// sorted by file name as the page table holds them. TESSARY_SOURCE_DIR is the repository.

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace tessary::test
{
inline std::vector<std::pair<juce::String, juce::File>> pageFiles()
{
    const juce::File root (TESSARY_SOURCE_DIR);
    const auto list = juce::JSON::parse (root.getChildFile ("plugin/page-files.json"));
    std::vector<std::pair<juce::String, juce::File>> files;
    if (auto* object = list.getDynamicObject())
        for (const auto& [name, path] : object->getProperties())
            files.emplace_back (name.toString(), root.getChildFile (path.toString()));
    std::sort (files.begin(), files.end(), [] (const auto& a, const auto& b) { return a.first.compare (b.first) < 0; });
    return files;
}
} // namespace tessary::test
