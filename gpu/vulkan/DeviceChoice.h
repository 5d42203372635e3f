#pragma once

#include "gpu/vulkan/VulkanApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Pellucida::gpu
{
/** What the device choice reads of one physical device. */
struct DeviceCandidate
{
    std::string name;
    uint32_t vendorId = 0;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    uint32_t apiVersion = 0;
    bool bufferDeviceAddress = false;
    /** The first queue family with the compute bit, -1 for none. */
    int32_t computeQueueFamily = -1;
    uint32_t maxSharedMemory = 0;
    uint32_t maxInvocations = 0;
    uint32_t maxGroupSizeX = 0;
};

struct DeviceChoiceRules
{
    /** Also admits devices of any vendor and integrated devices. */
    bool admitAnyVendor = false;
    /** Also admits a device that runs on the CPU (the test seam only). */
    bool admitSoftware = false;
};

struct DeviceChoice
{
    /** Index of the chosen device, -1 when none is usable. */
    int32_t chosen = -1;
    /** One entry per device: name + " [" + vendor + "]: " + reason or "ok", joined by "; ". */
    std::string report;
};

/** Refuses a device for the first reason that applies: "software", "Vulkan < 1.2", "not AMD",
    "integrated", "no bufferDeviceAddress", "no compute queue", "shared memory < 32 KB",
    "work group < 256". Of the accepted devices a discrete one scores 2, any other 1; the
    first with the highest score wins. */
DeviceChoice chooseVulkanDevice (const std::vector<DeviceCandidate>& devices, DeviceChoiceRules rules);
} // namespace Pellucida::gpu
