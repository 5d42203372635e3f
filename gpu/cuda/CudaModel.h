#pragma once

#include "gpu/model/ModelDesc.h"

#include <array>
#include <cstdint>

namespace Pellucida::gpu
{
/** One activation tensor of a pass: S streams x channels x frames floats, planar. */
struct TensorRecord
{
    float* data = nullptr;
    int32_t channels = 0;
    int32_t frames = 0;
};

/** A model uploaded to the device, shared by the instances that use it. Buffers are device
    memory; offsets count floats. */
struct CudaModel
{
    static constexpr int tensorCount = 28;

    /** The activation tensors by index. */
    enum Tensor : int
    {
        networkInput = 0, networkOutput, c1Out, level1In, c2Out, level2In, c3Out, level3In, c4Out, level4In, c5Out,
        ocOut, u5Out, gatedC4, uc5Out, u4Out, gatedC3, uc4Out, u3Out, gatedC2, uc3Out, u2Out, gatedC1, uc2Out,
        uc5Depthwise, uc4Depthwise, uc3Depthwise, uc2Depthwise
    };

    /** Channels of activation tensor i for base width j (ioChannels 1). */
    static int64_t tensorChannels (int i, int64_t j) noexcept;
    /** Level of activation tensor i: its frames are the block length / levelStride[level]. */
    static int tensorLevel (int i) noexcept;

    ModelDesc description;

    float* fixedWeights = nullptr;
    int64_t downWeights1 = 0;
    int64_t downWeights2 = 0;
    int64_t upWeights1 = 0;
    int64_t upWeights2 = 0;
    /** Per decoder level: W1, b1, W2, b2, w3, b3. */
    std::array<std::array<int64_t, 6>, 4> gateWeights {};
    int64_t headWeight = 0;
    int64_t headBias = 0;

    int64_t dynamicWeightCount = 0;
    /** Per slot and convolution (first, pointwise). */
    std::array<std::array<int64_t, 2>, ModelDesc::slotCount> weightOffset {};
    std::array<std::array<int64_t, 2>, ModelDesc::slotCount> biasOffset {};
    /** Entry s: start of slot s in a stream's state; entry 14: the state's size. */
    std::array<int64_t, ModelDesc::slotCount + 1> stateOffset {};
    float* staticWeights = nullptr;
    /** 1, f0, f0 f1, f0 f1 f2, D. */
    std::array<int32_t, 5> levelStride {};

    int32_t capacityStreams = 0;
    int32_t capacityFrames = 0;
    int32_t boundStreams = 0;
    int32_t boundFrames = 0;
    std::array<float*, tensorCount> activationBuffers {};
    std::array<TensorRecord, tensorCount> tensorRecords {};
    float* scratch = nullptr;
    int64_t scratchFloats = 0;

    bool inUse = false;
};
} // namespace Pellucida::gpu
