#pragma once

// Cost tests that hold on a busy machine and still break on a cost that grows with the square of
// the size: the CPU time of the measuring thread (time spent waiting for a core does not count),
// the least of several runs taken in turn (a moment of other work falls on one run of each),
// freed memory kept for reuse (fresh pages cost the kernel's work), and the growth of each kind of
// input's cost from a small to a large size compared with that of a plain input of the same sizes
// measured in the same run (a machine that is slower for large inputs is slower for both).

#include <gtest/gtest.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace Pellucida::test
{
/** Keeps the memory the program frees for its own later use, from the first call on: glibc's
    allocator otherwise gives large freed blocks back to the system and asks for fresh pages the
    next time, whose first touch costs the kernel's work, which a busy (virtual) machine makes
    many times dearer, most for the largest inputs. The cost measured is then the work's own. */
inline void keepFreedMemory()
{
    static const bool kept = [] {
        ::mallopt (M_TRIM_THRESHOLD, 1 << 30);
        ::mallopt (M_MMAP_THRESHOLD, 32 << 20); // the largest it takes: 32 MB
        return true;
    }();
    (void) kept;
}

/** The CPU time the calling thread has used so far, in seconds. */
inline double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double> (now.tv_sec) + static_cast<double> (now.tv_nsec) * 1.0e-9;
}

/** The CPU time of the calling thread that `work` takes, in seconds. */
template <typename Work>
double threadSecondsOf (Work&& work)
{
    const double start = threadCpuSeconds();
    work();
    return threadCpuSeconds() - start;
}

/** Each measurement's least result over `runs` rounds; each round takes every measurement in
    order. A measurement prepares what it needs and returns the thread CPU seconds of just the
    work it measures (threadSecondsOf). It runs twice in a row and the first result is not
    taken: the allocator then starts from what this same work left behind, not from the freed
    memory of a larger one before it, whose tidying would be charged to this one. */
inline std::vector<double> leastOfRuns (const std::vector<std::function<double()>>& measurements, int runs)
{
    std::vector<double> least (measurements.size(), std::numeric_limits<double>::infinity());
    for (int run = 0; run < runs; ++run)
        for (size_t i = 0; i < measurements.size(); ++i)
        {
            measurements[i]();
            least[i] = std::min (least[i], measurements[i]());
        }
    return least;
}

/** The bound for costFollowsTheSize: a cost in proportion to the size gives about 1 (up to 2 or
    so on a busy machine, whose caches serve large inputs worse than small ones); one that grows
    with the square of the size gives the ratio of the sizes, 16 for the sizes the tests use. */
constexpr double costGrowthBound = 4.0;

/** Whether a kind of input costs time in proportion to its size. Its cost per byte at the large
    size against the small one (`sizeRatio` times smaller) is divided by the same growth of the
    plain input, when that grew at all: the share a machine that is slower for large inputs than
    for small ones takes. (A plain input whose cost per byte fell, its fixed cost spread over more
    bytes, divides by nothing.) The result must stay below `bound`. */
inline testing::AssertionResult costFollowsTheSize (double kindSmall, double kindLarge, double plainSmall, double plainLarge, double sizeRatio,
                                                    double bound = costGrowthBound)
{
    const double kindPerByte = kindLarge / kindSmall / sizeRatio;
    const double machine = std::max (1.0, plainLarge / plainSmall / sizeRatio);
    const double growth = kindPerByte / machine;
    std::ostringstream figures;
    figures << "thread CPU ms: this kind " << kindSmall * 1000.0 << " (small), " << kindLarge * 1000.0 << " (large, " << sizeRatio
            << " times the size); plain " << plainSmall * 1000.0 << ", " << plainLarge * 1000.0 << "; a byte of this kind costs " << growth
            << " times as much at the large size";
    if (machine > 1.0)
        figures << " (the plain input's growth of " << machine << " taken out)";
    if (growth < bound)
        return testing::AssertionSuccess() << figures.str();
    return testing::AssertionFailure() << figures.str() << ", not less than " << bound;
}
} // namespace Pellucida::test
