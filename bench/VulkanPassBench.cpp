// Time per pass of the Vulkan backend against the number of instances batched into the pass.
//
//   pellucida-vulkan-bench [frames] [passes]
//
// First table: the backend alone, every pass carrying all instances. Second table: the GPU
// worker with 1, 4, 16 and 32 processors handing 256-sample chunks at the pace of 48 kHz for two
// seconds each (pipeline depth 2): the mean time of one pass, the instances a pass carried, and
// the chunks whose result came back too late (the processor fills those in on the CPU).
//
// Uses the first Vulkan device the backend accepts. On a machine without a GPU that is Mesa's
// CPU device (lavapipe), admitted through the test seam: the figures are then CPU figures.
#include "WholeNumber.h"

#include "gpu/model/OnnxReader.h"
#include "gpu/runtime/BackendFactories.h"
#include "gpu/runtime/GpuEngineClient.h"
#include "gpu/runtime/GpuRuntime.h"
#include "gpu/vulkan/testing/InstallVulkanTestSeam.h"
#include "tools/common/StandardOutput.h"
#include "tools/modelgen/ModelGenerator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace Pellucida;
using namespace Pellucida::gpu;

namespace
{
// The test seam exists only while the backend is being created, which is how a CPU device such as
// lavapipe gets admitted. main treats a null result as failure and prints error.
std::unique_ptr<Backend> makeBackend (std::string& error)
{
    testing::ScopedVulkanTestSeam seam;
    return createVulkanBackend (error, false);
}

/** The Vulkan backend, timing the worker's passes. */
class TimedBackend final : public Backend
{
public:
    explicit TimedBackend (std::unique_ptr<Backend> real) : inner (std::move (real)) {}

    // These are written in runBatch and read by workerSession on another thread, so they are
    // atomic. passNs sums the nanoseconds spent inside the wrapped runBatch, and entries sums the
    // instances carried.
    std::atomic<int64_t> passes { 0 };
    std::atomic<int64_t> passNs { 0 };
    std::atomic<int64_t> entries { 0 };

    // Every call except runBatch passes straight through to the wrapped backend, so only batched
    // passes are counted. Plain run calls are not timed.
    std::string name() const override { return inner->name(); }
    int32_t loadModel (const ModelDesc& d, const uint8_t* b, size_t s) override { return inner->loadModel (d, b, s); }
    void unloadModel (int32_t slot) override { inner->unloadModel (slot); }
    int32_t createInstance (int32_t slot, int32_t streams) override { return inner->createInstance (slot, streams); }
    void destroyInstance (int32_t id) override { inner->destroyInstance (id); }
    void resetState (int32_t id) override { inner->resetState (id); }
    bool readState (int32_t id, float* dst, int32_t age, int32_t t, double* e) override { return inner->readState (id, dst, age, t, e); }
    bool poll (int32_t t) override { return inner->poll (t); }
    int32_t maxInFlight() const override { return inner->maxInFlight(); }
    bool uploadState (int32_t id, const float* s) override { return inner->uploadState (id, s); }
    void prepareInstance (int32_t id, int32_t maxBlock) override { inner->prepareInstance (id, maxBlock); }
    bool updateWeights (int32_t id, const float* w, size_t c) override { return inner->updateWeights (id, w, c); }
    bool run (const BatchEntry* e, int32_t count, int32_t length) override { return inner->run (e, count, length); }
    // Times the inner call only and counts it as one pass. The entry counts of all groups are
    // added up, so a pass with groups of 3 and 5 instances adds 8, and entries / passes gives the
    // instances per pass.
    void runBatch (BatchGroup* groups, int32_t count) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        inner->runBatch (groups, count);
        passNs += std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - t0).count();
        passes += 1;
        for (int32_t g = 0; g < count; ++g)
            entries += groups[g].count;
    }
    float* allocHost (size_t count) override { return inner->allocHost (count); }
    void freeHost (float* m) override { inner->freeHost (m); }
    std::string deviceName() const override { return inner->deviceName(); }

private:
    std::unique_ptr<Backend> inner;
};

