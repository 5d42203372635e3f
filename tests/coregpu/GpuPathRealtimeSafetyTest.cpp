// The audio thread allocates nothing on the GPU path either, with the reference computation as
// the GPU: the chunk handed to the client and its result taken back, the history, priming, a miss
// filled by the CPU after a state re-sync from the GPU, the shadow that follows, a degradation, the
// re-seed of the GPU from the CPU's state at the automatic retry, and the catch-up when the path is
// left.
//
// The calls into the ONNX Runtime model wrapper (its runs and state reads and writes) are routed
// through the wrappers below (link-time wraps, see CMakeLists.txt), which pause the counter: what
// the runtime does inside them is the wrapper's own business and is checked with the wrapper.
// Everything of the engine's around them is counted.
#include "EngineGpuTestSupport.h"

#include "core/model/OrtAudioModel.h"
#include "tests/core/base/AllocationCounter.h"

#include <span>

using namespace Pellucida;
using namespace Pellucida::enginegputest;
using Weights = std::vector<std::vector<float>>;

extern "C"
{
std::span<const float> __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length);
bool __real__ZNK9Pellucida13OrtAudioModel9readStateEiPf (const OrtAudioModel* model, int32_t k, float* destination);
bool __real__ZN9Pellucida13OrtAudioModel10writeStateEiPKf (OrtAudioModel* model, int32_t k, const float* source);

std::span<const float> __wrap__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length)
{
    const test::PauseAllocationCounting insideTheWrapper;
    return __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
        model, input, weights, length);
}

bool __wrap__ZNK9Pellucida13OrtAudioModel9readStateEiPf (const OrtAudioModel* model, int32_t k, float* destination)
{
    const test::PauseAllocationCounting insideTheWrapper;
    return __real__ZNK9Pellucida13OrtAudioModel9readStateEiPf (model, k, destination);
}

bool __wrap__ZN9Pellucida13OrtAudioModel10writeStateEiPKf (OrtAudioModel* model, int32_t k, const float* source)
{
    const test::PauseAllocationCounting insideTheWrapper;
    return __real__ZN9Pellucida13OrtAudioModel10writeStateEiPKf (model, k, source);
}
}

TEST (GpuPathRealtimeSafety, TheGpuPathsChunksAllocateNothing)
{
    Rig rig (false);
    const auto input = noise (512 * 400, 11);
    juce::AudioBuffer<float> buffer (1, 512);
    size_t position = 0;
    int allocations = 0;
    auto blocks = [&] (int count, int n) {
        for (int b = 0; b < count; ++b, position += (size_t) n)
        {
            rig.pace (n);
            buffer.copyFrom (0, 0, input.data() + position, n);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, n);
            {
                const test::CountAllocations counting;
                EXPECT_TRUE (rig.e.processEngineBlock (view, rate));
                allocations += counting.count();
            }
            rig.waitForWorker();
        }
    };

    blocks (40, 256); // priming, then the GPU's output
    ASSERT_TRUE (rig.e.isGpuPathActive());
    const auto gpuChunks = rig.e.gpuChunks.load();
    EXPECT_GT (gpuChunks, 30u);

    referenceBackend->failNextRuns = 1; // one miss: re-sync, the CPU's chunk, the shadow
    blocks (30, 256);
    EXPECT_GE (rig.e.resyncCount.load(), 1u);

    referenceBackend->failAllRuns = true; // degraded after 32 misses outside the grace period
    blocks (60, 256);
    referenceBackend->failAllRuns = false;
    ASSERT_TRUE (rig.e.gpu->client->degraded);
    const auto resyncs = rig.e.resyncCount.load();
    rig.e.gpu->client->degradedAt -= 2'000'000'000; // the back-off has run out: retry and re-seed
    blocks (30, 256);
    EXPECT_FALSE (rig.e.gpu->client->degraded);
    EXPECT_GT (rig.e.resyncCount.load(), resyncs);
    EXPECT_GT (rig.e.gpuChunks.load(), gpuChunks);

    blocks (20, 512); // another block size: the path is left and the CPU model catches up
    EXPECT_FALSE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.catchUpFailures.load(), 0u);
    EXPECT_EQ (rig.e.resyncFailures.load(), 0u);

    EXPECT_EQ (allocations, 0);
}
