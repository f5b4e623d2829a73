#pragma once
// Names aimed at a fixed hash: short names whose FNV-1a hash (folded as the restore's reader once
// folded it) agrees in its low bits, so that every one of them falls into the same slot of a table
// of up to 2^bits slots. A file could carry them to make every look-up walk all the others. Shared
// by the parser's tests and the restore benchmark.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessary::test
{
inline uint64_t unkeyedFnv1a (const std::string& s)
{
    uint64_t h = 14695981039346656037ull;
    for (const auto c : s)
        h = (h ^ (unsigned char) c) * 1099511628211ull;
    return h ^ (h >> 29);
}

// The first count names of five lower-case letters, in counting order, whose hash's low bits are 0.
inline std::vector<std::string> namesAimedAtFnv1a (size_t count, int bits = 11)
{
    const uint64_t mask = (uint64_t (1) << bits) - 1;
    std::vector<std::string> names;
    std::string name (5, 'a');
    for (uint64_t n = 0; names.size() < count; ++n)
    {
        auto v = n;
        for (auto& c : name)
        {
            c = (char) ('a' + v % 26);
            v /= 26;
        }
        if ((unkeyedFnv1a (name) & mask) == 0)
            names.push_back (name);
    }
    return names;
}
} // namespace tessary::test
