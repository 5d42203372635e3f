/*
 * Derives a model's memory layout and activation shapes from its description. makeModelLayout
 * walks the tensor list once to give each slot's weights and biases a running float offset. It
 * then sums the per-slot state sizes and multiplies the four resample factors into level strides.
 * tensorShape maps each activation tensor index to a channel count, a multiple of baseChannels,
 * and a frame divisor built from the same factor products. splitScratchFloatsPerStream uses
 * tensorShape and the tile chooser to size the per-stream scratch shared by split convolutions,
 * gates and state gathering.
 */
#include "gpu/vulkan/ModelLayout.h"

#include "gpu/kernels/Tiles.h"

#include <algorithm>

namespace Pellucida::gpu
{
ModelLayout makeModelLayout (const ModelDesc& desc)
{
    ModelLayout layout;
    // Every tensor advances the running offset, including one whose slot is out of range, so
    // offsets follow the order of tensors in one packed weight set; an out-of-range tensor takes
    // space but gets no offset.
    int64_t running = 0;
    for (const auto& t : desc.tensors)
    {
        if (t.slot >= 0 && t.slot < ModelDesc::slotCount)
        {
            auto& offsets = t.isBias != 0 ? layout.biasOffset : layout.weightOffset;
            // Index 1 holds the pointwise convolution of a separable pair and index 0 the first; a
            // later tensor with the same slot, kind and index overwrites the earlier offset.
            offsets[(size_t) t.slot][t.pointwise != 0 ? 1 : 0] = running;
        }
        running += t.floatCount;
    }
    layout.dynamicWeightCount = running;

    // An absent slot adds nothing but still gets the running sum, so stateOffset[slot + 1] -
    // stateOffset[slot] is that slot's state size. Example: kernel 3 and 16 input channels give 2
    // x 16 = 32 floats.
    int64_t state = 0;
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        layout.stateOffset[(size_t) slot] = state;
        const auto& layer = desc.layers[(size_t) slot];
        if (layer.present)
            state += int64_t (layer.kernel - 1) * layer.inChannels;
    }
    layout.stateOffset[ModelDesc::slotCount] = state;

    const auto& f = desc.resampleFactors;
    // Example: factors 2, 2, 4, 4 give strides 1, 2, 4, 16, 64; run() requires block lengths to be
    // a multiple of the last one.
    layout.levelStride = { 1, f[0], f[0] * f[1], f[0] * f[1] * f[2], f[0] * f[1] * f[2] * f[3] };
    return layout;
}

TensorShape tensorShape (const ModelDesc& desc, int index)
{
    const int32_t j = desc.baseChannels;
    const auto& f = desc.resampleFactors;
    // l1 to l4 are cumulative down-sampling factors, so a tensor at level n holds frames / ln
    // frames.
    const int32_t l1 = f[0], l2 = f[0] * f[1], l3 = l2 * f[2], l4 = l3 * f[3];
    switch (index)
    {
        case tensor::input: return { 1, 1 };
        case tensor::output: return { 1, 1 };
        case tensor::c1: return { j, 1 };
        case tensor::down1: return { j, l1 };
        case tensor::c2: return { 2 * j, l1 };
        case tensor::pool2: return { 2 * j, l2 };
        case tensor::c3: return { 4 * j, l2 };
        case tensor::down3: return { 4 * j, l3 };
        case tensor::c4: return { 8 * j, l3 };
        case tensor::pool4: return { 8 * j, l4 };
        case tensor::c5: return { 16 * j, l4 };
        case tensor::oc: return { j, l4 };
        // The three tensors of each decoder level share one shape, and their indices are
        // consecutive, which splitScratchFloatsPerStream relies on when it steps by u5 + 3 *
        // level.
        case tensor::u5: case tensor::gated4: case tensor::uc5: return { 8 * j, l3 };
        case tensor::u4: case tensor::gated3: case tensor::uc4: return { 4 * j, l2 };
        case tensor::u3: case tensor::gated2: case tensor::uc3: return { 2 * j, l1 };
        case tensor::u2: case tensor::gated1: case tensor::uc2: return { j, 1 };
        case tensor::mid5: return { 16 * j, l3 };
        case tensor::mid4: return { 8 * j, l2 };
        case tensor::mid3: return { 4 * j, l1 };
        case tensor::mid2: return { 2 * j, 1 };
        // Any other index has zero channels and so takes no scratch.
        default: return { 0, 1 };
    }
}

int64_t splitScratchFloatsPerStream (const ModelDesc& desc, int32_t maxFrames, int64_t sharedBudget, int32_t parallelism)
{
    // The result is never below maxFrames floats.
    int64_t largest = maxFrames;
    for (int level = 0; level < 4; ++level)
    {
        // Gate channels halve per level from 8 x baseChannels, and groups counts eight-wide groups
        // of half those channels, one partial sum per frame each. Example: baseChannels 8 at level
        // 0 gives 64 channels, 32 halves, (32 + 7) / 8 = 4 groups.
        const int32_t channels = (8 * desc.baseChannels) >> level;
        const int64_t groups = (channels / 2 + 7) / 8;
        const int64_t frames = maxFrames / tensorShape (desc, tensor::u5 + 3 * level).divisor;
        largest = std::max (largest, groups * frames);
    }
    for (const auto& layer : desc.layers)
        if (layer.present)
            largest = std::max (largest, int64_t (layer.kernel - 1) * layer.inChannels);

    // The tile choice depends on the block length, so every accepted length up to maxFrames is
    // checked, not just the largest one.
    const auto multiple = (int32_t) std::max<int64_t> (1, desc.blockMultiple());
    for (int32_t frames = multiple; frames <= maxFrames; frames += multiple)
        for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
        {
            const auto& layer = desc.layers[(size_t) slot];
            if (! layer.present)
                continue;
            // Each slot runs at its own reduced frame rate.
            const auto layerFrames = (int32_t) (frames / desc.frameDivisor (slot));
            auto need = [&] (int32_t in, int32_t out, int32_t kernel)
            {
                const auto t = chooseTiles (in, out, kernel, layerFrames, 1, parallelism, sharedBudget);
                // Only a split into more than one input group needs partial sums: frames x splits
                // x output channels floats.
                if (t.splits > 1)
                    largest = std::max (largest, int64_t (layerFrames) * t.splits * out);
            };
            // For a separable pair only the pointwise convolution is sized, taking the first
            // convolution's output channels as its input.
            if (layer.pointwiseOut > 0)
                need (layer.outChannels, layer.pointwiseOut, 1);
            else
                need (layer.inChannels, layer.outChannels, layer.kernel);
        }
    return largest;
}
} // namespace Pellucida::gpu
