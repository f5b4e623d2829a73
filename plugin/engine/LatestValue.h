#pragma once
// Single-writer, single-reader, lock-free exchange of the newest value (a triple buffer).

#include <atomic>
#include <cstdint>

namespace ostrel
{
template <typename T>
class LatestValue
{
public:
    // State byte: bits 0-1 writer slot, 2-3 middle slot, 4-5 reader slot, bit 6 fresh.
    static constexpr uint8_t kInitialState = 0x24;
    static constexpr uint8_t kFresh = 0x40;

    LatestValue() = default;
    LatestValue (const LatestValue&) = delete;
    LatestValue& operator= (const LatestValue&) = delete;

    // Writer thread only (one writer at a time). Never blocks, never allocates.
    void publish (const T& value) noexcept
    {
        uint8_t s = state.load (std::memory_order_relaxed);
        // The reader never moves the writer's index, so this slot is the one handed over below.
        slots[s & 0x03] = value;
        uint8_t next;
        do
        {
            next = static_cast<uint8_t> ((s & 0x30) | ((s & 0x03) << 2) | ((s >> 2) & 0x03) | kFresh);
        } while (! state.compare_exchange_weak (s, next, std::memory_order_seq_cst, std::memory_order_relaxed));
    }

    // Reader thread only. True when a fresh value was taken; it then stays in value()
    // unchanged until this reader's next take. Never blocks, never allocates.
    bool take() noexcept
    {
        uint8_t s = state.load (std::memory_order_relaxed);
        if ((s & kFresh) == 0)
            return false;
        uint8_t next;
        do
        {
            next = static_cast<uint8_t> ((s & 0x03) | ((s >> 2) & 0x0C) | ((s << 2) & 0x30));
        } while (! state.compare_exchange_weak (s, next, std::memory_order_seq_cst, std::memory_order_relaxed));
        readerSlot = static_cast<uint8_t> ((next >> 4) & 0x03);
        return true;
    }

    // Reader thread only: takes a fresh value and copies it out; leaves out alone otherwise.
    bool take (T& out) noexcept
    {
        if (! take())
            return false;
        out = slots[readerSlot];
        return true;
    }

    // Reader thread only: the value of the last successful take (defaults before any).
    const T& value() const noexcept { return slots[readerSlot]; }

    // The raw state byte, for inspection.
    uint8_t stateBits() const noexcept { return state.load (std::memory_order_relaxed); }

private:
    T slots[3] {};
    std::atomic<uint8_t> state { kInitialState };
    uint8_t readerSlot = 2; // owned by the reader
};
} // namespace ostrel
