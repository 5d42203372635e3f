#pragma once

#include "gpu/model/ModelDesc.h"

#include <array>
#include <cstdint>

namespace Pellucida::gpu
{
/** The activation tensors of a pass, in scratch order. */
namespace tensor
{
enum : int
{
    input, output, c1, down1, c2, pool2, c3, down3, c4, pool4, c5, oc, u5, gated4, uc5, u4, gated3, uc4, u3,
    gated2, uc3, u2, gated1, uc2, mid5, mid4, mid3, mid2, count
};
}

/** Where a model's numbers live: the layer weights inside one instance weight set, the layers'
    state inside one stream's state, and the frame divisors of the levels. */
struct ModelLayout
{
    /** Float offsets of weight and bias per slot and convolution (0 first, 1 pointwise). */
    std::array<std::array<int64_t, 2>, ModelDesc::slotCount> weightOffset {};
    std::array<std::array<int64_t, 2>, ModelDesc::slotCount> biasOffset {};
    /** Running sum of (kernel - 1) x inChannels over the present slots; entry 14 is the state
        of one stream in floats. */
    std::array<int64_t, ModelDesc::slotCount + 1> stateOffset {};
    /** 1, f0, f0 f1, f0 f1 f2, f0 f1 f2 f3; the last is the block multiple. */
    std::array<int32_t, 5> levelStride {};
    /** Floats of one instance weight set. */
    int64_t dynamicWeightCount = 0;
};

ModelLayout makeModelLayout (const ModelDesc& desc);

/** Channels and frame divisor of an activation tensor. */
struct TensorShape
{
    int32_t channels = 0;
    int32_t divisor = 1;
};

TensorShape tensorShape (const ModelDesc& desc, int index);

/** Floats of split scratch one stream needs for every block length up to `maxFrames`: the
    largest of the frames, every gate's partial sums, every layer's gathered state and the
    partial sums of every convolution that the tile choice (with one stream) splits. */
int64_t splitScratchFloatsPerStream (const ModelDesc& desc, int32_t maxFrames, int64_t sharedBudget, int32_t parallelism);
} // namespace Pellucida::gpu
