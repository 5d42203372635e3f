// The runtime: user switches, backend selection, the model cache, instances without a cache
// entry, state snapshots and teardown with clients still alive.
#include "RuntimeFixture.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
/** Sets an environment variable for the scope and restores it. */
struct ScopedEnv
{
    // Saves any value the variable already has so the destructor can put it back; a null value
    // unsets the variable instead.
    ScopedEnv (const char* name, const char* value) : name (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }
    // Puts back the saved value, or unsets the variable if it had no value at construction.
    ~ScopedEnv()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }
    // Only the pointer is kept, so the caller's string must outlive this object, as string
    // literals do.
    const char* name;
    std::optional<std::string> previous;
};

struct SwitchCase
{
    const char* value;
    bool disabled;
};

class DisableSwitch : public ::testing::TestWithParam<SwitchCase>
{
};

// Builds a runtime around a reference backend with the disable variable set. Disabling must drop
// the backend, record the reason and leave the runtime not running.
TEST_P (DisableSwitch, environmentVariable)
{
    const auto c = GetParam();
    ScopedEnv env ("VELMORA_GPU_DISABLE", c.value);
    GpuRuntime runtime (std::make_unique<ReferenceBackend>());
    EXPECT_EQ (runtime.backend == nullptr, c.disabled);
    EXPECT_EQ (runtime.unavailableReason, c.disabled ? "disabled by VELMORA_GPU_DISABLE" : "");
    EXPECT_EQ (runtime.running.load(), ! c.disabled);
}

// Only "0", "0x", an empty value or an unset variable keep the backend; "1", "yes" and even
// "false" disable it.
INSTANTIATE_TEST_SUITE_P (Runtime, DisableSwitch,
                          ::testing::Values (SwitchCase { "0", false }, SwitchCase { "0x", false }, SwitchCase { "", false },
                                             SwitchCase { nullptr, false }, SwitchCase { "1", true },
                                             SwitchCase { "yes", true }, SwitchCase { "false", true }),
                          [] (const auto& info) {
                              const char* v = info.param.value;
                              // Test names cannot be empty, so the null and empty cases get words,
                              // and the index keeps every name unique.
                              std::string name = v == nullptr ? "unset" : *v == '\0' ? "empty" : v;
                              return name + "_" + std::to_string (info.index);
                          });

TEST (Runtime, emptyMarkerFileInTheHomeFolderDisables)
{
    // A folder named with the process id under the gtest temp dir is used as HOME.
    const auto home = std::filesystem::path (::testing::TempDir()) / ("home_" + std::to_string (::getpid()));
    std::filesystem::create_directories (home);
    ScopedEnv env ("VELMORA_GPU_DISABLE", nullptr);
    ScopedEnv homeEnv ("HOME", home.c_str());
    {
        // Before the marker file exists, the backend must stay, so the folder by itself does not
        // disable anything.
        GpuRuntime runtime (std::make_unique<ReferenceBackend>());
        EXPECT_NE (runtime.backend, nullptr);
    }
    // Writes an empty marker file; the file being there is enough to disable.
    std::ofstream (home / ".velmora_gpu_disable").close();
    GpuRuntime runtime (std::make_unique<ReferenceBackend>());
    EXPECT_EQ (runtime.backend, nullptr);
    EXPECT_EQ (runtime.unavailableReason, "disabled by ~/.velmora_gpu_disable");
    std::filesystem::remove_all (home);
}

