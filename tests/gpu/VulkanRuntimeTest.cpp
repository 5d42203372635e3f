// The GPU runtime with the real Vulkan backend: without the test seam this machine has no
// backend; through the seam the backend runs on the CPU Vulkan device, refuses broken shaders,
// and carries the blocks of several clients in batched passes.
#include "../gpuruntime/RuntimeFixture.h"

#include "gpu/vulkan/testing/InstallVulkanTestSeam.h"

#include "tiled_conv_nan.h"
#include "tiled_conv_wrong_coefficient.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
// RTLD_NOLOAD only reports whether the library is already mapped; it never loads it.
bool vulkanLoaderLoaded()
{
    return dlopen ("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr;
}
} // namespace

TEST (VulkanRuntime, WithoutTheSeamThisMachineHasNoBackendAndVulkanIsNotLoaded)
{
    ::unsetenv ("VELMORA_GPU_DISABLE");
    const bool loadedBefore = vulkanLoaderLoaded();
    GpuRuntime runtime;
    EXPECT_EQ (runtime.backend, nullptr);
    const auto& reason = runtime.unavailableReason;
    // The reason lists CUDA first, then " / Vulkan: " with the Vulkan reason, and ends in ')'.
    EXPECT_EQ (reason.rfind ("CUDA: ", 0), 0u) << reason;
    EXPECT_NE (reason.find (" / Vulkan: no AMD discrete GPU, Vulkan not loaded ("), std::string::npos) << reason;
    EXPECT_EQ (reason.back(), ')') << reason;
    std::cout << "[ vulkan   ] " << reason << "\n";
    // Only meaningful when the library was not mapped before this test began.
    if (! loadedBefore)
    {
        EXPECT_FALSE (vulkanLoaderLoaded());
    }
}

TEST (VulkanRuntime, ABrokenShaderFailsTheSetUpAndLeavesNoBackend)
{
    // Under the sanitizer build this also shows that a failed set-up leaves no device object
    // behind: the CPU device's objects are host memory, and a leak fails the run.
    ::unsetenv ("VELMORA_GPU_DISABLE");
    struct Case
    {
        const char* name;
        // Pointer to member choosing which module of the shader set to replace; the last case
        // replaces it with an empty module.
        ShaderModule ShaderSet::*pipeline;
        ShaderModule replacement;
        const char* failure;
        const char* detail;
    };
    const Case cases[] {
        { "one coefficient changed", &ShaderSet::tiledConvolution,
          { tiled_conv_wrong_coefficient_spv, std::size (tiled_conv_wrong_coefficient_spv) }, "self-test failed (max err ", "e-" },
        { "writes NaN", &ShaderSet::tiledConvolution, { tiled_conv_nan_spv, std::size (tiled_conv_nan_spv) },
          "self-test failed (max err ", "inf) on " },
        { "last pipeline missing", &ShaderSet::stateStore, {}, "shader compile failed on ", "" },
    };
    for (const auto& c : cases)
    {
        auto shaders = builtInShaders();
        // Changes one module in a fresh copy of the built-in set, so each case breaks exactly one
        // pipeline.
        shaders.*c.pipeline = c.replacement;
        VulkanTestSeam seam;
        seam.shaders = &shaders;
        // The seam stays installed for this iteration only, covering the runtime built next.
        ScopedVulkanTestSeam installed (seam);
        GpuRuntime runtime;
        EXPECT_EQ (runtime.backend, nullptr) << c.name;
        const auto& reason = runtime.unavailableReason;
        // Later searches start at this position, so they match the Vulkan part of the reason and
        // not the CUDA part.
        const auto at = reason.find (std::string (" / Vulkan: ") + c.failure);
        ASSERT_NE (at, std::string::npos) << reason;
        EXPECT_NE (reason.find (c.detail, at), std::string::npos) << reason;
        EXPECT_NE (reason.find ("llvmpipe", at), std::string::npos) << reason;
        EXPECT_NE (reason.find (", driver 0x", at), std::string::npos) << reason;
    }
}

