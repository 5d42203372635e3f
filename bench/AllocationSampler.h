#pragma once

// Counts the heap allocations of the current thread while sampling is switched on, and records
// where each one was made: the return address of the allocator call (the call site), resolved
// to a loaded module and an offset inside it. AllocationSampler.cpp replaces operator new and
// interposes malloc, calloc and realloc for the executable and every library it loads, so the
// allocations that ONNX Runtime makes inside its own calls are seen too. For the benchmark
// programs only: a plug-in must never replace the process's allocator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Pellucida::bench
{
/** Allocations made by this thread while counting was on, since the program started. */
int64_t allocationsOnThisThread() noexcept;

/** Counts this thread's allocations while it lives (nested objects keep counting). With
    `sampleSites` the call site and size of every allocation are recorded as well. */
class CountAllocations
{
public:
    explicit CountAllocations (bool sampleSites = false) noexcept;
    ~CountAllocations();

    CountAllocations (const CountAllocations&) = delete;
    CountAllocations& operator= (const CountAllocations&) = delete;

    int64_t count() const noexcept { return allocationsOnThisThread() - start; }

private:
    int64_t start;
    bool wasCounting, wasSampling;
};

/** One call site of the recorded allocations. */
struct AllocationSite
{
    std::string module;   ///< file name of the module that made the call
    std::string symbol;   ///< nearest exported symbol, when the module has one
    uintptr_t offset = 0; ///< return address relative to the module's load address
    int64_t count = 0;
    int64_t bytes = 0;
};

/** The recorded call sites, most frequent first; `clearSamples` starts a new record. */
std::vector<AllocationSite> sampledSites();
void clearSamples();

/** Sizes of the recorded allocations, as (size, count), most frequent first. */
std::vector<std::pair<std::size_t, int64_t>> sampledSizes();
} // namespace Pellucida::bench
