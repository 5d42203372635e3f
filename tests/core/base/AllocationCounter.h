#pragma once

// Counts the heap allocations made by the current thread while a CountAllocations object lives.
// AllocationCounter.cpp (once per test executable) replaces operator new and interposes the C
// allocator (malloc, calloc, realloc and the aligned allocations), so that the framework's buffers and every library the
// executable loads are counted too. Each request is forwarded to the next allocator in the chain
// (the C library's, or a sanitizer's), so the counter works in sanitizer builds as well.
namespace Pellucida::test
{
int allocationsOnThisThread() noexcept;

class CountAllocations
{
public:
    CountAllocations() noexcept;
    ~CountAllocations();

    /** Allocations made by this thread since construction. */
    int count() const noexcept { return allocationsOnThisThread() - start; }

private:
    int start;
    bool wasCounting;
};

/** Stops the counting on this thread while it lives (for a call into a library whose own
    allocations are outside our control). */
class PauseAllocationCounting
{
public:
    PauseAllocationCounting() noexcept;
    ~PauseAllocationCounting();

private:
    bool wasCounting;
};
} // namespace Pellucida::test
