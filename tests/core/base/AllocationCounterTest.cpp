// The allocation counter sees every way a library can ask for heap memory, the aligned ones too
// (ONNX Runtime's allocator asks for aligned blocks), and each block goes back to the allocator
// that made it.
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace
{
// The blocks pass through here, so that the compiler cannot drop an allocation and its release.
void* volatile sink = nullptr;

struct alignas (64) Aligned
{
    float values[16];
};

struct AllocationCase
{
    const char* name;
    void (*allocateAndRelease)();
};

const AllocationCase allocationCases[] = {
    { "malloc", [] { sink = std::malloc (100); std::free (sink); } },
    { "calloc", [] { sink = std::calloc (10, 10); std::free (sink); } },
    { "realloc of nothing", [] { sink = std::realloc (nullptr, 100); std::free (sink); } },
    { "posix_memalign", [] {
          void* p = nullptr;
          ASSERT_EQ (posix_memalign (&p, 64, 100), 0);
          sink = p;
          std::free (sink);
      } },
    { "aligned_alloc", [] { sink = std::aligned_alloc (64, 128); std::free (sink); } },
    { "memalign", [] { sink = memalign (64, 100); std::free (sink); } },
    { "valloc", [] { sink = valloc (100); std::free (sink); } },
    { "new", [] { sink = new int (3); delete static_cast<int*> (sink); } },
    { "new[]", [] { sink = new int[10]; delete[] static_cast<int*> (sink); } },
    { "nothrow new", [] { sink = new (std::nothrow) int (3); delete static_cast<int*> (sink); } },
    { "aligned new", [] { sink = new Aligned(); delete static_cast<Aligned*> (sink); } },
    { "aligned new[]", [] { sink = new Aligned[4]; delete[] static_cast<Aligned*> (sink); } },
};
} // namespace

TEST (AllocationCounter, CountsEachKindOfAllocationOnce)
{
    for (const auto& c : allocationCases)
    {
        SCOPED_TRACE (c.name);
        const Pellucida::test::CountAllocations counting;
        c.allocateAndRelease();
        EXPECT_EQ (counting.count(), 1);
    }
}

TEST (AllocationCounter, AnAlignedBlockIsAlignedAndABadAlignmentIsRefused)
{
    void* p = nullptr;
    ASSERT_EQ (posix_memalign (&p, 256, 1000), 0);
    EXPECT_EQ (reinterpret_cast<uintptr_t> (p) % 256, 0u);
    std::free (p);
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    // (A sanitizer reports a bad alignment as an error of its own.)
    EXPECT_EQ (posix_memalign (&p, 3, 100), EINVAL);
#endif
    const auto* a = new Aligned[3];
    EXPECT_EQ (reinterpret_cast<uintptr_t> (a) % 64, 0u);
    delete[] a;
}
