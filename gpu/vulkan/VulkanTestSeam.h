#pragma once

#include "gpu/vulkan/ShaderLibrary.h"

namespace Pellucida::gpu
{
/** What a test program may change in how `createVulkanBackend` sets up, so that the real
    backend runs on a CPU Vulkan device (Mesa's lavapipe) in the tests.

    Only a test program can install one: the installing function is compiled into the test-only
    library "pellucida_vulkan_test_seam" (gpu/vulkan/testing/InstallVulkanTestSeam.h), which
    nothing the plug-in is built from links. No environment variable, file or parameter
    reaches it. Without an installed seam the backend keeps its production rules. */
struct VulkanTestSeam
{
    /** Skip the adapter gate and load the Vulkan loader whatever the PCI devices are. */
    bool skipAdapterGate = true;
    /** Admit a device that runs on the CPU (refused as "software" otherwise). */
    bool admitSoftwareDevice = true;
    /** Admit devices of any vendor and integrated devices. */
    bool admitAnyVendor = true;
    /** Shaders to build the pipelines from instead of the built-in ones; null: built-in. */
    const ShaderSet* shaders = nullptr;
};

/** The seam a test program installed, or null. */
const VulkanTestSeam* installedVulkanTestSeam() noexcept;
} // namespace Pellucida::gpu
