/*
 * Keeps the installed test seam in one process-wide atomic pointer, which stays null until a test
 * installs one and is read without a lock.
 */
#include "gpu/vulkan/VulkanTestSeam.h"

#include "gpu/vulkan/VulkanTestSeamSlot.h"

namespace Pellucida::gpu
{
std::atomic<const VulkanTestSeam*>& vulkanTestSeamSlot() noexcept
{
    static std::atomic<const VulkanTestSeam*> slot { nullptr };
    return slot;
}

const VulkanTestSeam* installedVulkanTestSeam() noexcept
{
    return vulkanTestSeamSlot().load();
}
} // namespace Pellucida::gpu
