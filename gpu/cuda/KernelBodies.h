#pragma once

// The arithmetic of the GPU kernels, one output value per call, written once for the device
// and the host: the kernels in gpukern.cu are thin wrappers that map their thread to the
// arguments below, and a host program can call the same functions to check them against the
// reference computation.

#include "gpu/kernels/KernelArgs.h"

#include <math.h>
#include <stdint.h>

#if defined(__CUDACC__)
#define PELLUCIDA_HOST_DEVICE __host__ __device__ __forceinline__
#else
#define PELLUCIDA_HOST_DEVICE inline
#endif

namespace Pellucida::gpu::kernels
{
/** Threads of a tiled convolution block, and the output channels one block computes. */
inline constexpr int convolutionThreads = 256;
inline constexpr int convolutionChannels = 32;
/** Threads of every element-wise kernel. */
inline constexpr int elementThreads = 128;
/** Frames and hidden units of one gate block (32 x 8 = 256 threads). */
inline constexpr int gateFrames = 32;
inline constexpr int gateUnits = 8;

/** 0 tanh; 1 tanh below channels / 2, SiLU from there; anything else unchanged. */
PELLUCIDA_HOST_DEVICE float activate (int32_t kind, int32_t channel, int32_t channels, float v)
{
    if (kind == 0 || (kind == 1 && channel < channels / 2))
        return tanhf (v);
    if (kind == 1)
        return v / (1.0f + expf (-v));
    return v;
}

/** Channel `channel` of a view's tensor at frame `frame` of the layer's rate. */
PELLUCIDA_HOST_DEVICE float readView (const TensorView& v, int32_t stream, int32_t channel, int32_t frame)
{
    const float* row = v.data + stream * v.streamStride + int64_t (channel) * v.frames;
    if (v.mode == 0)
        return row[frame];
    const float value = row[frame >> v.shift];
    if (v.mode == 1)
        return value;
    const int32_t phases = 1 << v.shift;
    return value * v.upWeights[int64_t (channel) * phases + (frame & (phases - 1))];
}

/** Input channel c of a layer at frame tau: the stream's state before the block, zero past
    its end, else view A from the channel offset on followed by view B. */
PELLUCIDA_HOST_DEVICE float layerInput (const GA0& a, int32_t stream, int32_t c, int32_t tau)
{
    if (tau < 0)
    {
        const int32_t history = a.kernel - 1;
        return a.stateInTable[stream][a.stateOffset + int64_t (c) * history + history + tau];
    }
    if (tau >= a.frames)
        return 0.0f;
    const int32_t fromA = a.viewA.channels - a.channelOffset;
    if (c < fromA)
        return readView (a.viewA, stream, a.channelOffset + c, tau);
    return readView (a.viewB, stream, c - fromA, tau);
}

PELLUCIDA_HOST_DEVICE const float* layerWeights (const GA0& a, int32_t stream)
{
    return a.weightsTable != nullptr ? a.weightsTable[stream] : a.weightsBase;
}

/** kk1: output channel o at frame t for the input channels of one split. `input` (c, k) gives
    the layer input of channel c at tap k, t - (kernel - 1) + k. With one split the activated
    value goes to the output, otherwise the partial sum goes to the split's scratch. */
template <class Input>
PELLUCIDA_HOST_DEVICE void convolveOutput (const GA0& a, int32_t stream, int32_t streams, int32_t split, int32_t o,
                                           int32_t t, Input input)
{
    const float* w = layerWeights (a, stream);
    const int32_t first = split * a.chunk;
    const int32_t last = first + a.chunk < a.inChannels ? first + a.chunk : a.inChannels;
    float acc = split == 0 ? w[a.biasOffset + o] : 0.0f;
    for (int32_t c = first; c < last; ++c)
    {
        const float* row = w + a.weightOffset + (int64_t (o) * a.inChannels + c) * a.kernel;
        for (int32_t k = 0; k < a.kernel; ++k)
            acc += row[k] * input (c, k);
    }
    if (a.splits <= 1)
        a.output[(int64_t (stream) * a.outChannels + o) * a.frames + t] = activate (a.activation, o, a.outChannels, acc);
    else
        a.partials[((int64_t (split) * streams + stream) * a.outChannels + o) * a.frames + t] = acc;
}

/** kk2: element i (channel-major over the layer's frames) of the sum of the splits. */
PELLUCIDA_HOST_DEVICE void reduceSplitsElement (const GA0& a, int32_t stream, int32_t streams, int64_t i)
{
    if (i >= int64_t (a.frames) * a.outChannels)
        return;
    const int32_t o = int32_t (i / a.frames);
    float acc = 0.0f;
    for (int32_t split = 0; split < a.splits; ++split)
        acc += a.partials[(int64_t (split) * streams + stream) * a.outChannels * a.frames + i];
    a.output[int64_t (stream) * a.outChannels * a.frames + i] = activate (a.activation, o, a.outChannels, acc);
}

/** kk4: element i of a depthwise convolution (in = out). */
PELLUCIDA_HOST_DEVICE void depthwiseElement (const GA0& a, int32_t stream, int64_t i)
{
    if (i >= int64_t (a.frames) * a.inChannels)
        return;
    const int32_t c = int32_t (i / a.frames), t = int32_t (i % a.frames);
    const float* w = layerWeights (a, stream);
    float acc = w[a.biasOffset + c];
    for (int32_t k = 0; k < a.kernel; ++k)
        acc += w[a.weightOffset + int64_t (c) * a.kernel + k] * layerInput (a, stream, c, t - (a.kernel - 1) + k);
    a.output[int64_t (stream) * a.inChannels * a.frames + i] = activate (a.activation, c, a.outChannels, acc);
}

/** kk10: state value i (channel-major, kernel - 1 frames per channel) of the layer's input as
    the next block will need it. */
PELLUCIDA_HOST_DEVICE void nextStateElement (const GA0& a, int32_t stream, int64_t i)
{
    const int32_t history = a.kernel - 1;
    if (history < 1 || i >= int64_t (a.inChannels) * history)
        return;
    const int32_t c = int32_t (i / history), j = int32_t (i % history);
    a.nextState[int64_t (stream) * a.inChannels * history + i] = layerInput (a, stream, c, a.frames - history + j);
}

/** kk11: copies state value i into the stream's state-out buffer. */
PELLUCIDA_HOST_DEVICE void storeStateElement (const GA0& a, float* const* stateOut, int32_t stream, int64_t i)
{
    const int32_t history = a.kernel - 1;
    if (history < 1 || i >= int64_t (a.inChannels) * history)
        return;
    stateOut[stream][a.stateOffset + i] = a.nextState[int64_t (stream) * a.inChannels * history + i];
}

/** kk3: element i of the down-sampled tensor (T / F frames): learned taps, or the mean when
    `w` is null. */
PELLUCIDA_HOST_DEVICE void downsampleElement (const float* x, int32_t channels, int32_t frames, int32_t factor,
                                              const float* w, float* y, int32_t stream, int64_t i)
{
    const int32_t outFrames = frames / factor;
    if (i >= int64_t (outFrames) * channels)
        return;
    const int32_t c = int32_t (i / outFrames), t = int32_t (i % outFrames);
    const float* in = x + (int64_t (stream) * channels + c) * frames + int64_t (t) * factor;
    float acc = 0.0f;
    if (w != nullptr)
    {
        for (int32_t k = 0; k < factor; ++k)
            acc += w[int64_t (c) * factor + k] * in[k];
    }
    else
    {
        for (int32_t k = 0; k < factor; ++k)
            acc += in[k];
        acc *= 1.0f / float (factor);
    }
    y[int64_t (stream) * channels * outFrames + i] = acc;
}

PELLUCIDA_HOST_DEVICE void addTo (float* target, float value)
{
#if defined(__CUDA_ARCH__)
    atomicAdd (target, value);
#else
    *target += value;
#endif
}

/** kk5: hidden unit h of the gate at frame t, added into the frame's accumulator. */
PELLUCIDA_HOST_DEVICE void gateHiddenElement (const GA1& a, int32_t stream, int32_t t, int32_t h)
{
    if (t >= a.frames || h >= a.hidden)
        return;
    const int64_t base = int64_t (stream) * a.channels * a.frames + t;
    float v = a.b1[h] + a.b2[h];
    for (int32_t c = 0; c < a.channels; ++c)
        v += a.w1[int64_t (h) * a.channels + c] * a.decoder[base + int64_t (c) * a.frames]
           + a.w2[int64_t (h) * a.channels + c] * a.skip[base + int64_t (c) * a.frames];
    const float r = v > 0.0f ? v : 0.1f * v;
    addTo (a.accumulator + int64_t (stream) * a.frames + t, a.w3[h] * r);
}

/** kk6: element i (channel-major) of the gated skip tensor. */
PELLUCIDA_HOST_DEVICE void gateOutputElement (const GA1& a, int32_t stream, int64_t i)
{
    if (i >= int64_t (a.frames) * a.channels)
        return;
    const int32_t t = int32_t (i % a.frames);
    const int64_t at = int64_t (stream) * a.channels * a.frames + i;
    const float psi = a.accumulator[int64_t (stream) * a.frames + t] + a.b3[0];
    a.output[at] = a.skip[at] * (1.0f / (1.0f + expf (-psi)));
}

/** kk7: output frame t of the head. */
PELLUCIDA_HOST_DEVICE void headElement (const float* x, int32_t channels, int32_t frames, const float* w, const float* b,
                                        float* y, int32_t stream, int64_t t)
{
    if (t >= frames)
        return;
    float acc = b[0];
    for (int32_t c = 0; c < channels; ++c)
        acc += w[c] * x[(int64_t (stream) * channels + c) * frames + t];
    y[int64_t (stream) * frames + t] = acc;
}

/** kk8: dst[i] = factor x src[i]. */
PELLUCIDA_HOST_DEVICE void scaleElement (const float* src, float* dst, float factor, int32_t n, int64_t i)
{
    if (i < n)
        dst[i] = factor * src[i];
}
} // namespace Pellucida::gpu::kernels
