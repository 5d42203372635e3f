/*
 * Defines the Vulkan entry points the backend needs as X-macro lists, with instance-level names
 * first and device-level names after. VulkanFunctions expands both lists into function-pointer
 * members, each null until set. A name added to a list becomes a member with no other change. The
 * struct is where the fetched addresses are kept and where callers get them.
 */
#pragma once

#include "gpu/vulkan/VulkanApi.h"

// The entry points the backend uses, in the order they are fetched. Every entry is required.
#define PELLUCIDA_VK_INSTANCE_FUNCTIONS(X) \
    X (vkDestroyInstance) \
    X (vkEnumeratePhysicalDevices) \
    X (vkGetPhysicalDeviceProperties) \
    X (vkGetPhysicalDeviceProperties2) \
    X (vkGetPhysicalDeviceFeatures2) \
    X (vkGetPhysicalDeviceMemoryProperties) \
    X (vkGetPhysicalDeviceQueueFamilyProperties) \
    X (vkCreateDevice) \
    X (vkGetDeviceProcAddr)

// Device-level names; each one adds a member of type PFN_<name> to VulkanFunctions, the same way
// as the instance list.
#define PELLUCIDA_VK_DEVICE_FUNCTIONS(X) \
    X (vkDestroyDevice) \
    X (vkGetDeviceQueue) \
    X (vkDeviceWaitIdle) \
    X (vkCreateBuffer) \
    X (vkDestroyBuffer) \
    X (vkGetBufferMemoryRequirements) \
    X (vkAllocateMemory) \
    X (vkFreeMemory) \
    X (vkBindBufferMemory) \
    X (vkMapMemory) \
    X (vkUnmapMemory) \
    X (vkGetBufferDeviceAddress) \
    X (vkCreateShaderModule) \
    X (vkDestroyShaderModule) \
    X (vkCreatePipelineLayout) \
    X (vkDestroyPipelineLayout) \
    X (vkCreateComputePipelines) \
    X (vkDestroyPipeline) \
    X (vkCreateCommandPool) \
    X (vkDestroyCommandPool) \
    X (vkAllocateCommandBuffers) \
    X (vkBeginCommandBuffer) \
    X (vkEndCommandBuffer) \
    X (vkCmdBindPipeline) \
    X (vkCmdPushConstants) \
    X (vkCmdDispatch) \
    X (vkCmdPipelineBarrier) \
    X (vkCmdCopyBuffer) \
    X (vkCmdFillBuffer) \
    X (vkQueueSubmit) \
    X (vkCreateFence) \
    X (vkDestroyFence) \
    X (vkWaitForFences) \
    X (vkResetFences)

namespace Pellucida::gpu
{
/** Vulkan entry points, fetched at run time; null until fetched. */
struct VulkanFunctions
{
// Turns one list entry into a member of Vulkan's pointer type PFN_<name>, named after the entry
// point; it is undefined right after both lists use it, so it does not reach files that include
// this header.
#define PELLUCIDA_VK_MEMBER(name) PFN_##name name = nullptr;
    // These three are declared by hand, outside both lists: they are the entry points Vulkan lets
    // a caller fetch before any instance exists.
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
    PFN_vkCreateInstance vkCreateInstance = nullptr;
    PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr;
    PELLUCIDA_VK_INSTANCE_FUNCTIONS (PELLUCIDA_VK_MEMBER)
    PELLUCIDA_VK_DEVICE_FUNCTIONS (PELLUCIDA_VK_MEMBER)
#undef PELLUCIDA_VK_MEMBER
};
} // namespace Pellucida::gpu
