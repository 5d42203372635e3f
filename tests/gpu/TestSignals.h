#pragma once

// Seeded noise and the largest difference of two signals (infinite when any sample is not
// finite, so a NaN never hides), shared by the GPU tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Pellucida::gpu::testing
{
inline std::vector<float> noise (size_t count, uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-amplitude, amplitude);
    std::vector<float> v (count);
    for (auto& x : v)
        x = d (random);
    return v;
}

inline double maxDifference (const float* a, const float* b, size_t n)
{
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double d = std::abs (double (a[i]) - double (b[i]));
        largest = std::isfinite (d) ? std::max (largest, d) : INFINITY;
    }
    return largest;
}
} // namespace Pellucida::gpu::testing
