#pragma once

#include "gpu/model/FixedTensors.h"
#include "gpu/model/ModelDesc.h"
#include "gpu/vulkan/ModelLayout.h"
#include "gpu/vulkan/VulkanDevice.h"

#include <array>
#include <cstdint>

namespace Pellucida::gpu
{
/** A device tensor of the bound pass layout. */
struct TensorRecord
{
    VkDeviceAddress address = 0;
    int32_t channels = 0;
    int32_t frames = 0;
};

/** One loaded model: its description, its fixed tensors and static weights on the device, and
    the scratch of its passes, sized for the largest (streams, frames) seen. */
struct VulkanModel
{
    ModelDesc desc;
    ModelLayout layout;
    /** The fixed tensors concatenated, and each one's float offset in `fixedWeights`. */
    VulkanBuffer fixedWeights;
    std::array<int64_t, format::fixedTensorCount> fixedOffset {};
    /** A static model's layer weights (one weight set); empty otherwise. */
    VulkanBuffer staticWeights;

    int32_t capacityStreams = 0;
    int32_t capacityFrames = 0;
    int32_t boundStreams = 0;
    int32_t boundFrames = 0;
    /** Pointer table, the activation tensors, then the split scratch. */
    VulkanBuffer scratch;
    /** Pointer table, input and output samples on the host. */
    VulkanBuffer hostIo;
    VkDeviceSize hostInputOffset = 0;
    VkDeviceSize hostOutputOffset = 0;
    VkDeviceSize scratchSplitOffset = 0;
    int64_t scratchFloats = 0;
    std::array<TensorRecord, tensor::count> tensors {};
    std::array<VkDeviceSize, tensor::count> tensorOffset {};
    bool inUse = false;
};
} // namespace Pellucida::gpu
