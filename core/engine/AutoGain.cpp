// The engine's last step of a block: the make-up or output gain.
#include "core/PellucidaCompressor.h"

#include <cmath>

namespace Pellucida
{
namespace
{
float gainOf (float db) noexcept
{
    return std::pow (10.0f, db * 0.05f);
}

// Multiplies every channel by a ramp from `start` by (end - start) / n per sample.
void applyGainRamp (juce::AudioBuffer<float>& buffer, int32_t n, float start, float end) noexcept
{
    if (start == end)
    {
        buffer.applyGain (0, n, start);
        return;
    }
    const float step = (end - start) / static_cast<float> (n);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* samples = buffer.getWritePointer (ch);
        for (int32_t i = 0; i < n; ++i)
            samples[i] *= start + static_cast<float> (i) * step;
    }
}
} // namespace

void PellucidaCompressor::updateAutoGain (juce::AudioBuffer<float>& buffer, int32_t n)
{
    if (n <= 0)
        return;

    if (! autoGainEnabled.load())
    {
        // The output gain: -30..30 dB on the parameter is -20..40 dB of gain; -30 mutes.
        const float g = outputGainDb.load();
        if (g == -30.0f)
        {
            buffer.clear (0, n);
            return;
        }
        const float target = g + 10.0f;
        if (target != appliedMakeupDb)
        {
            applyGainRamp (buffer, n, gainOf (appliedMakeupDb), gainOf (target));
            appliedMakeupDb = target;
        }
        else
        {
            applyGainRamp (buffer, n, gainOf (appliedMakeupDb), gainOf (appliedMakeupDb));
        }
        return;
    }

    // Automatic make-up at the static value of mode and reduction, smoothed over 0.15 s.
    const float target = staticMakeupDb.load();
    makeupDb += (1.0f - std::exp (-static_cast<float> (n) / static_cast<float> (internalRate * 0.15))) * (target - makeupDb);
    autoGainDb = makeupDb;
    applyGainRamp (buffer, n, gainOf (appliedMakeupDb), gainOf (makeupDb));
    appliedMakeupDb = makeupDb;
}
} // namespace Pellucida
