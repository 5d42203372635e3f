#pragma once

#include "gpu/vulkan/VulkanTestSeam.h"

#include <atomic>

namespace Pellucida::gpu
{
/** Where the installed test seam is kept. Written only by the test-only seam library. */
std::atomic<const VulkanTestSeam*>& vulkanTestSeamSlot() noexcept;
} // namespace Pellucida::gpu
