#pragma once

#include "gpu/vulkan/VulkanApi.h"
#include "platform/DynamicLibrary.h"

#include <mutex>
#include <string>

namespace Pellucida::gpu
{
/** Opens a Vulkan loader library once and fetches its `vkGetInstanceProcAddr`. Only the
    first call of `load` tries; a failure is never retried, and every later call returns the
    same text. The library is never closed. Safe from any thread. */
class VulkanLoader
{
public:
    explicit VulkanLoader (std::string libraryName);

    /** The entry point, or null with the stored failure text in `error`:
        libraryName + " not found (" + the dynamic loader's message + ")", or
        libraryName + " has no vkGetInstanceProcAddr". */
    PFN_vkGetInstanceProcAddr load (std::string& error);

private:
    const std::string libraryName;
    std::mutex mutex;
    bool attempted = false;
    PFN_vkGetInstanceProcAddr entry = nullptr;
    std::string failure;
    platform::DynamicLibrary library;
};

/** The process-wide loader of "libvulkan.so.1", opened through the system's library search on
    the first call (a function-local static, kept until the plug-in library is unloaded). */
PFN_vkGetInstanceProcAddr loadVulkanLoader (std::string& error);
} // namespace Pellucida::gpu
