#pragma once
// Counts heap allocations and blocking mutex locks made on the calling thread while armed. The
// counting functions replace malloc, its relatives and pthread_mutex_lock for the whole test
// process, so the hosted plug-in's own calls (its operator new ends in malloc too, its critical
// sections in pthread_mutex_lock) are seen as well.

#include <cstdint>

namespace tessary::test
{
struct AllocationCounter
{
    // Arms counting on this thread only; other threads (the designer, the host's) are ignored.
    static void arm() noexcept;
    static void disarm() noexcept;
    static uint64_t count() noexcept; // allocations on this thread since arm()
    static uint64_t locks() noexcept; // blocking mutex locks on this thread since arm()
};

// Arms for its lifetime.
struct ScopedAllocationCount
{
    ScopedAllocationCount() noexcept { AllocationCounter::arm(); }
    ~ScopedAllocationCount() { AllocationCounter::disarm(); }
    uint64_t count() const noexcept { return AllocationCounter::count(); }
    uint64_t locks() const noexcept { return AllocationCounter::locks(); }
};
} // namespace tessary::test
