/*
 * Installs the object's own copy of the seam and restores the previous one on destruction, so
 * nested scopes unwind in reverse order.
 */
#include "gpu/vulkan/testing/InstallVulkanTestSeam.h"

#include "gpu/vulkan/VulkanTestSeamSlot.h"

namespace Pellucida::gpu::testing
{
ScopedVulkanTestSeam::ScopedVulkanTestSeam (VulkanTestSeam given) : seam (given)
{
    previous = vulkanTestSeamSlot().exchange (&seam);
}

ScopedVulkanTestSeam::~ScopedVulkanTestSeam()
{
    vulkanTestSeamSlot().store (previous);
}
} // namespace Pellucida::gpu::testing
