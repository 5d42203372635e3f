#include "LavapipeDevice.h"

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

TEST (VulkanDevice, ChoosesTheCpuDeviceOnlyWhenSoftwareIsAdmitted)
{
    std::string error;
    auto options = lavapipeOptions();
    options.rules.admitSoftware = false;
    VulkanDevice refused;
    EXPECT_FALSE (refused.initialise (error, options));
    refused.release();
    // The device report names every device with its vendor and the reason it was refused.
    EXPECT_EQ (error.rfind ("no usable Vulkan GPU (llvmpipe", 0), 0u) << error;
    EXPECT_NE (error.find (" [other]: software"), std::string::npos) << error;
    EXPECT_EQ (error.back(), ')');

    auto device = openLavapipe (error);
    ASSERT_NE (device, nullptr) << error;
    // "llvmpipe (...) (Vulkan 1.3.x, driver 0x...)"; a budget of at most 45056 bytes.
    EXPECT_EQ (device->label().rfind ("llvmpipe", 0), 0u) << device->label();
    EXPECT_NE (device->label().find (" (Vulkan 1."), std::string::npos) << device->label();
    EXPECT_GE (device->sharedMemoryBudget(), 32768u);
    EXPECT_LE (device->sharedMemoryBudget(), 45056u);
}

TEST (VulkanDevice, AProbeThatWritesNothingFailsTheSetUp)
{
    // A shader that returns at once in the probe's place: the probe reads 0.0, not 1.0.
    auto shaders = builtInShaders();
    shaders.probe = shaders.stateStore;
    std::string error;
    VulkanDevice device;
    EXPECT_FALSE (device.initialise (error, lavapipeOptions (&shaders)));
    EXPECT_EQ (error.rfind ("probe failed on llvmpipe", 0), 0u) << error;
    EXPECT_NE (error.find (", driver 0x"), std::string::npos) << error;
    device.release();
}
