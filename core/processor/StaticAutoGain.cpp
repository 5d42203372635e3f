/*
 * Turns a mode row and a Reduction into make-up gain in dB by straight-line interpolation across
 * eleven evenly spaced breakpoints of a two-row table, clamping both inputs.
 */
#include "core/processor/StaticAutoGain.h"

#include <algorithm>

namespace Pellucida
{
namespace
{
constexpr float breakpoints[11] = { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };

// pellucida-static-gain-table prints these rows.
constexpr float makeupDb[2][11] = {
    { 0.001f, 0.002f, 0.008f, 0.017f, 0.022f, 0.461f, 2.721f, 5.734f, 8.785f, 11.704f, 14.466f }, // Comp
    { 0.001f, 0.019f, 0.022f, 0.136f, 1.429f, 3.826f, 6.606f, 9.285f, 11.832f, 14.192f, 16.286f }, // Limit
};
} // namespace

float staticAutoGainDb (int modeRow, float r) noexcept
{
    const auto& row = makeupDb[std::clamp (modeRow, 0, 1)];
    if (r <= 0.0f)
        return row[0];
    if (r >= 100.0f)
        return row[10];
    int i = 0;
    // Finds the segment containing r: for r = 45 the loop stops at i = 4, so t = 0.5 and Comp
    // gives 0.5 x 0.022 + 0.5 x 0.461, about 0.24 dB.
    while (i < 9 && r > breakpoints[i + 1])
        ++i;
    const float t = (r - breakpoints[i]) / (breakpoints[i + 1] - breakpoints[i]);
    return (1.0f - t) * row[i] + t * row[i + 1];
}
} // namespace Pellucida
