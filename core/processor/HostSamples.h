#pragma once

#include <cmath>
#include <limits>

namespace Pellucida
{
/** The largest magnitude of a host sample that is taken as signal: 1000, 60 dB above full scale.
    No real signal comes near it, not even a floating-point mix far into the red (a hundred
    tracks at full scale summed in phase reach +40 dB). What lies beyond it is garbage: a broken
    plug-in upstream, 64-bit samples read as 32-bit ones, random bits. Such a sample, and one
    that is no number or infinite, is taken as silence before anything uses it (the dry path,
    the network, the meters, auto gain): inside the network, values from about 4e36 on make its
    state NaN for its whole memory, and a single sample a million times full scale would stand
    in the loudness window for seconds. */
constexpr float maximumHostSampleMagnitude = 1000.0f;

/** Replaces each of the n samples that is not a number, infinite or beyond
    maximumHostSampleMagnitude by 0 (real-time safe; the loop vectorises). */
inline void boundHostSamples (float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        samples[i] = std::fabs (x) <= maximumHostSampleMagnitude ? x : 0.0f; // false for NaN
    }
}

/** Replaces each of the n samples that is not a finite number by 0, so that the host never
    receives NaN or an infinity, whatever happened inside (real-time safe). */
inline void zeroNonFiniteSamples (float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        samples[i] = std::fabs (x) <= std::numeric_limits<float>::max() ? x : 0.0f; // false for NaN and infinities
    }
}
} // namespace Pellucida
