#pragma once

// The real Vulkan backend on the machine's CPU Vulkan device, reached through the test seam.

#include "gpu/runtime/BackendFactories.h"
#include "gpu/vulkan/testing/InstallVulkanTestSeam.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Pellucida::gpu::testing
{
/** One backend for the whole test program (its set-up compiles the pipelines and runs the
    self-test, which takes a moment on the CPU device); null when set-up failed. */
inline Backend* lavapipeBackend (std::string* failure = nullptr)
{
    static std::string error;
    static const std::unique_ptr<Backend> backend = []
    {
        ScopedVulkanTestSeam seam;
        return createVulkanBackend (error, false);
    }();
    if (failure != nullptr)
        *failure = error;
    return backend.get();
}
} // namespace Pellucida::gpu::testing
