#pragma once

#include "gpu/vulkan/VulkanApi.h"

#include <string>

namespace Pellucida::gpu
{
/** The text of a failed Vulkan call: call + " failed (" + the code as a signed number + ")". */
std::string vkResultText (const char* call, VkResult result);
} // namespace Pellucida::gpu
