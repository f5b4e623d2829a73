// The per-block work allocates nothing and takes no lock, also while it takes new settings,
// switches phase modes and swaps kernels with the designer thread running.
//
// Counting is armed per thread, around the audio thread's calls only: the designer thread may
// allocate freely. operator new is counted in every build; malloc and mutex locks are counted
// by interposing them, which sanitizer builds do themselves, so there only operator new counts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include <pthread.h>

#include "EngineTestSupport.h"

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  // Clang reports sanitizers through __has_feature and GCC through the __SANITIZE_* macros; either
  // path sets the flag to 1, and otherwise it falls to 0 below.
  #define OSTREL_TEST_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define OSTREL_TEST_SANITIZED 1
#endif
#ifndef OSTREL_TEST_SANITIZED
 #define OSTREL_TEST_SANITIZED 0
#endif

namespace
{
// Being thread_local, an Armed scope on the audio thread counts only that thread's calls, while
// the designer thread's flag stays false however much it allocates.
thread_local bool armed = false;
// Only the armed thread increments these and the test reads them on that same thread, so relaxed
// increments are enough.
std::atomic<long> allocations { 0 };
std::atomic<long> locks { 0 };

void noteAllocation()
{
    if (armed)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

// A zero-byte request is turned into one byte so that operator new still returns a distinct
// non-null pointer, and a failed malloc throws as the throwing forms require; where malloc is
// hooked as well, one operator new counts twice.
void* allocate (std::size_t size)
{
    noteAllocation();
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    noteAllocation();
    void* p = nullptr;
    // posix_memalign needs an alignment that is a multiple of sizeof(void*), so smaller requests
    // are raised: align 4 on a 64-bit build becomes 8.
    if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t) align), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms count the same way but hand back whatever malloc returns, null on failure,
// instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Every new form above hands out malloc or posix_memalign memory, so each delete form frees it
// with std::free; freeing is not counted.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

#if ! OSTREL_TEST_SANITIZED && defined(__GLIBC__)
 #include <dlfcn.h>

namespace
{
// The real functions behind the interposed ones, looked up once; the first calls happen while
// the process is still single-threaded.
template <typename Fn>
Fn realFunction (std::atomic<Fn>& slot, const char* name)
{
    Fn f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        // RTLD_NEXT finds the next definition after this file's, the library one, so forwarding
        // never calls back into the hook.
        f = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_release);
    }
    return f;
}

using MutexFn = int (*) (pthread_mutex_t*);
using RwFn = int (*) (pthread_rwlock_t*);
std::atomic<MutexFn> realLock { nullptr }, realTryLock { nullptr };
std::atomic<RwFn> realRdLock { nullptr }, realWrLock { nullptr };

void noteLock()
{
    if (armed)
        locks.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

// The allocation hooks forward to glibc's __libc_* entry points directly, so no lookup is needed
// before the first allocation.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    // The count is taken before forwarding, so a trylock that fails still counts; unlocks are
    // never counted.
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        noteLock();
        return realFunction (realLock, "pthread_mutex_lock") (m);
    }
    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        noteLock();
        return realFunction (realTryLock, "pthread_mutex_trylock") (m);
    }
    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        noteLock();
        return realFunction (realRdLock, "pthread_rwlock_rdlock") (l);
    }
    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        noteLock();
        return realFunction (realWrLock, "pthread_rwlock_wrlock") (l);
    }
}
 // Selects the expectations of the counter check below: 1 only when these hooks are compiled in.
 #define OSTREL_TEST_COUNTS_MALLOC_AND_LOCKS 1
#else
 #define OSTREL_TEST_COUNTS_MALLOC_AND_LOCKS 0
#endif