/** N processors' clients at the pace of 48 kHz on one runtime with the Vulkan backend. */
void workerSession (const std::vector<uint8_t>& bytes, int instances)
{
    // Each thread sends 2 × 48000 / 256 = 375 chunks, one every 256 / 48000 s ≈ 5.333 ms.
    constexpr double rate = 48000.0, seconds = 2.0;
    constexpr int32_t chunk = 256;
    std::string error;
    // The runtime takes ownership of the timed backend, so a raw pointer is kept for reading the
    // counters. It stays valid while runtime lives, which is until this function returns.
    auto owned = std::make_unique<TimedBackend> (makeBackend (error));
    auto* backend = owned.get();
    GpuRuntime runtime (std::move (owned));
    std::atomic<int64_t> late { 0 }, blocks { 0 };
    std::vector<std::thread> audio;
    // Starting 200 ms in the future gives every thread time to be created and configure its client
    // before the first chunk is due.
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
    for (int i = 0; i < instances; ++i)
        audio.emplace_back ([&, i] {
            // Each thread has its own client on the shared runtime. If configure fails, that
            // thread returns at once and adds nothing to blocks or late.
            GpuEngineClient client (runtime);
            client.setSampleRate (rate);
            client.setPipelineDepth (2);
            if (! client.configure (1, bytes.data(), bytes.size(), 1, 4096))
                return;
            // Seeding with the index gives each processor different but repeatable noise. The
            // input is filled once and reused for every chunk.
            std::mt19937 random ((uint32_t) i);
            std::uniform_real_distribution<float> d (-0.5f, 0.5f);
            std::vector<float> in (chunk), out (chunk);
            for (auto& x : in)
                x = d (random);
            const float* ins[1] = { in.data() };
            float* outs[1] = { out.data() };
            const auto period = std::chrono::nanoseconds ((int64_t) (chunk * 1.0e9 / rate));
            // Staggers the threads across one period. With 4 processors the first chunks are due
            // at 0, 1.333, 2.667 and 4.0 ms after start.
            auto next = start + period * i / instances;
            const int count = (int) (seconds * rate / chunk);
            for (int b = 0; b < count; ++b)
            {
                // Sleeping until an absolute deadline and advancing it by one period keeps a slow
                // chunk from shifting all later ones.
                std::this_thread::sleep_until (next);
                const bool ok = client.process (ins, outs, chunk);
                // The first two chunks, matching the pipeline depth of 2, are left out. Every
                // later chunk counts, and a false result counts as late.
                if (b >= 2)
                {
                    blocks += 1;
                    late += ok ? 0 : 1;
                }
                next += period;
            }
        });
    for (auto& thread : audio)
        thread.join();
    // Clamping to 1 avoids a division by zero when no pass ran. The passes column still prints the
    // true count.
    const auto passes = std::max<int64_t> (1, backend->passes.load());
    std::printf ("%10d %10lld %14.3f %16.2f %12lld / %lld\n", instances, (long long) backend->passes.load(),
                 (double) backend->passNs.load() / (double) passes / 1.0e6, (double) backend->entries.load() / (double) passes,
                 (long long) late.load(), (long long) blocks.load());
}
} // namespace

