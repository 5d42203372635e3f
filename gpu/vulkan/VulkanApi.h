#pragma once

// The Vulkan headers without prototypes: every entry point is fetched at run time from the
// loader that VulkanLoader opens.
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>
