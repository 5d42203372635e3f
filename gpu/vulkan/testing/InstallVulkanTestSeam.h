#pragma once

#include "gpu/vulkan/VulkanTestSeam.h"

namespace Pellucida::gpu::testing
{
/** Installs a test seam for as long as it lives: every `createVulkanBackend` call in the
    process meanwhile (the runtime's included) skips the adapter gate and admits a software
    device, and may use other shaders. Part of the test-only seam library. */
class ScopedVulkanTestSeam
{
public:
    explicit ScopedVulkanTestSeam (VulkanTestSeam seam = {});
    ~ScopedVulkanTestSeam();
    ScopedVulkanTestSeam (const ScopedVulkanTestSeam&) = delete;
    ScopedVulkanTestSeam& operator= (const ScopedVulkanTestSeam&) = delete;

private:
    VulkanTestSeam seam;
    const VulkanTestSeam* previous = nullptr;
};
} // namespace Pellucida::gpu::testing
