/*
 * Replaces the process's C allocator and the global operator new and delete, so every allocation
 * first passes through note. note counts the allocation per thread and, while sampling, records
 * its call site and size in two fixed hash tables. CountAllocations turns counting, and optionally
 * sampling, on for its lifetime and restores the previous flags afterwards, so scopes nest. After
 * sampling, sampledSites resolves the recorded addresses with dladdr and sampledSizes lists the
 * sizes, both most frequent first. clearSamples empties both tables for a new record.
 */
#include "AllocationSampler.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <new>

// glibc's own allocator entry points, which the interposed C allocator below forwards to.
extern "C"
{
void* __libc_malloc (std::size_t size);
void* __libc_calloc (std::size_t count, std::size_t size);
void* __libc_realloc (void* pointer, std::size_t size);
void* __libc_memalign (std::size_t alignment, std::size_t size);
void __libc_free (void* pointer);
}

namespace
{
// Thread-locals of the executable live in its static TLS block: reading them never allocates.
thread_local bool counting = false;
thread_local bool sampling = false;
// Only grows; CountAllocations measures the difference from its starting value.
thread_local int64_t allocations = 0;

// Fixed open-addressing tables, so that recording never allocates. Only the thread that samples
// writes them; the program reads them after sampling has stopped.
constexpr std::size_t tableSize = 1 << 14;

struct SiteSlot
{
    uintptr_t address;
    int64_t count;
    int64_t bytes;
};

// A free slot is one whose count is 0, because size 0 is a real request size.
struct SizeSlot
{
    std::size_t size;
    int64_t count;
};

SiteSlot siteTable[tableSize];
SizeSlot sizeTable[tableSize];

std::size_t hashOf (uintptr_t value) noexcept
{
    // Shifting right by 50 keeps the product's top 14 bits, an index in 0..16383 that matches
    // tableSize.
    return (std::size_t) ((value * 0x9E3779B97F4A7C15ull) >> 50) & (tableSize - 1);
}

void recordSite (uintptr_t address, std::size_t size) noexcept
{
    // Linear probing wraps around the table; once every slot holds another address, the allocation
    // is counted but not recorded.
    for (std::size_t i = hashOf (address), probes = 0; probes < tableSize; i = (i + 1) & (tableSize - 1), ++probes)
    {
        auto& slot = siteTable[i];
        if (slot.address == 0 || slot.address == address)
        {
            slot.address = address;
            slot.count += 1;
            slot.bytes += (int64_t) size;
            return;
        }
    }
}

void recordSize (std::size_t size) noexcept
{
    const uintptr_t key = size + 1; // size 0 is a valid key too
    for (std::size_t i = hashOf (key), probes = 0; probes < tableSize; i = (i + 1) & (tableSize - 1), ++probes)
    {
        auto& slot = sizeTable[i];
        if (slot.count == 0 || slot.size == size)
        {
            slot.size = size;
            slot.count += 1;
            return;
        }
    }
}

inline void note (void* caller, std::size_t size) noexcept
{
    // Outside any CountAllocations scope, nothing is counted or recorded.
    if (! counting)
        return;
    ++allocations;
    if (sampling)
    {
        recordSite ((uintptr_t) caller, size);
        recordSize (size);
    }
}

void* allocate (void* caller, std::size_t size)
{
    note (caller, size);
    // A zero-byte request is made as one byte so that new returns a non-null pointer; a null
    // result becomes std::bad_alloc.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateNoThrow (void* caller, std::size_t size) noexcept
{
    note (caller, size);
    return __libc_malloc (size == 0 ? 1 : size);
}
} // namespace

namespace Pellucida::bench
{
int64_t allocationsOnThisThread() noexcept { return allocations; }

// count() subtracts start, so 40 allocations before construction and 47 now report 7.
CountAllocations::CountAllocations (bool sampleSites) noexcept
    : start (allocations), wasCounting (counting), wasSampling (sampling)
{
    counting = true;
    // An inner object without sampleSites leaves an outer object's sampling on.
    sampling = sampling || sampleSites;
}

CountAllocations::~CountAllocations()
{
    // Restoring the saved flags, rather than clearing them, keeps an enclosing object counting
    // after an inner one ends.
    counting = wasCounting;
    sampling = wasSampling;
}

std::vector<AllocationSite> sampledSites()
{
    std::vector<AllocationSite> sites;
    for (const auto& slot : siteTable)
    {
        if (slot.count == 0)
            continue;
        AllocationSite site;
        site.count = slot.count;
        site.bytes = slot.bytes;
        Dl_info info {};
        if (dladdr ((void*) slot.address, &info) != 0)
        {
            site.module = info.dli_fname != nullptr ? info.dli_fname : "";
            // Keeps only the file name, so "/usr/lib/libx.so" becomes "libx.so".
            if (const auto slash = site.module.rfind ('/'); slash != std::string::npos)
                site.module.erase (0, slash + 1);
            // An offset from the load base stays the same wherever the module was mapped.
            site.offset = slot.address - (uintptr_t) info.dli_fbase;
            if (info.dli_sname != nullptr)
                site.symbol = info.dli_sname;
        }
        else
        {
            site.module = "?";
            // Without a module, the raw address stands as the offset.
            site.offset = slot.address;
        }
        sites.push_back (std::move (site));
    }
    std::sort (sites.begin(), sites.end(), [] (const auto& a, const auto& b) { return a.count > b.count; });
    return sites;
}

void clearSamples()
{
    // Call this only while no thread samples, because recording writes these tables without
    // synchronisation.
    std::fill (std::begin (siteTable), std::end (siteTable), SiteSlot {});
    std::fill (std::begin (sizeTable), std::end (sizeTable), SizeSlot {});
}

std::vector<std::pair<std::size_t, int64_t>> sampledSizes()
{
    std::vector<std::pair<std::size_t, int64_t>> sizes;
    for (const auto& slot : sizeTable)
        if (slot.count > 0)
            sizes.emplace_back (slot.size, slot.count);
    std::sort (sizes.begin(), sizes.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    return sizes;
}
} // namespace Pellucida::bench

// The C allocator, for this executable and every shared library it loads (the dynamic linker
// binds their calls to the executable's definitions first).
extern "C"
{
void* malloc (std::size_t size)
{
    // The return address is the caller of malloc, and that caller is the site that gets recorded.
    note (__builtin_return_address (0), size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    note (__builtin_return_address (0), count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    // Counts as one allocation of the new size, whatever the old block was.
    note (__builtin_return_address (0), size);
    return __libc_realloc (pointer, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    note (__builtin_return_address (0), size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    note (__builtin_return_address (0), size);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** pointer, std::size_t alignment, std::size_t size)
{
    note (__builtin_return_address (0), size);
    // The request is already counted. Alignments 8 and 64 pass this check, while 4 and 48 fail.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *pointer = p;
    return 0;
}

void free (void* pointer)
{
    // Frees are neither counted nor recorded.
    __libc_free (pointer);
}
}

void* operator new (std::size_t size) { return allocate (__builtin_return_address (0), size); }
void* operator new[] (std::size_t size) { return allocate (__builtin_return_address (0), size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (__builtin_return_address (0), size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow (__builtin_return_address (0), size); }
// All delete forms ignore the size and return memory to __libc_free, matching the __libc_malloc
// behind new.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, std::size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::size_t) noexcept { __libc_free (p); }
