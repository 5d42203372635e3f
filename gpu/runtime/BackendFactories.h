#pragma once

#include "gpu/runtime/Backend.h"

#include <memory>
#include <string>

namespace Pellucida::gpu
{
/** The CUDA backend of the first usable NVIDIA device, or null with the reason in `error`. */
std::unique_ptr<Backend> createCudaBackend (std::string& error);

/** The Vulkan backend, or null with the reason in `error`. `admitAnyDevice` also admits devices
    of other vendors and integrated or software devices (tests only; the runtime passes false). */
std::unique_ptr<Backend> createVulkanBackend (std::string& error, bool admitAnyDevice);
} // namespace Pellucida::gpu
