// Chunk processing through the GPU path, with the reference computation as the GPU: priming,
// latency, a miss filled by the CPU, degradation, the user's switch and offline rendering.
#include "tests/support/JuceTestEnvironment.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/PellucidaCompressor.h"
#include "core/PellucidaProcessor.h"
#include "gpu/reference/ReferenceBackend.h"
#include "gpu/runtime/EngineLog.h"
#include "gpu/runtime/GpuInstance.h"
#include "gpu/runtime/GpuRuntime.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

namespace juce
{
// The framework's own message pump (the modal run loop is switched off in plug-in builds).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
/** Runs the message loop for a while: long enough for the processor's latency timer. */
void pumpMessages()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}
} // namespace

using namespace Pellucida;

namespace
{
gpu::ReferenceBackend* referenceBackend = nullptr;

class GpuEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
        if (const char* log = getenv ("PELLUCIDA_GPU_TEST_LOG"))
            gpu::setLogPath (log);
        auto backend = std::make_unique<gpu::ReferenceBackend>();
        referenceBackend = backend.get();
        gpu::GpuRuntime::useBackendForTests (std::move (backend));
    }
};

[[maybe_unused]] const auto* gpuEnvironment = testing::AddGlobalTestEnvironment (new GpuEnvironment());

/** The resource files of one generated pair with run-time weights and a block multiple of 256. */
const std::string& resourceFolder()
{
    static const std::string folder = [] {
        const auto path = std::filesystem::path (testing::TempDir()) / ("engine_gpu_" + std::to_string (::getpid()));
        std::string error;
        EXPECT_TRUE (modelgen::writeResourceSet (path.string(), modelgen::makeRandomPair (modelgen::ModelOptions {}, 5), error))
            << error;
        return path.string();
    }();
    return folder;
}

std::vector<float> noise (size_t count, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    std::vector<float> v (count);
    for (auto& x : v)
        x = d (random);
    return v;
}

constexpr double rate = 48000.0;

/** An engine with the generated models, prepared for mono blocks of `block` samples; the tick is
    not running, the test drives it. */
struct Rig
{
    explicit Rig (bool offline, int32_t block = 256, bool gpuOn = true)
    {
        e.resourceOverrideFolder = resourceFolder();
        e.buildResourcePaths ("");
        e.allocateEngineBuffers();
        e.hyperInput.assign (2, 0.0f);
        e.pipelineDepth = 2;
        e.setGpuEnabled (gpuOn);
        e.setOfflineMode (offline);
        EXPECT_TRUE (e.loadModels ((int32_t) rate));
        e.reloadModelsPending = false;
        e.prepareEngine (rate, block, 2);
    }

    gpu::GpuInstance* instance() const { return e.gpu != nullptr ? e.gpu->client->instance : nullptr; }

    /** One mono block, then waits until the worker has run its chunk; in real time the blocks
        come at the pace of the sample rate. */
    void block (const float* in, int32_t n, std::vector<float>& out, bool waitForWorker = true)
    {
        if (! e.offlineMode.load())
        {
            if (nextBlock.time_since_epoch().count() == 0)
                nextBlock = std::chrono::steady_clock::now();
            std::this_thread::sleep_until (nextBlock);
            nextBlock += std::chrono::nanoseconds ((int64_t) (n * 1.0e9 / rate));
        }
        juce::AudioBuffer<float> buffer (1, n);
        buffer.copyFrom (0, 0, in, n);
        EXPECT_TRUE (e.processEngineBlock (buffer, rate));
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        if (waitForWorker && instance() != nullptr)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
            while (instance()->stateWord.load() != 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    }

    std::vector<float> run (const std::vector<float>& input, int32_t n)
    {
        std::vector<float> out;
        for (size_t at = 0; at + (size_t) n <= input.size(); at += (size_t) n)
            block (input.data() + at, n, out);
        return out;
    }

    PellucidaCompressor e;
    std::chrono::steady_clock::time_point nextBlock {};
};

double maxDifference (const std::vector<float>& delayed, const std::vector<float>& reference, size_t delay, size_t from)
{
    double worst = 0.0;
    size_t at = 0;
    for (size_t t = from; t + delay < delayed.size() && t < reference.size(); ++t)
        if (std::abs ((double) delayed[t + delay] - (double) reference[t]) > worst)
        {
            worst = std::abs ((double) delayed[t + delay] - (double) reference[t]);
            at = t;
        }
    if (getenv ("DEBUG_DIFF"))
    {
        std::printf ("worst %g at %zu (chunk %zu)\n", worst, at, at / 256);
        for (size_t c = from / 256; c * 256 + 256 + delay <= delayed.size(); ++c)
        {
            double w = 0;
            for (size_t t = c * 256; t < c * 256 + 256; ++t)
                w = std::max (w, std::abs ((double) delayed[t + delay] - (double) reference[t]));
            std::printf ("%zu:%.2g ", c, w);
        }
        std::printf ("\n");
    }
    return worst;
}

TEST (EngineGpuPath, aBackendThatDeliversEveryChunkCarriesAllOutputAfterPriming)
{
    const auto input = noise (256 * 60, 1);
    Rig cpuOnly (false, 256, false);
    const auto expected = cpuOnly.run (input, 256);
    EXPECT_EQ (cpuOnly.e.getCurrentLatency(), 256);
    EXPECT_EQ (cpuOnly.e.getEngineState(), EngineState::gpuOff);

    Rig rig (false);
    EXPECT_EQ (rig.e.getCurrentLatency(), 256 * 2 + 256);
    const auto got = rig.run (input, 256);
    EXPECT_TRUE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256 * 2 + 256);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuActive);
    // Two chunks of countdown and two deliveries prime the pipeline; every later chunk is GPU output.
    EXPECT_EQ (rig.e.gpuChunks.load(), 60u - 3u);
    // The same audio as the CPU path, two chunks later (once the CPU model's warm-up state,
    // which the GPU does not share, has left the network's memory).
    EXPECT_LE (maxDifference (got, expected, 512, 256 * 8), 1e-4);
}

