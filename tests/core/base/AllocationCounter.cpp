#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>
#include <new>

// The counter interposes the C allocator (malloc, calloc, realloc, free and the aligned
// allocations: posix_memalign, aligned_alloc, memalign, valloc) and replaces operator new and
// delete, aligned ones included, for the whole executable. Every request is counted and then forwarded to the next
// allocator in the chain: in a build with AddressSanitizer or ThreadSanitizer that is the
// sanitizer runtime's interceptor (which the executable's own definitions hide from everyone
// else), otherwise the C library's own entry point. So memory is always freed by the allocator
// that made it, and in a sanitizer build every block still comes from the sanitizer's allocator:
// overflows, uses after free and double frees are reported as before. What the sanitizer can no
// longer tell is which function made a block (operator new arrives as malloc, operator delete as
// free), so a release by the wrong function (delete of a malloc'ed block, free of a new'ed one)
// goes unreported, and the allocation stacks it prints begin in this file.

// The sanitizer runtimes export their interceptors under these names; without a sanitizer the
// weak references stay null.
extern "C"
{
void* __interceptor_malloc (std::size_t size) __attribute__ ((weak));
void* __interceptor_calloc (std::size_t count, std::size_t size) __attribute__ ((weak));
void* __interceptor_realloc (void* pointer, std::size_t size) __attribute__ ((weak));
void __interceptor_free (void* pointer) __attribute__ ((weak));
int __interceptor_posix_memalign (void** pointer, std::size_t alignment, std::size_t size) __attribute__ ((weak));
void* __interceptor_aligned_alloc (std::size_t alignment, std::size_t size) __attribute__ ((weak));
void* __interceptor_memalign (std::size_t alignment, std::size_t size) __attribute__ ((weak));
void* __interceptor_valloc (std::size_t size) __attribute__ ((weak));

void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* pointer, std::size_t size);
void __libc_free (void* pointer);
void* __libc_memalign (std::size_t alignment, std::size_t size);
void* __libc_valloc (std::size_t size);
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

/** An aligned block from the next allocator; the C library's memalign checks the alignment. */
PELLUCIDA_UNINSTRUMENTED void* nextMemalign (std::size_t alignment, std::size_t size) noexcept
{
    return __interceptor_memalign != nullptr ? __interceptor_memalign (alignment, size) : __libc_memalign (alignment, size);
}

PELLUCIDA_UNINSTRUMENTED void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    note();
    if (void* p = nextMemalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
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

PELLUCIDA_UNINSTRUMENTED int posix_memalign (void** pointer, std::size_t alignment, std::size_t size)
{
    note();
    if (__interceptor_posix_memalign != nullptr)
        return __interceptor_posix_memalign (pointer, alignment, size);
    // A power of two and a multiple of the size of a pointer, as the C library demands.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof (void*) != 0)
        return EINVAL;
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr && size != 0)
        return ENOMEM;
    *pointer = p;
    return 0;
}

PELLUCIDA_UNINSTRUMENTED void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note();
    return __interceptor_aligned_alloc != nullptr ? __interceptor_aligned_alloc (alignment, size)
                                                  : __libc_memalign (alignment, size);
}

PELLUCIDA_UNINSTRUMENTED void* memalign (std::size_t alignment, std::size_t size)
{
    note();
    return nextMemalign (alignment, size);
}

PELLUCIDA_UNINSTRUMENTED void* valloc (std::size_t size)
{
    note();
    return __interceptor_valloc != nullptr ? __interceptor_valloc (size) : __libc_valloc (size);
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
PELLUCIDA_UNINSTRUMENTED void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
PELLUCIDA_UNINSTRUMENTED void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
PELLUCIDA_UNINSTRUMENTED void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note();
    return nextMemalign ((std::size_t) a, size == 0 ? 1 : size);
}
PELLUCIDA_UNINSTRUMENTED void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    note();
    return nextMemalign ((std::size_t) a, size == 0 ? 1 : size);
}
PELLUCIDA_UNINSTRUMENTED void operator delete (void* p, std::align_val_t) noexcept { nextFree (p); }
PELLUCIDA_UNINSTRUMENTED void operator delete[] (void* p, std::align_val_t) noexcept { nextFree (p); }
PELLUCIDA_UNINSTRUMENTED void operator delete (void* p, std::size_t, std::align_val_t) noexcept { nextFree (p); }
PELLUCIDA_UNINSTRUMENTED void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { nextFree (p); }
