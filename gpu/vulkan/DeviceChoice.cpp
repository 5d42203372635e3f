/*
 * Checks each Vulkan physical device against fixed requirements, reports every device's verdict,
 * and picks the best accepted one. refusal returns the first failed requirement.
 * chooseVulkanDevice records that reason or "ok" for each device and keeps the highest-scoring
 * accepted index.
 */
#include "gpu/vulkan/DeviceChoice.h"

#include "gpu/vulkan/VendorName.h"

namespace Pellucida::gpu
{
namespace
{
// Check order decides the reported reason: an integrated AMD device with Vulkan 1.1 reports
// "Vulkan < 1.2", not "integrated".
const char* refusal (const DeviceCandidate& d, DeviceChoiceRules rules)
{
    if (d.type == VK_PHYSICAL_DEVICE_TYPE_CPU && ! rules.admitSoftware)
        return "software";
    if (d.apiVersion < VK_MAKE_API_VERSION (0, 1, 2, 0))
        return "Vulkan < 1.2";
    if (! rules.admitAnyVendor && d.vendorId != 0x1002)
        return "not AMD";
    if (! rules.admitAnyVendor && d.type != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)
        return "integrated";
    if (! d.bufferDeviceAddress)
        return "no bufferDeviceAddress";
    if (d.computeQueueFamily < 0)
        return "no compute queue";
    if (d.maxSharedMemory < 32768)
        return "shared memory < 32 KB";
    if (d.maxInvocations < 256 || d.maxGroupSizeX < 256)
        return "work group < 256";
    return nullptr;
}
} // namespace

DeviceChoice chooseVulkanDevice (const std::vector<DeviceCandidate>& devices, DeviceChoiceRules rules)
{
    DeviceChoice choice;
    // Starting at 0 means the first accepted device, which scores at least 1, is always taken.
    int bestScore = 0;
    for (size_t i = 0; i < devices.size(); ++i)
    {
        const auto& d = devices[i];
        const char* reason = refusal (d, rules);
        if (! choice.report.empty())
            choice.report += "; ";
        choice.report += d.name + " [" + vendorName (d.vendorId) + "]: " + (reason != nullptr ? reason : "ok");
        if (reason != nullptr)
            continue;
        const int score = d.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        // Strict comparison keeps the earliest device among equal scores: for accepted devices
        // [integrated, discrete, discrete], index 1 wins.
        if (score > bestScore)
        {
            bestScore = score;
            choice.chosen = (int32_t) i;
        }
    }
    return choice;
}
} // namespace Pellucida::gpu
