// The audio thread allocates nothing on the GPU path either, with the reference computation as
// the GPU: the chunk handed to the client and its result taken back, the history, priming, a miss
// filled by the CPU after a state re-sync from the GPU, the shadow that follows, a degradation, the
// re-seed of the GPU from the CPU's state at the automatic retry, and the catch-up when the path is
// left. And the block that leaves the path costs about what a block of the CPU path costs, however
// it is left, also with a network that remembers as much as the shipped ones.
//
// The calls into the ONNX Runtime model wrapper (its runs and state reads and writes) are routed
// through the wrappers below (link-time wraps, see CMakeLists.txt), which pause the counter: what
// the runtime does inside them is the wrapper's own business and is checked with the wrapper.
// Everything of the engine's around them is counted. The wrapper of the run also counts the
// samples the audio thread runs through the model inside a block.
#include "EngineGpuTestSupport.h"

#include "core/model/OrtAudioModel.h"
#include "tests/core/base/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <span>
#include <thread>

using namespace Pellucida;
using namespace Pellucida::enginegputest;
using Weights = std::vector<std::vector<float>>;

namespace
{
// Set while a block runs on the test thread: runs on that thread are counted.
std::atomic<bool> countingBlock { false };
std::thread::id blockThread;
int64_t samplesRunInBlock = 0;
} // namespace

extern "C"
{
std::span<const float> __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length);
bool __real__ZNK9Pellucida13OrtAudioModel9readStateEiPf (const OrtAudioModel* model, int32_t k, float* destination);
bool __real__ZN9Pellucida13OrtAudioModel10writeStateEiPKf (OrtAudioModel* model, int32_t k, const float* source);

std::span<const float> __wrap__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length)
{
    if (countingBlock.load() && std::this_thread::get_id() == blockThread)
        samplesRunInBlock += (int64_t) input.size();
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
    Rig rig (false, 256, true, longMemoryFolder());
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

// Each way of leaving the GPU path in real time, on a network with the shipped models' memory,
// after the GPU's output has carried the stream long enough that the CPU model's own state is
// stale: the GPU switched off, a new host block size (both with the GPU still running: the CPU
// model takes the GPU's state after the newest chunk, and the GPU's output for the chunk due
// now is what the first CPU chunk fades from), and a GPU whose state cannot be read any more
// (the network's whole memory is replayed on the engine's thread while the output passes
// unprocessed, so the processor crossfades to its dry signal and back). The block that leaves
// runs no more through the model on the audio thread than a block of the CPU path does,
// allocates nothing, and the stream is processed again within a few blocks. The time the
// leaving block takes, against the block's duration, is printed beside that of a block on the
// CPU path.
TEST (GpuPathRealtimeSafety, TheBlockThatLeavesTheGpuPathCostsAboutANormalBlock)
{
    struct Way
    {
        const char* name;
        int32_t blockAfter;
        std::function<void (Rig&)> leave;
        bool stateReadable;
    };
    const Way ways[] = {
        { "the GPU switched off", 256, [] (Rig& rig) { rig.e.setGpuEnabled (false); }, true },
        { "a new block size", 512, [] (Rig&) {}, true },
        { "the GPU's state lost", 256,
          [] (Rig& rig) {
              referenceBackend->failStateReads = true;
              rig.e.setGpuEnabled (false);
          },
          false },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        Rig rig (false, 512, true, longMemoryFolder());
        const auto input = noise (256 * 200 + 512 * 40, 17);
        size_t position = 0;
        int allocations = 0;
        std::vector<double> shares;
        std::vector<int64_t> samples;
        std::vector<bool> processed;
        juce::AudioBuffer<float> buffer (1, 512);
        auto blocks = [&] (int count, int n) {
            for (int b = 0; b < count; ++b, position += (size_t) n)
            {
                rig.pace (n);
                buffer.copyFrom (0, 0, input.data() + position, n);
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 1, n);
                blockThread = std::this_thread::get_id();
                samplesRunInBlock = 0;
                const auto start = std::chrono::steady_clock::now();
                bool ok = false;
                {
                    const test::CountAllocations counting;
                    countingBlock = true;
                    ok = rig.e.processEngineBlock (view, rate);
                    countingBlock = false;
                    allocations += counting.count();
                }
                processed.push_back (ok);
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                shares.push_back (took.count() / (n / rate));
                samples.push_back (samplesRunInBlock);
                rig.waitForWorker();
                rig.e.engineTick(); // the engine's thread: replays asked for, weights
            }
        };

        blocks (200, 256); // priming, then the GPU's output for longer than the network remembers
        ASSERT_TRUE (rig.e.isGpuPathActive());
        ASSERT_GT (rig.e.gpuChunks.load(), 150u);
        const auto failuresBefore = rig.e.catchUpFailures.load();
        way.leave (rig);
        blocks (40, way.blockAfter);
        referenceBackend->failStateReads = false;

        EXPECT_FALSE (rig.e.isGpuPathActive());
        const size_t leaving = 200;
        const int64_t cpuBlockSamples = samples.back();
        EXPECT_EQ (cpuBlockSamples, way.blockAfter) << "a block of the CPU path runs its own chunk";
        // The GPU's state after the newest chunk and its output for the chunk due now are taken as
        // they are: the leaving block runs its own chunk only (none while the replay runs).
        EXPECT_EQ (samples[leaving], way.stateReadable ? way.blockAfter : 0);
        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (rig.e.catchUpFailures.load() - failuresBefore, way.stateReadable ? 0u : 1u);
        // Processed throughout when the GPU's state could be taken; else a few blocks pass
        // unprocessed (the leaving block's own chunk comes out in the next one) until the replay
        // has caught up.
        const size_t processedFrom = leaving + (way.stateReadable ? 0 : 5);
        EXPECT_TRUE (std::all_of (processed.begin() + (long) processedFrom, processed.end(), [] (bool p) { return p; }));
        if (! way.stateReadable)
        {
            EXPECT_FALSE (processed[leaving + 1]) << "the chunk that left passed unprocessed";
        }

        std::vector<double> cpuShares (shares.begin() + (long) leaving + 10, shares.end());
        std::nth_element (cpuShares.begin(), cpuShares.begin() + (long) cpuShares.size() / 2, cpuShares.end());
        std::printf ("[ leaving  ] %s: the leaving block took %.1f %% of its duration (%lld samples through the model), "
                     "a CPU-path block %.1f %% (median)\n",
                     way.name, 100.0 * shares[leaving], (long long) samples[leaving], 100.0 * cpuShares[cpuShares.size() / 2]);
    }
}
