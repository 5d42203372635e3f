#pragma once

namespace Pellucida::gpu
{
class VulkanDevice;

/** Proves on the device that the shaders compute the network's arithmetic: a dense causal
    convolution with the split activation and its state update (first at tile width 32 in one
    piece, then at tile width 8 split into two input-channel groups with the reduction pass)
    and one attention gate, on two streams of a synthetic image, compared in double precision
    with the same formulas on the CPU.

    `maxError` receives the largest absolute difference over both runs; a value the device
    wrote that is not finite makes it infinite. True when both runs completed and the largest
    difference is below 0.0001. Leaves no buffers behind. */
bool runSelfTest (VulkanDevice& device, double& maxError);
} // namespace Pellucida::gpu
