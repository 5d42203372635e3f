// The block entry at the doubled and halved host rates.
#include "core/engine/PellucidaCompressor.h"

#include <algorithm>
#include <cmath>

namespace Pellucida
{
namespace
{
// The framework's interpolator takes a new input sample whenever its position reaches 1, before
// each output sample, and then advances the position by the ratio. For the ratios used here
// (2 and 0.5) and positions that are multiples of 0.5 all of this is exact in binary.

// Input samples taken to produce `outputs` samples from `position`.
int32_t inputsTaken (double position, int32_t outputs, double ratio) noexcept
{
    return outputs <= 0 ? 0 : static_cast<int32_t> (std::floor (position + (outputs - 1) * ratio));
}

// The most output samples that `available` input samples can give from `position`.
int32_t outputsFrom (double position, int32_t available, double ratio) noexcept
{
    const double x = (available + 1 - position) / ratio;
    return x <= 0.0 ? 0 : static_cast<int32_t> (std::ceil (x));
}
} // namespace

bool PellucidaCompressor::processResampledBlock (juce::AudioBuffer<float>& buffer, double rate)
{
    const int32_t n = buffer.getNumSamples();
    const int32_t c = std::min (buffer.getNumChannels(), resampleInput.getNumChannels());
    if (n <= 0 || c < 1 || n + inputCarryCount > resampleInput.getNumSamples())
        return false;

    // Host samples: those carried from the last block, then this block's.
    const int32_t available = inputCarryCount + n;
    for (int32_t ch = 0; ch < c; ++ch)
    {
        float* in = resampleInput.getWritePointer (ch);
        std::copy_n (inputCarry[(size_t) ch].data(), inputCarryCount, in);
        // A sample that is not a number enters as silence, before the interpolator could spread
        // it over its neighbours.
        std::transform (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, in + inputCarryCount,
                        [] (float x) { return std::isfinite (x) ? x : 0.0f; });
    }

    // As many internal samples as those host samples give; what is left over is carried.
    const double inRatio = hostPerInternal;
    const int32_t m = std::min (outputsFrom (inputPosition, available, inRatio), internalBuffer.getNumSamples());
    const int32_t used = inputsTaken (inputPosition, m, inRatio);
    for (int32_t ch = 0; ch < c; ++ch)
        inputResamplers[(size_t) ch].process (inRatio, resampleInput.getReadPointer (ch), internalBuffer.getWritePointer (ch), m);
    inputPosition += m * inRatio - used;
    inputCarryCount = available - used;
    for (int32_t ch = 0; ch < c; ++ch)
        std::copy_n (resampleInput.getReadPointer (ch) + used, inputCarryCount, inputCarry[(size_t) ch].data());

    // The engine on those m samples (a view of the internal buffer, nothing allocated).
    juce::AudioBuffer<float> internal (internalBuffer.getArrayOfWritePointers(), c, m);
    const bool processed = m > 0 ? processEngineBlock (internal, rate) : resampledProcessed;
    resampledProcessed = processed;

    // Back to n host samples from the internal output not yet used.
    const double outRatio = 1.0 / hostPerInternal;
    const int32_t queued = std::min (internalOutputCount + m, internalOutput.getNumSamples());
    const int32_t needed = inputsTaken (outputPosition, n, outRatio);
    for (int32_t ch = 0; ch < c; ++ch)
    {
        float* queue = internalOutput.getWritePointer (ch);
        std::copy_n (internalBuffer.getReadPointer (ch), queued - internalOutputCount, queue + internalOutputCount);
        // Never short in practice; should it ever be, the interpolator is fed zeros rather than
        // reading past the queue.
        outputResamplers[(size_t) ch].process (outRatio, queue, buffer.getWritePointer (ch), n, queued, 0);
        const int32_t left = std::max (queued - needed, 0);
        std::copy (queue + (queued - left), queue + queued, queue);
    }
    outputPosition += n * outRatio - needed;
    internalOutputCount = std::max (queued - needed, 0);
    return processed;
}
} // namespace Pellucida
