/*
 * Opens the Vulkan loader library at most once per VulkanLoader and hands out its
 * vkGetInstanceProcAddr, keeping the first attempt's outcome under the mutex.
 */
#include "gpu/vulkan/VulkanLoader.h"

namespace Pellucida::gpu
{
VulkanLoader::VulkanLoader (std::string name) : libraryName (std::move (name)) {}

PFN_vkGetInstanceProcAddr VulkanLoader::load (std::string& error)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (! attempted)
    {
        // Set before trying, so a failed open is never tried again.
        attempted = true;
        std::string message;
        if (! library.open (libraryName, message))
            failure = libraryName + " not found (" + message + ")";
        else if ((entry = reinterpret_cast<PFN_vkGetInstanceProcAddr> (library.symbol ("vkGetInstanceProcAddr"))) == nullptr)
            failure = libraryName + " has no vkGetInstanceProcAddr";
    }
    // Only a failure writes `error`; on success the caller's string is left as it was.
    if (entry == nullptr)
        error = failure;
    return entry;
}

PFN_vkGetInstanceProcAddr loadVulkanLoader (std::string& error)
{
    static VulkanLoader loader ("libvulkan.so.1");
    return loader.load (error);
}
} // namespace Pellucida::gpu
