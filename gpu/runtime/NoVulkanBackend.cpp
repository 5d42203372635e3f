#include "gpu/runtime/BackendFactories.h"

namespace Pellucida::gpu
{
// Compiled only into builds without the Vulkan backend.
std::unique_ptr<Backend> createVulkanBackend (std::string& error, bool)
{
    error = "not built with Vulkan support";
    return nullptr;
}
} // namespace Pellucida::gpu
