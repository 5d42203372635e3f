#include "gpu/model/ModelDesc.h"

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
