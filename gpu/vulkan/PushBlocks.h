#pragma once

#include <cstdint>

namespace Pellucida::gpu
{
/** Push data of the layer pipelines (tiled and depthwise convolution, split reduction, state
    capture and store): six device addresses and twenty integers, 128 bytes. */
struct LayerBlock
{
    uint64_t srcA = 0;
    uint64_t srcB = 0;
    /** Learned up-sampling weights of whichever source has mode 2. */
    uint64_t upWeights = 0;
    /** Per stream its state-in slot, then per stream its weight set, then its state-out slot. */
    uint64_t table = 0;
    /** Split partial sums, or the gathered next state. */
    uint64_t split = 0;
    uint64_t dst = 0;
    int32_t aChannels = 0, aFrames = 0, aStride = 0;
    int32_t bChannels = 0, bFrames = 0, bStride = 0;
    /** Bits 0-1 A mode, 2-5 A shift, 6-7 B mode, 8-11 B shift, 12-13 activation kind. */
    int32_t packed = 0;
    int32_t inChannels = 0, outChannels = 0, kernel = 0, frames = 0;
    int32_t stateOffset = 0, weightOffset = 0, biasOffset = 0, channelOffset = 0;
    int32_t chunk = 1, splits = 1, timeTiles = 1, streams = 1;
    int32_t reserved = 0;
};
static_assert (sizeof (LayerBlock) == 128);

inline int32_t packLayerModes (int32_t aMode, int32_t aShift, int32_t bMode, int32_t bShift, int32_t activation) noexcept
{
    return (aMode & 3) | ((aShift & 15) << 2) | ((bMode & 3) << 6) | ((bShift & 15) << 8) | ((activation & 3) << 12);
}

/** Down-sampling: learned per channel and phase, or the average. */
struct DownBlock
{
    uint64_t src = 0;
    uint64_t weights = 0;
    uint64_t dst = 0;
    int32_t channels = 0, inFrames = 0, factor = 1, learned = 0, streams = 1;
};

/** Both halves of the attention gate; offsets are floats from `fixedBase`. */
struct GateBlock
{
    uint64_t g = 0;
    uint64_t x = 0;
    uint64_t fixedBase = 0;
    uint64_t dst = 0;
    uint64_t partial = 0;
    int32_t channels = 0, hidden = 0, frames = 0;
    int32_t w1 = 0, b1 = 0, w2 = 0, b2 = 0, w3 = 0, b3 = 0;
    int32_t streams = 1, groups = 0;
};

/** The output head. */
struct HeadBlock
{
    uint64_t src = 0;
    uint64_t fixedBase = 0;
    uint64_t dst = 0;
    int32_t channels = 0, frames = 0, weightOffset = 0, biasOffset = 0;
};

static_assert (sizeof (DownBlock) <= 128 && sizeof (GateBlock) <= 128 && sizeof (HeadBlock) <= 128);
} // namespace Pellucida::gpu
