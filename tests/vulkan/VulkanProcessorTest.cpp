// The whole GPU path through the plug-in's processor, on the real Vulkan backend running on
// Mesa's CPU Vulkan device: several processors in one process share the worker's passes, their
// output equals the CPU path's, they report the GPU path's latency, and a pass that comes too
// late is filled in by the CPU without a gap.
#include "core/model/OnnxRuntimeLibrary.h"
#include "core/processor/PellucidaProcessor.h"
#include "gpu/runtime/BackendFactories.h"
#include "gpu/runtime/GpuRuntime.h"
#include "gpu/vulkan/testing/InstallVulkanTestSeam.h"
#include "tools/modelgen/ModelGenerator.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Pellucida;
using namespace Pellucida::gpu;
using Pellucida::test::pumpMessagesUntil;

namespace
{
/** The Vulkan backend with a knob that makes chosen passes late. */
class LateningBackend final : public Backend
{
public:
    explicit LateningBackend (std::unique_ptr<Backend> real) : inner (std::move (real)) {}

    /** The next this many passes take `lateMs` longer. */
    std::atomic<int32_t> latePasses { 0 };
    std::atomic<int32_t> lateMs { 0 };
    std::atomic<int32_t> passes { 0 };
    std::atomic<int32_t> largestBatch { 0 };

    std::string name() const override { return inner->name(); }
    int32_t loadModel (const ModelDesc& d, const uint8_t* b, size_t s) override { return inner->loadModel (d, b, s); }
    void unloadModel (int32_t slot) override { inner->unloadModel (slot); }
    int32_t createInstance (int32_t slot, int32_t streams) override { return inner->createInstance (slot, streams); }
    void destroyInstance (int32_t id) override { inner->destroyInstance (id); }
    void resetState (int32_t id) override { inner->resetState (id); }
    bool readState (int32_t id, float* dst, int32_t age, int32_t timeoutMs, double* us) override
    {
        return inner->readState (id, dst, age, timeoutMs, us);
    }
    bool poll (int32_t timeoutMs) override { return inner->poll (timeoutMs); }
    int32_t maxInFlight() const override { return inner->maxInFlight(); }
    bool uploadState (int32_t id, const float* state) override { return inner->uploadState (id, state); }
    void prepareInstance (int32_t id, int32_t maxBlock) override { inner->prepareInstance (id, maxBlock); }
    bool updateWeights (int32_t id, const float* w, size_t n) override { return inner->updateWeights (id, w, n); }
    bool run (const BatchEntry* entries, int32_t count, int32_t length) override
    {
        if (latePasses.load() > 0)
        {
            latePasses.fetch_sub (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (lateMs.load()));
        }
        passes.fetch_add (1);
        if (count > largestBatch.load())
            largestBatch.store (count);
        return inner->run (entries, count, length);
    }
    float* allocHost (size_t n) override { return inner->allocHost (n); }
    void freeHost (float* memory) override { inner->freeHost (memory); }
    std::string deviceName() const override { return inner->deviceName(); }

private:
    std::unique_ptr<Backend> inner;
};

/** Runs the message loop (the host's message thread: the processors' latency timer) until `end`. */
template <typename Predicate>
bool waitUntil (Predicate done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** A stereo processor in real-time operation that reads its models from `folder`. */
std::unique_ptr<PellucidaProcessor> makeProcessor (const std::string& folder, int32_t block, bool gpu)
{
    auto p = std::make_unique<PellucidaProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->setBusesLayout (layout));
    // The first tick ran at construction, without model files; point the engine at ours.
    p->engine.periodicRunner.stop();
    p->engine.resourceOverrideFolder = folder;
    p->engine.buildResourcePaths (p->engine.moduleDirectory);
    p->engine.reloadModelsPending = true;
    p->engine.setGpuEnabled (gpu);
    p->setNonRealtime (false);
    p->setRateAndBufferSizeDetails (48000.0, block);
    p->prepareToPlay (48000.0, block);
    auto* raw = p.get();
    p->engine.periodicRunner.start ([raw] { raw->engine.engineTick(); });
    return p;
}
} // namespace

