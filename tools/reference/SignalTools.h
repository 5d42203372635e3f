#pragma once

// What the reference signals are made with: a random source that gives the same numbers for a
// seed on every machine, and levels in dB.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace Pellucida::reference
{
constexpr double twoPi = 6.283185307179586;

/** Uniform and normal numbers mapped by hand, so a seed gives the same signal everywhere. */
class SeededRandom
{
public:
    explicit SeededRandom (uint32_t seed) : engine (seed) {}

    double uniform (double low, double high) { return low + (high - low) * double (engine() >> 8) / 16777216.0; }

    double normal()
    {
        const auto u1 = std::max (uniform (0.0, 1.0), 1e-12);
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (twoPi * uniform (0.0, 1.0));
    }

private:
    std::mt19937 engine;
};

inline float gainOf (float db) { return std::pow (10.0f, db / 20.0f); }

/** Scales `x` so that its largest magnitude sits at `peakDb` dBFS (silence stays silent). */
inline void normalisePeak (std::vector<float>& x, float peakDb)
{
    float peak = 0.0f;
    for (auto v : x)
        peak = std::max (peak, std::abs (v));
    if (peak > 0.0f)
        for (auto& v : x)
            v *= gainOf (peakDb) / peak;
}
} // namespace Pellucida::reference