TEST (Runtime, withoutAnyBackendTheReasonNamesBothAndClientsStayOnTheCpu)
{
    ScopedEnv env ("VELMORA_GPU_DISABLE", nullptr);
    GpuRuntime runtime;
    // Only meaningful where neither backend can start.
    if (runtime.backend != nullptr)
        GTEST_SKIP() << "a GPU backend is usable on this machine";
    // The reason starts with the CUDA failure and names the Vulkan failure after the separator.
    EXPECT_EQ (runtime.unavailableReason.rfind ("CUDA: ", 0), 0u) << runtime.unavailableReason;
    EXPECT_NE (runtime.unavailableReason.find (" / Vulkan: "), std::string::npos) << runtime.unavailableReason;
    GpuEngineClient client (runtime);
    EXPECT_FALSE (client.configure (1, smallModel().data(), smallModel().size(), 1, 64));
    // With no backend the client reports state 0, unlike the 1 that a failed configure gives when
    // a backend exists.
    EXPECT_EQ (client.getState(), 0);
}

TEST (Runtime, modelCacheIsSharedByKeyAndReleasedAtTheLastReference)
{
    ReferenceRuntime rr;
    GpuRuntime& runtime = *rr.runtime;
    ModelDesc desc;
    ASSERT_TRUE (parseOnnxModel (smallModel().data(), smallModel().size(), desc));
    // Returns a slot index, which is negative on failure.
    const int32_t slot = runtime.acquireModel (7, desc, smallModel().data(), smallModel().size());
    ASSERT_GE (slot, 0);
    // The same key with other bytes only counts a reference.
    const int32_t again = runtime.acquireModel (7, desc, smallModel (true).data(), smallModel (true).size());
    EXPECT_EQ (again, slot);
    EXPECT_EQ (runtime.modelReferences (slot), 2);
    EXPECT_EQ (rr.backend->modelCount(), 1u);

    runtime.releaseModel (slot + 100); // not cached: nothing happens
    runtime.releaseModel (slot);
    EXPECT_EQ (rr.backend->modelCount(), 1u);
    // The second release brings the count to zero, which frees the backend model and the cache
    // entry.
    runtime.releaseModel (slot);
    EXPECT_EQ (rr.backend->modelCount(), 0u);
    EXPECT_EQ (runtime.cachedModelCount(), 0u);

    // Two clients with one key share the backend model.
    GpuEngineClient a (runtime), b (runtime);
    ASSERT_TRUE (a.configure (3, smallModel().data(), smallModel().size(), 1, 64));
    // The same key 3 with a different stream count: the model stays shared while this client's
    // instance gets two streams.
    ASSERT_TRUE (b.configure (3, smallModel().data(), smallModel().size(), 2, 64));
    EXPECT_EQ (rr.backend->modelCount(), 1u);
    EXPECT_EQ (b.getNumStreams(), 2);
    a.release();
    EXPECT_EQ (rr.backend->modelCount(), 1u);
    b.release();
    EXPECT_EQ (rr.backend->modelCount(), 0u);
    EXPECT_EQ (rr.backend->instanceCount(), 0u);
}

// An allocation that fails while the instance is set up reaches the caller, and the client keeps
// nothing: no instance, and the model reference it took is given back.
TEST (Runtime, aFailedInstanceAllocationLeavesTheClientWithoutInstanceOrModel)
{
    ReferenceRuntime rr;
    GpuEngineClient client (*rr.runtime);
    // The next instance creation on the backend throws bad_alloc, one time only.
    rr.backend->throwOnNextCreate.store (1);
    EXPECT_THROW (client.configure (1, smallModel().data(), smallModel().size(), 1, 64), std::bad_alloc);
    EXPECT_EQ (client.instance, nullptr);
    EXPECT_EQ (client.getState(), 1);
    // The model reference taken before the instance was created has been given back, so the cache
    // is empty.
    EXPECT_EQ (rr.runtime->cachedModelCount(), 0u);
    // The throw happened once, so a retry succeeds and caches the model.
    EXPECT_TRUE (client.configure (1, smallModel().data(), smallModel().size(), 1, 64));
    EXPECT_EQ (rr.runtime->cachedModelCount(), 1u);
}

