#include "AllocationCounter.h"

#include <cstddef>
#include <new>

// glibc's own allocator entry points, which the interposed C allocator below forwards to.
extern "C"
{
void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* pointer, std::size_t size);
void __libc_free (void* pointer);
}

namespace
{
// Thread-locals of the executable itself live in its static TLS block: reading them never
// allocates, so the allocator may use them.
thread_local bool counting = false;
thread_local int allocations = 0;

void note() noexcept
{
    if (counting)
        ++allocations;
}

void* allocate (std::size_t size)
{
    note();
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateNoThrow (std::size_t size) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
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
void* malloc (std::size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    note();
    return __libc_realloc (pointer, size);
}

void free (void* pointer)
{
    __libc_free (pointer);
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