int main (int argc, char** argv)
{
    const char* const usage = "usage: pellucida-vulkan-bench [frames (512 by default, a multiple of 256 up to 65536)] "
                              "[passes (40 by default, 1 to 100000)]\n";
    // Help is checked before any number is parsed, so -h or --help anywhere wins even when other
    // arguments are invalid.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage, stdout);
            std::fputs ("Prints the Vulkan backend's time per pass against the number of instances in the pass, alone and\n"
                        "through the GPU worker. Without a GPU it runs on Mesa's CPU Vulkan device: the figures are then\n"
                        "CPU figures.\n",
                        stdout);
            // The exit status reflects whether writing to standard output succeeded.
            return Pellucida::tools::standardOutputWritten ("pellucida-vulkan-bench") ? 0 : 1;
        }
    long frameCount = 512, passCount = 40;
    // Rejects more than two arguments, non-digit text, frames outside 256..65536 or not a multiple
    // of 256, and passes outside 1..100000. Exit status 2 marks usage errors, while 1 marks
    // runtime failures.
    if (argc > 3 || (argc > 1 && ! bench::parseWholeNumber (argv[1], frameCount))
        || (argc > 2 && ! bench::parseWholeNumber (argv[2], passCount)) || frameCount < 256 || frameCount > 65536
        || frameCount % 256 != 0 || passCount < 1 || passCount > 100000)
    {
        std::fputs (usage, stderr);
        return 2;
    }
    const auto frames = (int32_t) frameCount;
    const auto passes = (int) passCount;

    std::string error;
    auto backend = makeBackend (error);
    if (backend == nullptr)
    {
        std::fprintf (stderr, "no Vulkan backend: %s\n", error.c_str());
        return 1;
    }
    std::printf ("device: %s\n", backend->deviceName().c_str());

    // The shipped model's shape: J = 4, factors 4, 4, 4, 4, run-time weights.
    const auto bytes = modelgen::makeRandomPair (modelgen::ModelOptions {}, 1).effectModel;
    ModelDesc desc;
    if (! parseOnnxModel (bytes.data(), bytes.size(), desc, &error))
    {
        std::fprintf (stderr, "model: %s\n", error.c_str());
        return 1;
    }
    const auto slot = backend->loadModel (desc, bytes.data(), bytes.size());
    // The frame count must also be a multiple of the model's block multiple. For example, 512
    // passes only if blockMultiple divides it.
    if (slot < 0 || frames % desc.blockMultiple() != 0)
    {
        std::fprintf (stderr, "model not loaded or frames not a multiple of %lld\n", (long long) desc.blockMultiple());
        return 1;
    }

    std::mt19937 random (7);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    // One random weight set in ±0.3 is uploaded to every instance.
    std::vector<float> weights ((size_t) desc.dynamicWeightCount());
    for (auto& w : weights)
        w = d (random);

    std::printf ("frames per block: %d, passes per figure: %d, stereo instances (2 streams each)\n", frames, passes);
    std::printf ("%10s %10s %14s %14s %16s\n", "instances", "streams", "median ms", "mean ms", "ms per instance");
    for (const int32_t count : { 1, 2, 4, 8, 16, 32 })
    {
        std::vector<int32_t> ids;
        // Each instance owns four channels: inputs at 4i and 4i+1, outputs at 4i+2 and 4i+3. For
        // instance 1 that is inputs 4 and 5 and outputs 6 and 7.
        std::vector<std::vector<float>> audio ((size_t) count * 4, std::vector<float> ((size_t) frames));
        for (auto& channel : audio)
            for (auto& x : channel)
                x = d (random);
        std::vector<const float*> ins;
        std::vector<float*> outs;
        for (int32_t i = 0; i < count; ++i)
        {
            ids.push_back (backend->createInstance (slot, 2));
            backend->updateWeights (ids.back(), weights.data(), weights.size());
            for (int c = 0; c < 2; ++c)
            {
                ins.push_back (audio[(size_t) (4 * i + c)].data());
                outs.push_back (audio[(size_t) (4 * i + 2 + c)].data());
            }
        }
        // Entries are built only after ins and outs are complete, so the pointers ins.data() + 2i
        // and outs.data() + 2i no longer move. Each entry points at its instance's pair of stream
        // pointers.
        std::vector<BatchEntry> entries;
        for (int32_t i = 0; i < count; ++i)
            entries.push_back ({ ids[(size_t) i], ins.data() + 2 * i, outs.data() + 2 * i });

        std::vector<double> times;
        bool ok = true;
        // The first three passes are warm-up and are discarded. The loop stops at the first failed
        // pass.
        for (int p = 0; p < passes + 3 && ok; ++p)
        {
            const auto start = std::chrono::steady_clock::now();
            ok = backend->run (entries.data(), count, frames);
            const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            if (p >= 3)
                times.push_back (ms);
        }
        if (! ok)
        {
            std::fprintf (stderr, "pass failed with %d instances\n", count);
            return 1;
        }
        std::sort (times.begin(), times.end());
        double mean = 0.0;
        for (const auto t : times)
            mean += t / (double) times.size();
        // With an even count this takes the upper middle value. For 40 passes it is index 20.
        const double median = times[times.size() / 2];
        std::printf ("%10d %10d %14.3f %14.3f %16.3f\n", count, 2 * count, median, mean, median / count);
        for (const auto id : ids)
            backend->destroyInstance (id);
    }
    // This is the real-time budget for comparison. For example, 512 frames give 10.667 ms.
    std::printf ("block duration at 48 kHz: %.3f ms\n", frames * 1000.0 / 48000.0);
    backend->unloadModel (slot);
    // Releases this backend before the worker sessions each create their own.
    backend.reset();

    // The same model with its weights stored, as the worker benchmark of the reference backend.
    modelgen::ModelOptions stored;
    // Unlike the first table, this model stores its weights, so the worker's clients upload none.
    stored.staticWeights = true;
    const auto storedBytes = modelgen::makeRandomPair (stored, 3).effectModel;
    std::printf ("\nthrough the GPU worker: mono processors, 256-sample chunks at 48 kHz (5.333 ms) for 2 s\n");
    std::printf ("%10s %10s %14s %16s %20s\n", "processors", "passes", "mean pass ms", "instances/pass", "late chunks");
    for (const int instances : { 1, 4, 16, 32 })
        workerSession (storedBytes, instances);
    return 0;
}