TEST (Runtime, instanceOfAModelWithoutCacheEntryUsesTheDefaults)
{
    ReferenceRuntime rr;
    ModelDesc desc;
    ASSERT_TRUE (parseOnnxModel (smallModel().data(), smallModel().size(), desc));
    // Loaded straight on the backend and not through acquireModel, so the runtime has no cache
    // entry for this slot.
    const int32_t slot = rr.backend->loadModel (desc, smallModel().data(), smallModel().size());
    ASSERT_GE (slot, 0);
    std::unique_ptr<GpuInstance> instance (rr.runtime->createInstance (slot, 1, 512));
    ASSERT_NE (instance, nullptr);
    // Without a cache entry the instance uses a minBlock of 256, no state and no snapshot buffers.
    EXPECT_EQ (instance->minBlock, 256);
    EXPECT_EQ (instance->channels, 1);
    EXPECT_EQ (instance->stateSize, 0u);
    EXPECT_EQ (instance->snapshotBuffers[0], nullptr);
    // A negative slot and a channel count of 3 both give no instance.
    EXPECT_EQ (rr.runtime->createInstance (-1, 1, 512), nullptr);
    EXPECT_EQ (rr.runtime->createInstance (slot, 3, 512), nullptr);
}

TEST (Runtime, stateAfterABlockIsTheReferenceStateAndOldBlocksAreGone)
{
    ReferenceRuntime rr;
    GpuEngineClient client (*rr.runtime);
    ASSERT_TRUE (client.configure (1, smallModel().data(), smallModel().size(), 1, 64));
    // Every process call now waits for its block's pass, which keeps the client in step with the
    // reference.
    client.setSynchronous (true);
    ReferenceRun reference (smallModel());
    std::vector<float> out (32);
    float* outs[1] = { out.data() };
    std::vector<std::vector<float>> states;
    for (int i = 0; i < 6; ++i)
    {
        auto in = noise (32, 50 + (uint32_t) i);
        const float* ins[1] = { in.data() };
        client.process (ins, outs, 32);
        reference.run (in, 32);
        // states[k] is the reference state after block k + 1.
        states.push_back (reference.state);
    }
    ASSERT_TRUE (waitForPass (*client.instance));
    std::vector<float> copy (client.getStateSize());
    // Only the last three blocks keep their states, so block 3 is no longer available.
    for (uint64_t block = 6; block >= 4; --block)
    {
        ASSERT_TRUE (client.copyStateAfter (block, copy.data(), 0, nullptr)) << block;
        EXPECT_EQ (copy, states[block - 1]) << block;
    }
    EXPECT_FALSE (client.copyStateAfter (3, copy.data(), 0, nullptr));

    // A state handed in from the CPU is where the next pass starts.
    client.resetFromCpuState (states[1].data());
    reference.state = states[1];
    auto in = noise (32, 99);
    const float* ins[1] = { in.data() };
    // This block's output comes back from the following call, so out is checked after the next
    // process.
    client.process (ins, outs, 32);
    const auto expected = reference.run (in, 32);
    auto next = noise (32, 98);
    const float* nextIns[1] = { next.data() };
    ASSERT_TRUE (client.process (nextIns, outs, 32));
    EXPECT_EQ (out, expected);
}