namespace
{
using namespace enginetest;

// The destructor clears the flag even when the scope is left by an exception; scopes must not
// nest, since an inner one would disarm the outer on exit.
struct Armed
{
    Armed() { armed = true; }
    ~Armed() { armed = false; }
};

TEST (RealtimeSafety, CountersSeeWhatTheyShould)
{
    // The counters themselves must work, or the test below proves nothing.
    allocations = 0;
    locks = 0;
    {
        Armed on;
        void* p = ::operator new (24);
        ::operator delete (p);
#if OSTREL_TEST_COUNTS_MALLOC_AND_LOCKS
        void* volatile q = std::malloc (16);
        std::free (q);
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock (&m);
        pthread_mutex_unlock (&m);
#endif
    }
    // With hooks, operator new counts 2 (itself plus its malloc) and malloc 1, giving 3, hence GE
    // 2; without hooks only operator new counts, giving 1.
    EXPECT_GE (allocations.load(), OSTREL_TEST_COUNTS_MALLOC_AND_LOCKS ? 2 : 1);
    // Only the lock is counted, not the unlock, so exactly 1 with hooks and 0 without.
    EXPECT_EQ (locks.load(), OSTREL_TEST_COUNTS_MALLOC_AND_LOCKS ? 1 : 0);
}

TEST (RealtimeSafety, BlocksAllocateNothingAndTakeNoLock)
{
    ostrel::Settings s = oneBand (1000, 6, 1);
    s.numBands = 6;
    for (int i = 1; i < 6; ++i)
        s.bands[(size_t) i] = oneBand (100.0 * (i + 1), i % 2 ? 4 : -4, 1.5, i % 6).bands[0];
    s.phaseMode = ostrel::kLinearPhase;
    s.firQuality = ostrel::kFirLow;
    auto e = preparedEngine (48000, 256, s);
    // Started before counting; the designer thread is never armed, so its kernel design may
    // allocate.
    ostrel::KernelDesignerThread designer (*e);
    designer.start();

    // Reset after preparation so that setup allocations are not counted.
    allocations = 0;
    locks = 0;
    int swaps = 0, blocks = 0;
    // Each change of activeSpectra seen after a block is counted as one kernel swap.
    int lastActive = probe (*e).activeSpectra;
    // Three channels are needed because some blocks run with 3; the slow sine gives the blocks
    // nonzero signal.
    Audio a = silence (3, 256);
    for (auto& ch : a)
        for (size_t n = 0; n < ch.size(); ++n)
            ch[n] = (float) std::sin (0.01 * (double) n);

    // At least 200 blocks, then on until 4 swaps are seen, capped at 4000.
    for (int i = 0; i < 4000 && (swaps < 4 || i < 200); ++i)
    {
        ostrel::Settings next = s;
        next.bands[0].gainDb = 6.0 - (i % 13);
        next.delayLeftMs = (i % 7) * 0.37;
        next.bypass = (i % 50) == 25;
        next.safeHeadroom = (i % 3) != 0;
        // Minimum phase only for i from 180 to 239 of each 240 blocks, so the phase mode flips
        // twice per cycle.
        next.phaseMode = (i / 60) % 4 == 3 ? ostrel::kMinimumPhase : ostrel::kLinearPhase;
        // i=5 gives 1 channel, i=3 gives 3, most blocks 2; i % 23 == 7 below gives empty blocks,
        // e.g. i=7.
        const int channels = i % 17 == 5 ? 1 : (i % 29 == 3 ? 3 : 2);
        const int samples = i % 23 == 7 ? 0 : 256;
        float* ptrs[3] = { a[0].data(), a[1].data(), a[2].data() };
        {
            Armed on;
            // Only even blocks publish, so odd blocks process with nothing new to take.
            if (i % 2 == 0)
                e->publish (next); // as host automation does, on the audio thread
            e->processBlock (ptrs, channels, samples);
        }
        ++blocks;
        // notify and probe run outside the armed scope so that their own work is not counted.
        designer.notify();
        if (probe (*e).activeSpectra != lastActive)
        {
            ++swaps;
            lastActive = probe (*e).activeSpectra;
        }
        // The pause leaves the designer time to finish kernels between blocks.
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    designer.stop();

    // Fewer than 2 swaps would mean counting never covered a swap, and the zero counts would prove
    // little.
    EXPECT_GE (swaps, 2) << "kernels must have been swapped while counting (" << blocks << " blocks)";
    EXPECT_EQ (allocations.load(), 0) << "allocations on the audio thread";
    EXPECT_EQ (locks.load(), 0) << "locks taken on the audio thread";
}
} // namespace
