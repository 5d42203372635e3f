// The CUDA backend over the real CUDA runtime. These machines have no NVIDIA driver, so the
// backend must refuse with the runtime's own reason and the GPU runtime must carry it on.

#include "gpu/runtime/BackendFactories.h"
#include "gpu/runtime/GpuRuntime.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Pellucida::gpu;

namespace
{
/** The form of a failed set-up step: label, ": ", the runtime's text, " (", code, ")". */
const std::regex stepFailure ("^[A-Za-z ]+: .+ \\([0-9]+\\)$");

bool isSetupReason (const std::string& reason)
{
    return reason == "no CUDA device" || reason == "compute capability < 6.1" || std::regex_match (reason, stepFailure);
}
} // namespace

TEST (CudaRuntimeBackend, WithoutADeviceTheFactoryGivesTheStepsReason)
{
    std::string reason;
    auto backend = createCudaBackend (reason);
    if (backend != nullptr)
    {
        // A machine with a usable NVIDIA device.
        EXPECT_EQ (backend->name(), "CUDA");
        EXPECT_FALSE (backend->deviceName().empty());
        GTEST_SKIP() << "CUDA device present: " << backend->deviceName();
    }
    EXPECT_TRUE (isSetupReason (reason)) << reason;
    EXPECT_EQ (reason.find ("not built"), std::string::npos);
    std::cout << "[ reason   ] " << reason << "\n";

    // A second attempt fails the same way; nothing of the first is left in the way.
    std::string again;
    EXPECT_EQ (createCudaBackend (again), nullptr);
    EXPECT_EQ (again, reason);
}

TEST (CudaRuntimeBackend, TheRuntimeCombinesTheCudaAndVulkanReasons)
{
    // The test home has no switch file and no VELMORA_GPU_DISABLE: both backends are tried.
    std::string cudaReason;
    if (createCudaBackend (cudaReason) != nullptr)
        GTEST_SKIP() << "CUDA device present";

    GpuRuntime runtime;
    EXPECT_EQ (runtime.backend, nullptr);
    const std::string prefix = "CUDA: " + cudaReason + " / Vulkan: ";
    EXPECT_EQ (runtime.unavailableReason.substr (0, prefix.size()), prefix) << runtime.unavailableReason;
    EXPECT_GT (runtime.unavailableReason.size(), prefix.size());
    std::cout << "[ reason   ] " << runtime.unavailableReason << "\n";
}
