#pragma once

// Counts the heap allocations made by the current thread while a CountAllocations object lives.
// The replacement operator new lives in AllocationCounter.cpp (once per test executable).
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
} // namespace Pellucida::test
