/*
 * Runs the built-in compute self-test on a CPU Vulkan device opened by openLavapipe. With the
 * stock shaders it must pass with a small, nonnegative error. It is then run once for each broken
 * tiled-convolution module, where it must fail. Each broken case puts only that one module into a
 * copy of the built-in shader set before the device is opened.
 */
#include "LavapipeDevice.h"

#include "gpu/vulkan/SelfTest.h"

#include "tiled_conv_nan.h"
#include "tiled_conv_wrong_coefficient.h"

#include <cmath>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

TEST (VulkanSelfTest, PassesOnTheCpuDevice)
{
    std::string error;
    auto device = openLavapipe (error);
    ASSERT_NE (device, nullptr) << error;
    EXPECT_NE (device->label().find (" (Vulkan 1."), std::string::npos) << device->label();
    EXPECT_NE (device->label().find (", driver 0x"), std::string::npos) << device->label();

    // Starts negative, so the check that the error is at least zero proves runSelfTest wrote a
    // value.
    double maxError = -1.0;
    EXPECT_TRUE (runSelfTest (*device, maxError));
    EXPECT_GE (maxError, 0.0);
    EXPECT_LT (maxError, 1e-4);
}

TEST (VulkanSelfTest, FailsWithAWrongCoefficientOrNaN)
{
    struct Case
    {
        const char* name;
        const uint32_t* words;
        size_t count;
    };
    // Each case holds a whole SPIR-V word array, with its length taken from the array by
    // std::size.
    const Case cases[] {
        { "tanh coefficient changed", tiled_conv_wrong_coefficient_spv, std::size (tiled_conv_wrong_coefficient_spv) },
        { "writes NaN", tiled_conv_nan_spv, std::size (tiled_conv_nan_spv) },
    };
    for (const auto& c : cases)
    {
        auto shaders = builtInShaders();
        shaders.tiledConvolution = { c.words, c.count };
        std::string error;
        auto device = openLavapipe (error, &shaders);
        ASSERT_NE (device, nullptr) << c.name << ": " << error;
        double maxError = 0.0;
        EXPECT_FALSE (runSelfTest (*device, maxError)) << c.name;
        // The NaN case can leave maxError as NaN, and NaN < 1e-4 is false, so this check accepts a
        // NaN error as well as a large one.
        EXPECT_FALSE (maxError < 1e-4) << c.name << ": " << maxError;
    }
}
