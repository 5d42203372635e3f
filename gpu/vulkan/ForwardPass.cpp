/*
 * Records the compute dispatches of one forward pass of an encoder–decoder network on the Vulkan
 * device. Five encoder layers alternate with down-sampling, and an optional OC layer sits at the
 * bottom. Four decoder stages each run an up-sampling layer, a gate mixing in the matching encoder
 * tensor, and a layer pair; an output projection comes last. Each step fills a push block with
 * tensor, weight and scratch addresses from the model and calls device.dispatch. record keeps
 * going after a layer fails and returns false if any did.
 */
#include "gpu/vulkan/ForwardPass.h"

#include "gpu/kernels/Tiles.h"
#include "gpu/vulkan/PushBlocks.h"

namespace Pellucida::gpu
{
namespace
{
// Ceiling division: 300 elements in groups of 128 give 3; a count of zero or less gives 0 groups.
uint32_t groupsOf (int64_t count, int64_t size)
{
    return count <= 0 ? 0u : (uint32_t) ((count + size - 1) / size);
}

// Floor of log2: 8 gives 3, 6 gives 2, and any factor of 1 or less gives 0.
int32_t log2Of (int32_t factor)
{
    int32_t shift = 0;
    while ((1 << (shift + 1)) <= factor)
        ++shift;
    return shift;
}

// Layer slots.
enum : int { C1, C2, C3, C4, C5, OC, U5, UC5, U4, UC4, U3, UC3, U2, UC2 };
} // namespace

// streams becomes the third dispatch dimension of every launch and is copied into each push block.
ForwardPass::ForwardPass (VulkanDevice& d, const VulkanModel& m, int32_t s) : device (d), model (m), streams (s) {}

// A view of the whole tensor in mode 0, with all its channels and no up-sampling weights.
LayerView ForwardPass::plain (int index) const
{
    const auto& t = model.tensors[(size_t) index];
    return { &t, t.channels, 0, 2, 0 };
}

bool ForwardPass::launchLayer (int slot, bool pointwise, const LayerView& a, const LayerView& b, int32_t channelOffset,
                               const TensorRecord& output)
{
    const auto& layer = model.desc.layers[(size_t) slot];
    // The pointwise half reads the depthwise output, so its input count is outChannels, its output
    // count is pointwiseOut and its kernel is 1.
    const int32_t in = pointwise ? layer.outChannels : layer.inChannels;
    const int32_t out = pointwise ? layer.pointwiseOut : layer.outChannels;
    const int32_t kernel = pointwise ? 1 : layer.kernel;
    const int32_t activation = pointwise ? layer.pointwiseActivation : layer.activation;
    const int32_t frames = output.frames;
    const VkDeviceAddress table = model.scratch.address;

    LayerBlock block;
    block.srcA = a.tensor != nullptr ? a.tensor->address : 0;
    block.srcB = b.tensor != nullptr ? b.tensor->address : 0;
    // Up-sampling weights come from whichever view uses mode 2, with a taking precedence over b.
    block.upWeights = a.mode == 2 ? a.upWeights : (b.mode == 2 ? b.upWeights : 0);
    block.table = table;
    block.split = model.scratch.address + model.scratchSplitOffset;
    block.dst = output.address;
    if (a.tensor != nullptr)
    {
        block.aChannels = a.channels;
        block.aFrames = a.tensor->frames;
        // The stride is the whole tensor's size even when the view covers fewer channels than the
        // tensor holds.
        block.aStride = a.tensor->channels * a.tensor->frames;
    }
    if (b.tensor != nullptr)
    {
        block.bChannels = b.channels;
        block.bFrames = b.tensor->frames;
        block.bStride = b.tensor->channels * b.tensor->frames;
    }
    block.packed = packLayerModes (a.mode, a.shift, b.mode, b.shift, activation);
    block.inChannels = in;
    block.outChannels = out;
    block.kernel = kernel;
    block.frames = frames;
    block.stateOffset = (int32_t) model.layout.stateOffset[(size_t) slot];
    // The second index selects the pointwise weights and biases (1) or the main ones (0) of the
    // same slot.
    block.weightOffset = (int32_t) model.layout.weightOffset[(size_t) slot][pointwise ? 1 : 0];
    block.biasOffset = (int32_t) model.layout.biasOffset[(size_t) slot][pointwise ? 1 : 0];
    block.channelOffset = channelOffset;
    block.streams = streams;

    // The depthwise half of a split layer uses its own pipeline, with one thread per input channel
    // and frame in groups of 128.
    if (! pointwise && layer.pointwiseOut > 0)
    {
        device.dispatch (Pipeline::depthwiseConvolution, &block, sizeof (block), groupsOf (int64_t (in) * frames, 128),
                         (uint32_t) streams, 1);
    }
    else
    {
        const auto budget = (int64_t) device.sharedMemoryBudget();
        // Tile, chunk and split count come from the problem size and the shared memory budget.
        const auto tiles = chooseTiles (in, out, kernel, frames, streams, VulkanDevice::computeUnits, budget);
        // Shared memory needed is (kernel + tile − 1) × chunk floats plus a fixed part; with
        // kernel 3, tile 32 and chunk 64 that is 34 × 64 × 4 = 8704 bytes plus the fixed part. If
        // it does not fit, nothing is dispatched and the layer reports failure.
        if (int64_t (kernel + tiles.tile - 1) * tiles.chunk * 4 + tileFixedSharedBytes > budget)
            return false;
        // Each split writes frames × streams × out partial floats into scratch, so the split path
        // needs that many scratch floats.
        if (tiles.splits > 1 && model.scratchFloats < int64_t (frames) * streams * tiles.splits * out)
            return false;
        block.chunk = tiles.chunk;
        block.splits = tiles.splits;
        block.timeTiles = (int32_t) groupsOf (frames, tiles.tile);
        const auto pipeline = tiles.tile == 32 ? Pipeline::tiled32 : (tiles.tile == 16 ? Pipeline::tiled16 : Pipeline::tiled8);
        // The x dimension covers every split of every time tile, y covers output channels in
        // groups of 32, and z covers streams.
        device.dispatch (pipeline, &block, sizeof (block), (uint32_t) (tiles.splits * block.timeTiles), groupsOf (out, 32),
                         (uint32_t) streams);
        // The reduction is dispatched after the tiled pass to sum the split partials into dst.
        if (tiles.splits > 1)
            device.dispatch (Pipeline::splitReduction, &block, sizeof (block), groupsOf (int64_t (out) * frames, 128),
                             (uint32_t) streams, 1);
    }

    // Layers with a kernel of 2 or more dispatch stateCapture and then stateStore over in ×
    // (kernel − 1) elements, at the slot's stateOffset; in = 64 with kernel 3 gives 128 elements,
    // one group.
    if (kernel >= 2)
    {
        const auto groups = groupsOf (int64_t (in) * (kernel - 1), 128);
        device.dispatch (Pipeline::stateCapture, &block, sizeof (block), groups, (uint32_t) streams, 1);
        device.dispatch (Pipeline::stateStore, &block, sizeof (block), groups, (uint32_t) streams, 1);
    }
    return true;
}

void ForwardPass::downSample (int from, int to, int factorIndex, int fixedIndex)
{
    const auto& source = model.tensors[(size_t) from];
    const auto& target = model.tensors[(size_t) to];
    DownBlock block;
    block.src = source.address;
    // A negative fixedIndex selects the unlearned mode with a null weights address; fixed offsets
    // count floats, hence the × 4 to get bytes.
    block.weights = fixedIndex >= 0 ? model.fixedWeights.address + VkDeviceAddress (model.fixedOffset[(size_t) fixedIndex]) * 4 : 0;
    block.dst = target.address;
    block.channels = source.channels;
    block.inFrames = source.frames;
    // The encoder uses factors 0 to 3; record uses entries 4 to 7 as up-sampling shifts.
    block.factor = model.desc.resampleFactors[(size_t) factorIndex];
    block.learned = fixedIndex >= 0 ? 1 : 0;
    block.streams = streams;
    device.dispatch (Pipeline::downSampling, &block, sizeof (block), groupsOf (int64_t (target.channels) * target.frames, 128),
                     (uint32_t) streams, 1);
}

void ForwardPass::gate (int level, int g, int x, int to)
{
    const auto& decoder = model.tensors[(size_t) g];
    const int32_t channels = decoder.channels;
    const int32_t hidden = channels / 2;
    // Each gate level reads six consecutive fixed-weight entries: level 0 uses 4 to 9 and level 3
    // uses 22 to 27, leaving 0 to 3 for resampling and 28 to 29 for the head.
    const int first = 4 + 6 * level;
    GateBlock block;
    block.g = decoder.address;
    block.x = model.tensors[(size_t) x].address;
    block.fixedBase = model.fixedWeights.address;
    block.dst = model.tensors[(size_t) to].address;
    // The gate's partial results share the scratch area used by split partials.
    block.partial = model.scratch.address + model.scratchSplitOffset;
    block.channels = channels;
    block.hidden = hidden;
    block.frames = decoder.frames;
    block.w1 = (int32_t) model.fixedOffset[(size_t) first + 0];
    block.b1 = (int32_t) model.fixedOffset[(size_t) first + 1];
    block.w2 = (int32_t) model.fixedOffset[(size_t) first + 2];
    block.b2 = (int32_t) model.fixedOffset[(size_t) first + 3];
    block.w3 = (int32_t) model.fixedOffset[(size_t) first + 4];
    block.b3 = (int32_t) model.fixedOffset[(size_t) first + 5];
    block.streams = streams;
    // Hidden channels are handled in groups of 8, so 64 channels give 32 hidden and 4 groups, the
    // y dimension of the projection dispatch.
    block.groups = (int32_t) groupsOf (hidden, 8);
    device.dispatch (Pipeline::gateProjection, &block, sizeof (block), groupsOf (decoder.frames, 32), (uint32_t) block.groups,
                     (uint32_t) streams);
    // gateApply is dispatched after gateProjection and reads its partials, one thread per channel
    // and frame.
    device.dispatch (Pipeline::gateApply, &block, sizeof (block), groupsOf (int64_t (channels) * decoder.frames, 128),
                     (uint32_t) streams, 1);
}

bool ForwardPass::layerPair (int slot, const LayerView& a, const LayerView& b, int intermediate, int to)
{
    const auto& layer = model.desc.layers[(size_t) slot];
    // Without a pointwise part, the layer writes straight to the target; otherwise the depthwise
    // output goes to the intermediate tensor and the pointwise launch reads it.
    if (layer.pointwiseOut <= 0)
        return launchLayer (slot, false, a, b, 0, model.tensors[(size_t) to]);
    const bool depthwise = launchLayer (slot, false, a, b, 0, model.tensors[(size_t) intermediate]);
    // Both halves are launched even if the first fails, and the results are combined.
    const bool pointwise = launchLayer (slot, true, plain (intermediate), {}, 0, model.tensors[(size_t) to]);
    return depthwise && pointwise;
}

bool ForwardPass::record()
{
    const auto& f = model.desc.resampleFactors;
    const int32_t j = model.desc.baseChannels;
    const auto fixedAddress = [this] (int index)
    { return model.fixedWeights.address + VkDeviceAddress (model.fixedOffset[(size_t) index]) * 4; };
    bool ok = true;

    // Results are combined with &= so a failed layer does not stop the remaining dispatches from
    // being recorded.
    ok &= launchLayer (C1, false, plain (tensor::input), {}, 0, model.tensors[tensor::c1]);
    downSample (tensor::c1, tensor::down1, 0, 0);
    ok &= launchLayer (C2, false, plain (tensor::down1), {}, 0, model.tensors[tensor::c2]);
    downSample (tensor::c2, tensor::pool2, 1, -1);
    ok &= launchLayer (C3, false, plain (tensor::pool2), {}, 0, model.tensors[tensor::c3]);
    downSample (tensor::c3, tensor::down3, 2, 1);
    ok &= launchLayer (C4, false, plain (tensor::down3), {}, 0, model.tensors[tensor::c4]);
    downSample (tensor::c4, tensor::pool4, 3, -1);
    ok &= launchLayer (C5, false, plain (tensor::pool4), {}, 0, model.tensors[tensor::c5]);

    const auto& c5 = model.tensors[tensor::c5];
    const int32_t shift5 = log2Of (f[4]);
    // With OC present, OC is given channel offset 15 × j, and U5 joins the first 15 × j channels
    // of c5 with j channels of oc, both up-sampled in mode 1.
    if (model.desc.layers[OC].present)
    {
        ok &= launchLayer (OC, false, plain (tensor::c5), {}, 15 * j, model.tensors[tensor::oc]);
        const LayerView a { &c5, 15 * j, 1, shift5, 0 };
        const LayerView b { &model.tensors[tensor::oc], j, 1, shift5, 0 };
        ok &= launchLayer (U5, false, a, b, 0, model.tensors[tensor::u5]);
    }
    else
    {
        const LayerView a { &c5, c5.channels, 1, shift5, 0 };
        ok &= launchLayer (U5, false, a, {}, 0, model.tensors[tensor::u5]);
    }

    // Gates pair each decoder tensor with the encoder tensor of the same level, from c4 down to
    // c1.
    gate (0, tensor::u5, tensor::c4, tensor::gated4);
    ok &= layerPair (UC5, plain (tensor::gated4), plain (tensor::u5), tensor::mid5, tensor::uc5);

    const auto& uc5 = model.tensors[tensor::uc5];
    // U4 and U2 up-sample in mode 2 with learned weights at fixed entries 2 and 3; U3 and U5 use
    // mode 1 with no weights.
    ok &= launchLayer (U4, false, { &uc5, uc5.channels, 2, log2Of (f[5]), fixedAddress (2) }, {}, 0, model.tensors[tensor::u4]);
    gate (1, tensor::u4, tensor::c3, tensor::gated3);
    ok &= layerPair (UC4, plain (tensor::gated3), plain (tensor::u4), tensor::mid4, tensor::uc4);

    const auto& uc4 = model.tensors[tensor::uc4];
    ok &= launchLayer (U3, false, { &uc4, uc4.channels, 1, log2Of (f[6]), 0 }, {}, 0, model.tensors[tensor::u3]);
    gate (2, tensor::u3, tensor::c2, tensor::gated2);
    ok &= layerPair (UC3, plain (tensor::gated2), plain (tensor::u3), tensor::mid3, tensor::uc3);

    const auto& uc3 = model.tensors[tensor::uc3];
    ok &= launchLayer (U2, false, { &uc3, uc3.channels, 2, log2Of (f[7]), fixedAddress (3) }, {}, 0, model.tensors[tensor::u2]);
    gate (3, tensor::u2, tensor::c1, tensor::gated1);
    ok &= layerPair (UC2, plain (tensor::gated1), plain (tensor::u2), tensor::mid2, tensor::uc2);

    const auto& uc2 = model.tensors[tensor::uc2];
    HeadBlock head;
    head.src = uc2.address;
    head.fixedBase = model.fixedWeights.address;
    head.dst = model.tensors[tensor::output].address;
    head.channels = uc2.channels;
    head.frames = uc2.frames;
    // The head's weights and bias are fixed entries 28 and 29, right after the last gate's range.
    head.weightOffset = (int32_t) model.fixedOffset[28];
    head.biasOffset = (int32_t) model.fixedOffset[29];
    // One thread per output frame, in groups of 128.
    device.dispatch (Pipeline::outputProjection, &head, sizeof (head), groupsOf (uc2.frames, 128), (uint32_t) streams, 1);
    return ok;
}
} // namespace Pellucida::gpu
