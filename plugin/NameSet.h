#pragma once
// A set of names that are byte ranges of one text, for the readers of saved state and page state,
// which count the distinct names of a text and find repeated ones. The names come from a file or
// a page: their hash is keyed with a secret drawn once per process, so a text cannot choose names
// that fall into the same slots and make every look-up walk all of them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace ostrel::bridge
{
struct NameHashKey
{
    uint64_t k0 = 0, k1 = 0;
};

// SipHash-2-4 of n bytes under a 128-bit key: a keyed hash made for tables whose keys an attacker
// picks. Without the key, which names share a slot cannot be worked out from the outputs.
inline uint64_t sipHash24 (const char* s, size_t n, const NameHashKey& key) noexcept
{
    uint64_t v0 = 0x736f6d6570736575ull ^ key.k0;
    uint64_t v1 = 0x646f72616e646f6dull ^ key.k1;
    uint64_t v2 = 0x6c7967656e657261ull ^ key.k0;
    uint64_t v3 = 0x7465646279746573ull ^ key.k1;

    const auto rotl = [] (uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    const auto round = [&] {
        v0 += v1; v1 = rotl (v1, 13); v1 ^= v0; v0 = rotl (v0, 32);
        v2 += v3; v3 = rotl (v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl (v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl (v1, 17); v1 ^= v2; v2 = rotl (v2, 32);
    };
    const auto* p = reinterpret_cast<const unsigned char*> (s);

    // Whole eight-byte words, read little-endian whatever the machine.
    const auto words = n / 8;
    for (size_t w = 0; w < words; ++w, p += 8)
    {
        uint64_t m = 0;
        for (int i = 7; i >= 0; --i)
            m = (m << 8) | p[i];
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }

    // The last word: the remaining bytes with the length in its top byte.
    uint64_t last = (uint64_t) n << 56;
    for (size_t i = 0; i < n % 8; ++i)
        last |= (uint64_t) p[i] << (8 * i);
    v3 ^= last;
    round();
    round();
    v0 ^= last;

    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The key this process hashes names with, drawn on first use.
inline const NameHashKey& processNameHashKey()
{
    static const NameHashKey key = [] {
        NameHashKey k;
        try
        {
            std::random_device source;
            std::uniform_int_distribution<uint64_t> any;
            k = { any (source), any (source) };
        }
        catch (...)
        {
            // No source of randomness (the library may throw for that): the clock and an address
            // that differs between processes are still unknown to whoever wrote the file.
            std::mt19937_64 mix ((uint64_t) std::chrono::steady_clock::now().time_since_epoch().count()
                                 ^ ((uint64_t) reinterpret_cast<uintptr_t> (&k) << 16));
            k = { mix(), mix() };
        }
        return k;
    }();
    return key;
}

inline uint64_t nameHash (const char* s, size_t n) noexcept
{
    return sipHash24 (s, n, processNameHashKey());
}

// Names (byte ranges of one text, at most 4 GiB long, never empty), open addressing on their
// hashes, in eight bytes a slot: an element may carry millions of attributes, all of whose names
// are checked. add() says whether the name was new; clear() costs what was added since the last.
class NameSet
{
public:
    explicit NameSet (const char* textBegin) noexcept : base (textBegin) {}

    bool add (const char* name, size_t nameLength)
    {
        if ((count + 1) * 10 > slots.size() * 7)
            grow();
        const auto mask = slots.size() - 1;
        for (auto i = (size_t) nameHash (name, nameLength) & mask;; i = (i + 1) & mask)
        {
            auto& slot = slots[i];
            if (slot.length == 0)
            {
                slot = { (uint32_t) (name - base), (uint32_t) nameLength };
                used.push_back ((uint32_t) i);
                ++count;
                return true;
            }
            if (slot.length == nameLength && std::memcmp (base + slot.offset, name, nameLength) == 0)
                return false;
        }
    }

    void clear() noexcept
    {
        for (auto i : used)
            slots[i] = {};
        used.clear();
        count = 0;
    }

    size_t size() const noexcept { return count; }

private:
    struct Slot
    {
        uint32_t offset = 0, length = 0; // a zero length marks a free slot
    };
    const char* base;
    std::vector<Slot> slots = std::vector<Slot> (16);
    std::vector<uint32_t> used;
    size_t count = 0;

    void grow()
    {
        std::vector<Slot> old (slots.size() * 2);
        old.swap (slots);
        used.clear();
        count = 0;
        for (const auto& s : old)
            if (s.length != 0)
                add (base + s.offset, s.length);
    }
};
} // namespace ostrel::bridge
