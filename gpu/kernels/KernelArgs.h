#pragma once

#include <cstdint>

namespace Pellucida::gpu
{
/** How a layer reads one of its two inputs on the device. An empty view has all fields zero. */
struct TensorView
{
    /** Device address of the viewed tensor. */
    const float* data = nullptr;
    /** Channels taken from the view. */
    int32_t channels = 0;
    /** Frames of the viewed tensor. */
    int32_t frames = 0;
    /** 0 plain, 1 nearest up-sampling, 2 learned up-sampling. */
    int32_t mode = 0;
    /** Learned up-sampling (mode 2): channel-major, 2^shift taps per channel; else null. */
    const float* upWeights = nullptr;
    /** Floats from one stream's part of the viewed tensor to the next (its full channel count
        x frames). */
    int64_t streamStride = 0;
    /** log2 of the up-sampling factor (modes 1 and 2); plain views carry 2, unused. */
    int32_t shift = 0;
};

/** Arguments of the convolution, split-reduction, depthwise and state kernels, by value. */
struct GA0
{
    TensorView viewA;
    TensorView viewB;
    int32_t inChannels = 0;
    int32_t outChannels = 0;
    int32_t kernel = 0;
    /** The layer's frames in this pass. */
    int32_t frames = 0;
    /** Device address of the per-stream state-in pointers. */
    const float* const* stateInTable = nullptr;
    /** The layer's offset inside a stream's state. */
    int64_t stateOffset = 0;
    /** Scratch that receives the next state. */
    float* nextState = nullptr;
    /** Per-stream weight-buffer pointers; when null, `weightsBase` serves every stream. */
    const float* const* weightsTable = nullptr;
    const float* weightsBase = nullptr;
    /** Float offsets of the convolution's weights and bias in a weight buffer. */
    int64_t weightOffset = 0;
    int64_t biasOffset = 0;
    float* output = nullptr;
    int32_t activation = 0;
    /** The first channel of view A that the layer reads. */
    int32_t channelOffset = 0;
    /** Input channels per split. */
    int32_t chunk = 0;
    int32_t splits = 0;
    /** Frame tiles per split. */
    int32_t timeTiles = 0;
    /** Scratch that receives the splits' partial sums. */
    float* partials = nullptr;
};

/** Arguments of the two attention-gate kernels, by value: g is the decoder tensor, x the
    skip tensor, both C channels; H = C / 2 hidden units. */
struct GA1
{
    const float* decoder = nullptr;
    const float* skip = nullptr;
    int32_t channels = 0;
    int32_t hidden = 0;
    int32_t frames = 0;
    const float* w1 = nullptr;
    const float* b1 = nullptr;
    const float* w2 = nullptr;
    const float* b2 = nullptr;
    const float* w3 = nullptr;
    const float* b3 = nullptr;
    float* output = nullptr;
    /** T floats per stream. */
    float* accumulator = nullptr;
};
} // namespace Pellucida::gpu
