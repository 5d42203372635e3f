#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include <dlfcn.h>

// The counter interposes the C allocator (malloc, calloc, realloc, free) and replaces operator new
// and delete for the whole executable. Every request is counted and then forwarded to the next
// allocator in the chain: the one the dynamic linker finds after this executable, which is the C
// library's, or, in a build with AddressSanitizer or ThreadSanitizer, the sanitizer runtime's
// (its interceptors come before the C library). So memory is always freed by the allocator that
// made it, and the sanitizers keep checking every allocation.

namespace
{
using MallocFunction = void* (*) (std::size_t);
using CallocFunction = void* (*) (std::size_t, std::size_t);
using ReallocFunction = void* (*) (void*, std::size_t);
using FreeFunction = void (*) (void*);

std::atomic<MallocFunction> nextMalloc { nullptr };
std::atomic<CallocFunction> nextCalloc { nullptr };
std::atomic<ReallocFunction> nextRealloc { nullptr };
std::atomic<FreeFunction> nextFree { nullptr };

// While the next allocator is looked up, the lookup itself may allocate: those few requests come
// from this arena and are never given back.
constexpr std::size_t arenaSize = 64 * 1024;
alignas (std::max_align_t) char arena[arenaSize];
std::atomic<std::size_t> arenaUsed { 0 };

// Thread-locals of the executable itself live in its static TLS block: reading them never
// allocates, so the allocator may use them.
thread_local bool counting = false;
thread_local int allocations = 0;
thread_local bool lookingUp = false;

void note() noexcept
{
    if (counting)
        ++allocations;
}

void* fromArena (std::size_t size) noexcept
{
    const std::size_t rounded = (size + alignof (std::max_align_t) - 1) / alignof (std::max_align_t) * alignof (std::max_align_t);
    const std::size_t at = arenaUsed.fetch_add (rounded);
    return at + rounded <= arenaSize ? arena + at : nullptr;
}

bool inArena (const void* pointer) noexcept
{
    return pointer >= arena && pointer < arena + arenaSize;
}

template <typename Function>
Function next (std::atomic<Function>& slot, const char* name) noexcept
{
    Function function = slot.load (std::memory_order_acquire);
    if (function == nullptr)
    {
        lookingUp = true;
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        lookingUp = false;
        slot.store (function, std::memory_order_release);
    }
    return function;
}

void* forwardMalloc (std::size_t size) noexcept
{
    if (lookingUp)
        return fromArena (size);
    return next (nextMalloc, "malloc") (size);
}

void forwardFree (void* pointer) noexcept
{
    if (pointer == nullptr || inArena (pointer))
        return;
    next (nextFree, "free") (pointer);
}

void* allocate (std::size_t size)
{
    note();
    if (void* p = forwardMalloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateNoThrow (std::size_t size) noexcept
{
    note();
    return forwardMalloc (size == 0 ? 1 : size);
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
    return forwardMalloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    note();
    if (lookingUp)
        return fromArena (count * size); // the arena is zeroed and never reused
    return next (nextCalloc, "calloc") (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    note();
    if (inArena (pointer))
    {
        // Out of the arena into the real allocator (at most what the arena still holds is copied).
        void* moved = forwardMalloc (size);
        if (moved != nullptr)
            std::memcpy (moved, pointer, std::min<std::size_t> (size, (std::size_t) (arena + arenaSize - (char*) pointer)));
        return moved;
    }
    if (lookingUp)
        return fromArena (size);
    return next (nextRealloc, "realloc") (pointer, size);
}

void free (void* pointer)
{
    forwardFree (pointer);
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (size); }
void operator delete (void* p) noexcept { forwardFree (p); }
void operator delete[] (void* p) noexcept { forwardFree (p); }
void operator delete (void* p, std::size_t) noexcept { forwardFree (p); }
void operator delete[] (void* p, std::size_t) noexcept { forwardFree (p); }