// Weights the backend refuses are not used as if they had arrived: the blocks of that pass are
// lost (the caller computes them on the CPU) rather than run with the old weights, and the next
// pass loads the same set again.
TEST (Runtime, aRefusedWeightSetIsRetriedAndItsBlocksAreNotRunWithTheOldWeights)
{
    Pellucida::modelgen::ModelOptions options;
    options.baseChannels = 2;
    options.downFactors = { 2, 2, 2, 2 };
    // The weights are not fixed in the model; they arrive through updateWeights.
    options.staticWeights = false;
    for (auto& layer : options.layers)
        layer.kernel = 3;
    const auto model = Pellucida::modelgen::makeRandomPair (options, 31).effectModel;

    ReferenceRuntime rr;
    GpuEngineClient client (*rr.runtime);
    ASSERT_TRUE (client.configure (1, model.data(), model.size(), 1, 64));
    ASSERT_FALSE (client.modelDesc->isStatic);
    const auto weights = noise ((size_t) client.modelDesc->dynamicWeightCount(), 7, 0.2f);
    std::vector<const float*> tensors;
    // Splits the flat weight buffer into one pointer per tensor, moving forward by each tensor's
    // size.
    for (size_t i = 0, at = 0; i < client.tensorSizes.size(); at += client.tensorSizes[i++])
        tensors.push_back (weights.data() + at);

    rr.backend->failNextWeightLoads.store (1);
    // Succeeds even though the backend will refuse this weight set when it loads it.
    ASSERT_TRUE (client.updateWeights (tensors.data(), (int32_t) tensors.size()));
    std::vector<float> out (32);
    float* outs[1] = { out.data() };
    const auto first = noise (32, 1), second = noise (32, 2), third = noise (32, 3);
    const float* ins[1] = { first.data() };
    client.process (ins, outs, 32);
    ASSERT_TRUE (waitForPass (*client.instance));
    EXPECT_EQ (client.instance->weightLoadFailures.load(), 1u);
    EXPECT_EQ (client.instance->weightSetsLoaded.load(), 0u);

    ins[0] = second.data();
    // The first block's pass was lost with the refused load, so its output is not delivered.
    EXPECT_FALSE (client.process (ins, outs, 32)) << "the first block ran with the old weights";
    ASSERT_TRUE (waitForPass (*client.instance));
    // The same set was loaded again with the second pass and counted this time.
    EXPECT_EQ (client.instance->weightSetsLoaded.load(), 1u);
    ins[0] = third.data();
    ASSERT_TRUE (client.process (ins, outs, 32));

    // The second block, from the state the lost first block left alone (zero), with the new weights.
    ModelDesc desc;
    FixedTensors fixed;
    ReferenceNetwork network;
    ASSERT_TRUE (parseOnnxModel (model.data(), model.size(), desc));
    ASSERT_TRUE (readFixedTensors (model.data(), model.size(), desc, fixed));
    ASSERT_TRUE (network.prepare (desc, fixed, 64));
    // The state starts at zero because the lost first block never changed it.
    std::vector<float> state ((size_t) network.stateFloatsPerStream(), 0.0f), expected (32);
    // One stream, so one pointer covers all the dynamic weights.
    const float* perStream[1] = { weights.data() };
    ReferenceChunk chunk;
    chunk.frames = 32;
    chunk.weights = perStream;
    chunk.input = second.data();
    chunk.output = expected.data();
    chunk.stateIn = state.data();
    // Both state pointers name the same buffer.
    chunk.stateOut = state.data();
    ASSERT_TRUE (network.process (chunk));
    // Compared with near and not with exact equality.
    EXPECT_TRUE (near (out, expected));
}

TEST (Runtime, teardownWithClientsStillAliveLeavesThemWithoutEngine)
{
    auto owned = std::make_unique<ReferenceBackend>();
    auto runtime = std::make_unique<GpuRuntime> (std::move (owned));
    auto client = std::make_unique<GpuEngineClient> (*runtime);
    ASSERT_TRUE (client->configure (1, smallModel().data(), smallModel().size(), 1, 64));
    std::vector<float> in = noise (16, 1), out (16);
    const float* ins[1] = { in.data() };
    float* outs[1] = { out.data() };
    client->process (ins, outs, 16);

    // Destroys the runtime while the client and its instance still exist.
    runtime.reset(); // a host that unloads badly
    // The instance reports that it is no longer attached to the runtime.
    EXPECT_FALSE (client->instance->isAttached());
    EXPECT_FALSE (client->process (ins, outs, 16));
    // After the failed call the output holds all zeros.
    EXPECT_EQ (out, std::vector<float> (16, 0.0f));
    EXPECT_EQ (client->getState(), 0);
    // Destroying the client afterwards must not reach the runtime that is already gone.
    client.reset(); // no crash, no use of the runtime
}
} // namespace
