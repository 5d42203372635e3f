#include "AllocationCounter.h"

#include <cstddef>
#include <new>

// The counter interposes the C allocator (malloc, calloc, realloc, free) and replaces operator new
// and delete for the whole executable. Every request is counted and then forwarded to the next
// allocator in the chain: in a build with AddressSanitizer or ThreadSanitizer that is the
// sanitizer runtime's interceptor (which the executable's own definitions hide from everyone
// else), otherwise the C library's own entry point. So memory is always freed by the allocator
// that made it, and the sanitizers keep checking every allocation.

// The sanitizer runtimes export their interceptors under these names; without a sanitizer the
// weak references stay null.
extern "C"
{
void* __interceptor_malloc (std::size_t size) __attribute__ ((weak));
void* __interceptor_calloc (std::size_t count, std::size_t size) __attribute__ ((weak));
void* __interceptor_realloc (void* pointer, std::size_t size) __attribute__ ((weak));
void __interceptor_free (void* pointer) __attribute__ ((weak));

void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* pointer, std::size_t size);
void __libc_free (void* pointer);
}

// The allocator is called while a sanitizer's runtime is still starting up: none of it may be
// instrumented.
#define PELLUCIDA_UNINSTRUMENTED __attribute__ ((no_sanitize ("address", "thread", "undefined")))

namespace
{
// Thread-locals of the executable itself live in its static TLS block: reading them never
// allocates, so the allocator may use them.
thread_local bool counting = false;
thread_local int allocations = 0;

PELLUCIDA_UNINSTRUMENTED void note() noexcept
{
    if (counting)
        ++allocations;
}

PELLUCIDA_UNINSTRUMENTED void* nextMalloc (std::size_t size) noexcept
{
    return __interceptor_malloc != nullptr ? __interceptor_malloc (size) : __libc_malloc (size);
}

PELLUCIDA_UNINSTRUMENTED void nextFree (void* pointer) noexcept
{
    if (__interceptor_free != nullptr)
        __interceptor_free (pointer);
    else
        __libc_free (pointer);
}

PELLUCIDA_UNINSTRUMENTED void* allocate (std::size_t size)
{
    note();
    if (void* p = nextMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

PELLUCIDA_UNINSTRUMENTED void* allocateNoThrow (std::size_t size) noexcept
{
    note();
    return nextMalloc (size == 0 ? 1 : size);
}
} // namespace

namespace Pellucida::test
{
int allocationsOnThisThread() noexcept { return allocations; }

CountAllocations::CountAllocations() noexcept : start (allocations), wasCounting (counting)
{
    counting = true;
}

CountAllocations::~CountAllocations()
{
    counting = wasCounting;
}

PauseAllocationCounting::PauseAllocationCounting() noexcept : wasCounting (counting)
{
    counting = false;
}

PauseAllocationCounting::~PauseAllocationCounting()
{
    counting = wasCounting;
}
} // namespace Pellucida::test

// The C allocator, for this executable and every shared library it loads (the dynamic linker
// binds their calls to the executable's definitions first).
extern "C"
{
PELLUCIDA_UNINSTRUMENTED void* malloc (std::size_t size)
{
    note();
    return nextMalloc (size);
}

PELLUCIDA_UNINSTRUMENTED void* calloc (std::size_t count, std::size_t size)
{
    note();
    return __interceptor_calloc != nullptr ? __interceptor_calloc (count, size) : __libc_calloc (count, size);
}

PELLUCIDA_UNINSTRUMENTED void* realloc (void* pointer, std::size_t size)
{
    note();
    return __interceptor_realloc != nullptr ? __interceptor_realloc (pointer, size) : __libc_realloc (pointer, size);
}

PELLUCIDA_UNINSTRUMENTED void free (void* pointer)
{
    nextFree (pointer);
}
}

PELLUCIDA_UNINSTRUMENTED void* operator new (std::size_t size) { return allocate (size); }
PELLUCIDA_UNINSTRUMENTED void* operator new[] (std::size_t size) { return allocate (size); }
PELLUCIDA_UNINSTRUMENTED void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
PELLUCIDA_UNINSTRUMENTED void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
PELLUCIDA_UNINSTRUMENTED void operator delete (void* p) noexcept { nextFree (p); }
PELLUCIDA_UNINSTRUMENTED void operator delete[] (void* p) noexcept { nextFree (p); }
PELLUCIDA_UNINSTRUMENTED void operator delete (void* p, std::size_t) noexcept { nextFree (p); }
PELLUCIDA_UNINSTRUMENTED void operator delete[] (void* p, std::size_t) noexcept { nextFree (p); }
