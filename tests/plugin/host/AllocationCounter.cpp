#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

#include <pthread.h>

// glibc's own entry points, which the replacements below forward to.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
// glibc keeps its own mutex entry point only as a versioned compatibility symbol.
int tessaryRealMutexLock (pthread_mutex_t*);
}
__asm__ (".symver tessaryRealMutexLock,__pthread_mutex_lock@GLIBC_2.2.5");

namespace
{
thread_local bool armed = false;
thread_local uint64_t allocations = 0;
thread_local uint64_t lockCalls = 0;

inline void noteAllocation() noexcept
{
    if (armed)
        ++allocations;
}
} // namespace

namespace tessary::test
{
void AllocationCounter::arm() noexcept
{
    allocations = 0;
    lockCalls = 0;
    armed = true;
}

void AllocationCounter::disarm() noexcept { armed = false; }

uint64_t AllocationCounter::count() noexcept { return allocations; }

uint64_t AllocationCounter::locks() noexcept { return lockCalls; }
} // namespace tessary::test

// Exported from the executable (ENABLE_EXPORTS), so the dynamic linker binds the plug-in's
// calls to these as well.
extern "C"
{
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}

void free (void* p) { __libc_free (p); }

// Only the blocking form: a try-lock never waits.
int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (armed)
        ++lockCalls;
    return tessaryRealMutexLock (m);
}
}
