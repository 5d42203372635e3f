#pragma once

// The Vulkan backend's device on the machine's CPU Vulkan device (Mesa's lavapipe), for tests.

#include "gpu/vulkan/VulkanDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Pellucida::gpu::testing
{
/** Set-up rules that admit a software device and skip the adapter gate. */
inline VulkanSetupOptions lavapipeOptions (const ShaderSet* shaders = &builtInShaders())
{
    VulkanSetupOptions options;
    options.skipAdapterGate = true;
    options.rules.admitAnyVendor = true;
    options.rules.admitSoftware = true;
    options.shaders = shaders;
    return options;
}

/** A device that releases itself; null with the failure added to the test when set-up fails. */
struct ReleasingDevice
{
    void operator() (VulkanDevice* device) const
    {
        device->release();
        delete device;
    }
};
using DevicePointer = std::unique_ptr<VulkanDevice, ReleasingDevice>;

inline DevicePointer openLavapipe (std::string& error, const ShaderSet* shaders = &builtInShaders())
{
    DevicePointer device (new VulkanDevice());
    if (! device->initialise (error, lavapipeOptions (shaders)))
        return nullptr;
    return device;
}
} // namespace Pellucida::gpu::testing