TEST (EngineGpuPath, aMissedChunkComesFromTheCpuAndTheOutputStaysTheCpuPathsOutput)
{
    const auto input = noise (256 * 80, 2);
    Rig cpuOnly (true, 256, false);
    const auto expected = cpuOnly.run (input, 256);

    Rig rig (true);
    std::vector<float> got;
    for (int b = 0; b < 80; ++b)
    {
        if (b == 40)
            referenceBackend->failNextRuns = 1;
        rig.block (input.data() + b * 256, 256, got);
    }
    EXPECT_EQ (referenceBackend->failNextRuns.load(), 0);
    EXPECT_TRUE (rig.e.gpu->client->instance->synchronous.load());
    EXPECT_GE (rig.e.resyncCount.load(), 1u);
    EXPECT_EQ (rig.e.resyncFailures.load(), 0u);
    // Offline rendering waits for every chunk and gives the CPU path's samples.
    EXPECT_LE (maxDifference (got, expected, 512, 256 * 20), 1e-4);
    EXPECT_GT (rig.e.gpuChunks.load(), 50u);
}

TEST (EngineGpuPath, aDegradedClientGivesCpuOutputWithUnchangedLatency)
{
    const auto input = noise (256 * 120, 3);
    Rig cpuOnly (false, 256, false);
    const auto expected = cpuOnly.run (input, 256);

    Rig rig (false);
    referenceBackend->failAllRuns = true;
    std::vector<float> got;
    for (int b = 0; b < 120; ++b)
        rig.block (input.data() + b * 256, 256, got);
    referenceBackend->failAllRuns = false;
    EXPECT_TRUE (rig.e.gpu->client->degraded);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuFallback);
    EXPECT_EQ (rig.e.getCurrentLatency(), 256 * 2 + 256);
    // No block of zeros: after the first misses the CPU runs every aligned chunk.
    EXPECT_LE (maxDifference (got, expected, 512, 256 * 100), 1e-4);
}

TEST (EngineGpuPath, switchingTheGpuOffAndOnResetsTheClientAndReportsOffMeanwhile)
{
    const auto input = noise (256 * 40, 4);
    Rig rig (false);
    std::vector<float> got;
    for (int b = 0; b < 10; ++b)
        rig.block (input.data() + b * 256, 256, got);
    ASSERT_TRUE (rig.e.isGpuPathActive());

    rig.e.setGpuEnabled (false);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuOff);
    for (int b = 10; b < 20; ++b)
        rig.block (input.data() + b * 256, 256, got);
    EXPECT_FALSE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuOff);

    rig.e.gpu->client->backoffMs = 8000.0;
    rig.e.setGpuEnabled (true);
    rig.block (input.data() + 20 * 256, 256, got);
    // resetAll: the back-off restarts, the pipeline starts over and is primed again.
    EXPECT_EQ (rig.e.gpu->client->backoffMs, 1000.0);
    EXPECT_TRUE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 768);
    EXPECT_GE (rig.e.gpu->client->getFirstValidBlock(), 11u);
    for (int b = 21; b < 40; ++b)
        rig.block (input.data() + b * 256, 256, got);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuActive);
}

TEST (EngineGpuPath, aStereoInputWithDualMonoAndAOneStreamClientTakesTheCpuPath)
{
    Rig rig (false);
    const auto left = noise (256, 5), right = noise (256, 6);
    auto stereoBlock = [&] {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.copyFrom (0, 0, left.data(), 256);
        buffer.copyFrom (1, 0, right.data(), 256);
        return rig.e.processEngineBlock (buffer, rate);
    };
    EXPECT_FALSE (stereoBlock()); // asks the tick for the two-stream model
    rig.e.engineTick();
    ASSERT_FALSE (rig.e.channelSwitchPending.load());
    // A client of one stream, while the input is two streams.
    rig.e.configureGpu (1);
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE (stereoBlock());
    ASSERT_NE (rig.e.gpu, nullptr);
    EXPECT_EQ (rig.e.gpu->client->streams, 1);
    EXPECT_FALSE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256);

    // With a client of two streams the same input takes the GPU path.
    rig.e.configureGpu (2);
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE (stereoBlock());
    EXPECT_TRUE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 768);
}

TEST (EngineGpuPath, theHostIsToldOfTheLatencyWhenThePathSwitches)
{
    PellucidaProcessor processor;
    processor.engine.resourceOverrideFolder = resourceFolder();
    processor.engine.buildResourcePaths ("");
    processor.engine.reloadModelsPending = true;
    // The tick loads the models.
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! processor.engine.audioModelPresent.load() && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (processor.engine.audioModelPresent.load());

    processor.setPlayConfigDetails (1, 1, rate, 256);
    processor.prepareToPlay (rate, 256);
    EXPECT_EQ (processor.getLatencySamples(), 768);

    juce::MidiBuffer midi;
    auto input = noise (256, 6);
    auto pump = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (1, 256);
            buffer.copyFrom (0, 0, input.data(), 256);
            processor.processBlock (buffer, midi);
        }
        // The message thread picks the new latency up.
        pumpMessages();
    };
    pump (4);
    EXPECT_EQ (processor.getLatencySamples(), 768);

    processor.engine.setGpuEnabled (false);
    pump (2);
    EXPECT_EQ (processor.getLatencySamples(), 256);

    processor.engine.setGpuEnabled (true);
    pump (2);
    EXPECT_EQ (processor.getLatencySamples(), 768);
    processor.releaseResources();
}
} // namespace
