#pragma once

#include "gpu/vulkan/VulkanModel.h"

namespace Pellucida::gpu
{
/** How a layer reads one of its inputs: a tensor of the pass, taken from its first `channels`
    channels, directly (mode 0), by nearest (1) or learned (2) up-sampling by 2^shift. */
struct LayerView
{
    const TensorRecord* tensor = nullptr;
    int32_t channels = 0;
    int32_t mode = 0;
    int32_t shift = 2;
    /** Learned up-sampling weights (mode 2). */
    VkDeviceAddress upWeights = 0;
};

/** Records the network's dispatches for one pass of a model over the bound tensors: encoder,
    bottleneck, the four decoder levels with their gates, and the head. */
class ForwardPass
{
public:
    ForwardPass (VulkanDevice& device, const VulkanModel& model, int32_t streams);

    /** False when a convolution cannot be placed (its input does not fit shared memory, or its
        split partial sums do not fit the scratch); the rest is still recorded. */
    bool record();

    /** One convolution of a layer slot (`pointwise` for the second of a separable pair). */
    bool launchLayer (int slot, bool pointwise, const LayerView& a, const LayerView& b, int32_t channelOffset,
                      const TensorRecord& output);

private:
    void downSample (int from, int to, int factorIndex, int fixedIndex);
    void gate (int level, int g, int x, int to);
    bool layerPair (int slot, const LayerView& a, const LayerView& b, int intermediate, int to);
    LayerView plain (int index) const;

    VulkanDevice& device;
    const VulkanModel& model;
    const int32_t streams;
};
} // namespace Pellucida::gpu