TEST (VulkanProcessor, SeveralProcessorsOnTheGpuPathMatchTheCpuPath)
{
    ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();

    std::string error;
    std::unique_ptr<Backend> vulkan;
    {
        gpu::testing::ScopedVulkanTestSeam seam;
        vulkan = createVulkanBackend (error, false);
    }
    ASSERT_NE (vulkan, nullptr) << error;
    auto latening = std::make_unique<LateningBackend> (std::move (vulkan));
    auto* backend = latening.get();
    GpuRuntime::useBackendForTests (std::move (latening));
    ASSERT_EQ (GpuRuntime::get().backend.get(), backend);

    namespace fs = std::filesystem;
    const auto folder = (fs::temp_directory_path() / ("pellucida-vulkan-" + std::to_string (::getpid()))).string();
    modelgen::ModelOptions options;
    options.baseChannels = 2;
    ASSERT_TRUE (modelgen::writeResourceSet (folder, modelgen::makeRandomPair (options, 5), error)) << error;

    constexpr int32_t block = 256;
    constexpr int processors = 3;
    std::vector<std::unique_ptr<PellucidaProcessor>> onGpu, onCpu;
    for (int i = 0; i < processors; ++i)
    {
        onGpu.push_back (makeProcessor (folder, block, true));
        onCpu.push_back (makeProcessor (folder, block, false));
    }
    for (auto* list : { &onGpu, &onCpu })
        for (auto& p : *list)
            ASSERT_TRUE (waitUntil ([&] { return ! p->engine.isLoading(); }, std::chrono::seconds (20)));

    // Blocks paced so that the CPU device finishes a pass well within a block period.
    const auto period = std::chrono::milliseconds (250);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<std::array<std::vector<float>, 2>> gpuOut (processors), cpuOut (processors);
    auto next = std::chrono::steady_clock::now();
    int blocks = 0;
    auto runBlock = [&]
    {
        for (int i = 0; i < processors; ++i)
        {
            juce::AudioBuffer<float> a (2, block), b (2, block);
            for (int c = 0; c < 2; ++c)
                for (int t = 0; t < block; ++t)
                    a.setSample (c, t, noise (random));
            b.makeCopyOf (a);
            juce::MidiBuffer midi;
            onGpu[(size_t) i]->processBlock (a, midi);
            onCpu[(size_t) i]->processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
            {
                auto& g = gpuOut[(size_t) i][(size_t) c];
                auto& cpu = cpuOut[(size_t) i][(size_t) c];
                g.insert (g.end(), a.getReadPointer (c), a.getReadPointer (c) + block);
                cpu.insert (cpu.end(), b.getReadPointer (c), b.getReadPointer (c) + block);
            }
        }
        ++blocks;
        next += period;
        pumpMessagesUntil (next);
    };
    auto gpuChunks = [&]
    {
        uint64_t chunks = 0;
        for (auto& p : onGpu)
            chunks += p->engine.gpuChunks.load();
        return chunks;
    };

    // Until every processor's GPU client is installed and its pipeline primed, then while the
    // switch of path and latency crossfades out.
    const auto gpuRunning = [&] {
        for (auto& p : onGpu)
            if (! p->engine.isGpuPathActive() || p->engine.gpuChunks.load() < 4)
                return false;
        return true;
    };
    while (! gpuRunning() && blocks < 200)
        runBlock();
    ASSERT_TRUE (gpuRunning()) << "after " << blocks << " blocks";
    for (int b = 0; b < 12; ++b)
        runBlock();
    for (auto& p : onGpu)
        EXPECT_EQ (p->getLatencySamples(), block * 2 + 256);
    for (auto& p : onCpu)
        EXPECT_EQ (p->getLatencySamples(), 256);

    // Steady blocks, one pass far too late, then steady blocks again.
    constexpr int steady = 8, recovery = 10;
    const int first = blocks;
    const int passesBefore = backend->passes.load();
    const auto chunksBefore = gpuChunks();
    for (int b = 0; b < steady; ++b)
        runBlock();
    const auto chunksBeforeLate = gpuChunks();
    backend->lateMs = 600;
    backend->latePasses = 1;
    for (int b = 0; b < recovery; ++b)
        runBlock();
    const auto chunksAroundLate = gpuChunks() - chunksBeforeLate;
    for (int b = 0; b < steady; ++b)
        runBlock();
    const int chunks = (2 * steady + recovery) * processors;
    const int passes = backend->passes.load() - passesBefore;

    // The GPU path's output is the CPU path's, 2 x block later. Around the late pass the CPU
    // fills in: no gap (a silent block) and no click (a step away from the CPU path's signal,
    // whose samples here are up to 0.5). The chunks right after the GPU resumes may differ a
    // little while the models' states come together again.
    const size_t shift = 2 * block;
    double steadyDifference = 0.0, lateDifference = 0.0, quietest = 1.0;
    for (int i = 0; i < processors; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto& g = gpuOut[(size_t) i][(size_t) c];
            const auto& cpu = cpuOut[(size_t) i][(size_t) c];
            for (int b = first; b < blocks; ++b)
            {
                const bool late = b >= first + steady && b < first + steady + recovery;
                double loudest = 0.0;
                for (size_t t = (size_t) b * block; t < (size_t) (b + 1) * block; ++t)
                {
                    auto& difference = late ? lateDifference : steadyDifference;
                    difference = std::max (difference, (double) std::abs (g[t] - cpu[t - shift]));
                    loudest = std::max (loudest, (double) std::abs (g[t]));
                }
                quietest = std::min (quietest, loudest);
            }
        }
    EXPECT_LT (steadyDifference, 1e-4);
    EXPECT_LT (lateDifference, 0.1);
    EXPECT_GT (quietest, 0.1);
    EXPECT_GT (backend->largestBatch.load(), 1) << "the processors' chunks shared a pass";
    EXPECT_LT (passes, chunks);
    EXPECT_LT (chunksAroundLate, (uint64_t) (recovery * processors)) << "the late pass left chunks to the CPU";
    EXPECT_GE (chunksBeforeLate - chunksBefore, (uint64_t) ((steady - 1) * processors)) << "steady chunks came from the GPU";
    std::cout << "[ vulkan   ] " << chunks << " chunks in " << passes << " passes (largest batch " << backend->largestBatch.load()
              << "), " << recovery * processors - (int) chunksAroundLate << " filled in by the CPU around the late pass; "
              << "largest difference " << steadyDifference << " steady, " << lateDifference << " around the late pass\n";

    onGpu.clear();
    onCpu.clear();
    fs::remove_all (folder);
}
