/*
 * Tests chooseVulkanDevice on hand-built DeviceCandidate lists: each case gives the chosen index
 * (-1 for none) and the report, one "name [vendor]: verdict" entry per device joined by "; ". The
 * device helper fills every field with a value that passes, so each variant below changes one
 * field and shows the refusal it alone causes. The cases also show that refusals report only the
 * first failing reason and that a discrete device is preferred over an earlier one.
 */
#include "gpu/vulkan/DeviceChoice.h"

#include <gtest/gtest.h>

using namespace Pellucida::gpu;

namespace
{
DeviceCandidate device (std::string name, uint32_t vendor, VkPhysicalDeviceType type)
{
    DeviceCandidate d;
    d.name = std::move (name);
    d.vendorId = vendor;
    d.type = type;
    // 1.3 passes; the Old variant at 1.1 is refused as below 1.2.
    d.apiVersion = VK_MAKE_API_VERSION (0, 1, 3, 0);
    d.bufferDeviceAddress = true;
    d.computeQueueFamily = 0;
    d.maxSharedMemory = 65536;
    d.maxInvocations = 1024;
    d.maxGroupSizeX = 1024;
    return d;
}

constexpr auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
} // namespace

TEST (VulkanDeviceChoice, RefusesForTheFirstReasonAndPrefersTheFirstDiscreteDevice)
{
    auto old = device ("Old", 0x1002, discrete);
    old.apiVersion = VK_MAKE_API_VERSION (0, 1, 1, 0);
    auto noAddress = device ("NoAddress", 0x1002, discrete);
    noAddress.bufferDeviceAddress = false;
    auto noCompute = device ("NoCompute", 0x1002, discrete);
    noCompute.computeQueueFamily = -1;
    auto small = device ("Small", 0x1002, discrete);
    // One byte under 32768: Small is refused, while Exact at 32768 passes, so the 32 KB floor is
    // inclusive.
    small.maxSharedMemory = 32767;
    auto exact = device ("Exact", 0x1002, discrete);
    exact.maxSharedMemory = 32768;
    auto narrow = device ("Narrow", 0x1002, discrete);
    // 128 is under the 256 work-group floor the report names.
    narrow.maxGroupSizeX = 128;

    struct Case
    {
        const char* name;
        std::vector<DeviceCandidate> devices;
        // Given as { first, second }: { true, false } admits any vendor, and { true, true } also
        // admits the software device.
        DeviceChoiceRules rules;
        int32_t chosen;
        std::string report;
    };
    // In "limits" only Exact passes, so index 4 is chosen; in "NVIDIA beside AMD" the default
    // rules refuse the other vendor and the AMD card at index 1 wins.
    const Case cases[] {
        { "NVIDIA beside AMD", { device ("RTX", 0x10DE, discrete), device ("RX", 0x1002, discrete) }, {}, 1,
          "RTX [NVIDIA]: not AMD; RX [AMD]: ok" },
        { "Vulkan 1.1 driver", { old }, {}, -1, "Old [AMD]: Vulkan < 1.2" },
        { "two cards", { device ("A", 0x1002, discrete), device ("B", 0x1002, discrete) }, {}, 0, "A [AMD]: ok; B [AMD]: ok" },
        { "limits", { noAddress, noCompute, small, narrow, exact }, {}, 4,
          "NoAddress [AMD]: no bufferDeviceAddress; NoCompute [AMD]: no compute queue; Small [AMD]: shared memory < 32 KB; "
          "Narrow [AMD]: work group < 256; Exact [AMD]: ok" },
        { "software first", { device ("llvmpipe", 0x10005, cpu), device ("APU", 0x1002, integrated) }, {}, -1,
          "llvmpipe [other]: software; APU [AMD]: integrated" },
        { "any vendor still refuses software", { device ("llvmpipe", 0x10005, cpu) }, { true, false }, -1,
          "llvmpipe [other]: software" },
        { "any vendor prefers discrete", { device ("Arc", 0x8086, integrated), device ("RTX", 0x10DE, discrete) }, { true, false }, 1,
          "Arc [Intel]: ok; RTX [NVIDIA]: ok" },
        { "test seam admits software", { device ("llvmpipe", 0x10005, cpu) }, { true, true }, 0, "llvmpipe [other]: ok" },
    };
    for (const auto& c : cases)
    {
        const auto choice = chooseVulkanDevice (c.devices, c.rules);
        EXPECT_EQ (choice.chosen, c.chosen) << c.name;
        EXPECT_EQ (choice.report, c.report) << c.name;
    }
}
