/*
 * Turns a failed Vulkan call's name and result code into one error message.
 */
#include "gpu/vulkan/VulkanResult.h"

namespace Pellucida::gpu
{
std::string vkResultText (const char* call, VkResult result)
{
    return std::string (call) + " failed (" + std::to_string ((int) result) + ")";
}
} // namespace Pellucida::gpu