TEST (VulkanRuntime, ClientsOnSeveralThreadsGetTheReferenceOutputFromBatchedPasses)
{
    ::unsetenv ("VELMORA_GPU_DISABLE");
    std::unique_ptr<GpuRuntime> runtime;
    {
        // The seam is installed only while the runtime is built; the backend made then is kept
        // after the seam's scope ends.
        ScopedVulkanTestSeam seam;
        runtime = std::make_unique<GpuRuntime>();
    }
    ASSERT_NE (runtime->backend, nullptr) << runtime->unavailableReason;
    EXPECT_EQ (runtime->backend->name(), "Vulkan");
    EXPECT_NE (runtime->deviceName().find ("llvmpipe"), std::string::npos);
    EXPECT_NE (runtime->deviceName().find (" [self-test "), std::string::npos) << runtime->deviceName();

    // Offline rendering: every call waits for its block, so every delivered output is checked.
    struct Result
    {
        int delivered = 0;
        int wrong = 0;
        bool finalStateMatches = false;
    };
    constexpr int threads = 3;
    constexpr int32_t blocks = 12, length = 64;
    std::vector<Result> results (threads);
    std::atomic<int> ready { 0 };
    auto stream = [&] (int index)
    {
        auto& result = results[(size_t) index];
        // Thread 0 runs two streams and the others one; outs[1] and ins[1] are only read for two
        // streams.
        const int32_t streams = index == 0 ? 2 : 1;
        GpuEngineClient client (*runtime);
        client.setSampleRate (48000.0);
        client.setPipelineDepth (2);
        const bool configured = client.configure (1, smallModel().data(), smallModel().size(), streams, 512);
        // Counted before the configure result is checked, so a client that failed still releases
        // the others from the wait below.
        ++ready;
        // All three clients are configured before any processes, so their blocks can meet in the
        // same passes.
        while (ready.load() < threads)
            std::this_thread::yield();
        if (! configured)
            return;
        client.setSynchronous (true);
        ReferenceRun reference (smallModel(), streams);
        std::vector<std::vector<float>> expected;
        std::vector<float> out ((size_t) (streams * length));
        float* outs[2] = { out.data(), out.data() + length };
        for (int32_t b = 0; b < blocks; ++b)
        {
            const auto in = noise ((size_t) (streams * length), 100u * (uint32_t) index + (uint32_t) b);
            // Every block goes through the reference in order, so the reference state follows all
            // twelve blocks.
            expected.push_back (reference.run (in, length));
            const float* ins[2] = { in.data(), in.data() + length };
            if (client.process (ins, outs, length))
            {
                ++result.delivered;
                // With pipeline depth 2 a delivered output belongs to the block two calls earlier:
                // block b is compared with expected[b - 2], and any delivery for blocks 0 or 1
                // counts as wrong.
                if (b < 2 || ! near (out, expected[(size_t) b - 2], 1.0e-4f))
                    ++result.wrong;
            }
        }
        if (waitForPass (*client.instance))
        {
            std::vector<float> state (client.getStateSize() * (uint64_t) streams + 1);
            for (int attempt = 0; attempt < 100 && ! result.finalStateMatches; ++attempt)
            {
                // Asks for the state after all twelve blocks, retrying up to 100 times 5 ms apart;
                // the resize drops the extra float before comparing.
                if (client.copyStateAfter ((uint64_t) blocks, state.data(), 100, nullptr))
                {
                    state.resize (reference.state.size());
                    result.finalStateMatches = near (state, reference.state, 1.0e-4f);
                }
                else
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        }
    };
    std::vector<std::thread> audio;
    for (int t = 0; t < threads; ++t)
        audio.emplace_back (stream, t);
    for (auto& thread : audio)
        thread.join();

    int delivered = 0;
    for (int t = 0; t < threads; ++t)
    {
        const auto& r = results[(size_t) t];
        EXPECT_EQ (r.wrong, 0) << "thread " << t;
        // The first two calls deliver nothing correct, so at least blocks - 2 outputs are
        // expected.
        EXPECT_GE (r.delivered, blocks - 2) << "thread " << t;
        EXPECT_TRUE (r.finalStateMatches) << "thread " << t;
        delivered += r.delivered;
    }
    // Blocks of different clients shared passes.
    EXPECT_LT (runtime->passCount.load(), (uint64_t) (threads * blocks));
    std::cout << "[ vulkan   ] " << threads * blocks << " blocks in " << runtime->passCount.load() << " passes\n";
}
