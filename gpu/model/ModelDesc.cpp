#include "gpu/model/ModelDesc.h"

#include <algorithm>
#include <cstddef>

namespace Pellucida::gpu
{
namespace
{
/** Input and effective output channels per slot, in multiples of J (0: ioChannels). */
constexpr std::array<std::array<int, 2>, ModelDesc::slotCount> topologyInJ {{
    { 0, 1 }, { 1, 2 }, { 2, 4 }, { 4, 8 }, { 8, 16 }, { 1, 1 },
    { 16, 8 }, { 16, 8 }, { 8, 4 }, { 8, 4 }, { 4, 2 }, { 4, 2 }, { 2, 1 }, { 2, 1 },
}};
} // namespace

ModelDesc::ModelDesc (const ModelDesc& other)
{
    *this = other;
}

ModelDesc& ModelDesc::operator= (const ModelDesc& other)
{
    if (this == &other)
        return *this;

    baseChannels = other.baseChannels;
    ioChannels = other.ioChannels;
    layers = other.layers;
    resampleFactors = other.resampleFactors;
    isStatic = other.isStatic;
    tensors = other.tensors;
    staticWeights = other.staticWeights;
    stateInputIndex = other.stateInputIndex;
    return *this;
}

int64_t ModelDesc::blockMultiple() const noexcept
{
    const auto& f = resampleFactors;
    return int64_t (f[0]) * f[1] * f[2] * f[3];
}

int64_t ModelDesc::frameDivisor (int slot) const noexcept
{
    const auto& f = resampleFactors;
    const int64_t level1 = f[0], level2 = level1 * f[1], level3 = level2 * f[2];
    switch (slot)
    {
        case 1: case 10: case 11: return level1;
        case 2: case 8: case 9: return level2;
        case 3: case 6: case 7: return level3;
        case 4: case 5: return blockMultiple();
        default: return 1;
    }
}

int64_t ModelDesc::stateFloats (int slot) const noexcept
{
    if (slot < 0 || slot >= slotCount)
        return 0;
    const auto& layer = layers[(size_t) slot];
    return layer.present ? int64_t (layer.kernel - 1) * layer.inChannels : 0;
}

int64_t ModelDesc::stateOffset (int slot) const noexcept
{
    int64_t offset = 0;
    for (int s = 0; s < slot && s < slotCount; ++s)
        offset += stateFloats (s);
    return offset;
}

int64_t ModelDesc::stateFloatsPerStream() const noexcept
{
    return stateOffset (slotCount);
}

namespace
{
// Frames of state a slot keeps: kernel - 1 when present.
int64_t stateFramesOf (const ModelDesc& d, int slot) noexcept
{
    const auto& layer = d.layers[(size_t) slot];
    return layer.present ? std::max<int64_t> (layer.kernel - 1, 0) : 0;
}

int64_t ceilDiv (int64_t a, int64_t b) noexcept
{
    return (a + b - 1) / b;
}

int64_t outputEarliest (const ModelDesc& d, int slot, int64_t j) noexcept;

// For a block that ends at sample B (a multiple of the block multiple): the earliest input
// sample, relative to B, that the slot's input frame j frames before the end of the block
// (j = 1 the last frame) depends on. Frames are aligned with the block, so an up-sampled frame
// depends on the whole coarser frame it repeats, from that frame's start.
int64_t inputEarliest (const ModelDesc& d, int slot, int64_t j) noexcept
{
    const auto& f = d.resampleFactors;
    switch (slot)
    {
        case 0: return -j;
        case 1: return outputEarliest (d, 0, j * f[0]);
        case 2: return outputEarliest (d, 1, j * f[1]);
        case 3: return outputEarliest (d, 2, j * f[2]);
        case 4: return outputEarliest (d, 3, j * f[3]);
        case 5: return outputEarliest (d, 4, j);
        case 6:
        {
            const int64_t coarse = ceilDiv (j, f[4]);
            const int64_t c5 = outputEarliest (d, 4, coarse);
            return d.layers[5].present ? std::min (c5, outputEarliest (d, 5, coarse)) : c5;
        }
        case 7: return std::min (outputEarliest (d, 6, j), outputEarliest (d, 3, j));
        case 8: return outputEarliest (d, 7, ceilDiv (j, f[5]));
        case 9: return std::min (outputEarliest (d, 8, j), outputEarliest (d, 2, j));
        case 10: return outputEarliest (d, 9, ceilDiv (j, f[6]));
        case 11: return std::min (outputEarliest (d, 10, j), outputEarliest (d, 1, j));
        case 12: return outputEarliest (d, 11, ceilDiv (j, f[7]));
        case 13: return std::min (outputEarliest (d, 12, j), outputEarliest (d, 0, j));
        default: return 0;
    }
}

// The same for the slot's output frame: a causal convolution reads kernel - 1 frames further back.
int64_t outputEarliest (const ModelDesc& d, int slot, int64_t j) noexcept
{
    return inputEarliest (d, slot, j + stateFramesOf (d, slot));
}
} // namespace

int64_t ModelDesc::causalMemorySamples() const noexcept
{
    // A slot's state is its input's last kernel - 1 frames; the oldest of them reaches furthest.
    for (const auto f : resampleFactors)
        if (f < 1)
            return 0;
    int64_t memory = 0;
    for (int slot = 0; slot < slotCount; ++slot)
        if (const int64_t frames = stateFramesOf (*this, slot); frames > 0)
            memory = std::max (memory, -inputEarliest (*this, slot, frames));
    return memory;
}

int64_t ModelDesc::dynamicWeightCount() const noexcept
{
    int64_t count = 0;
    for (const auto& t : tensors)
        count += t.floatCount;
    return count;
}

std::array<int64_t, 2> ModelDesc::topologyChannels (int slot) const noexcept
{
    if (slot < 0 || slot >= slotCount)
        return { 0, 0 };
    const auto& t = topologyInJ[(size_t) slot];
    return { t[0] == 0 ? int64_t (ioChannels) : int64_t (t[0]) * baseChannels, int64_t (t[1]) * baseChannels };
}
} // namespace Pellucida::gpu
