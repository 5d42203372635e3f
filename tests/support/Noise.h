#pragma once

// White noise for tests: the same numbers for a seed on every run.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace Pellucida::test
{
/** `count` samples, uniform in [-0.5, 0.5). */
inline std::vector<float> noise (std::size_t count, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> v (count);
    for (auto& x : v)
        x = d (random);
    return v;
}
} // namespace Pellucida::test
