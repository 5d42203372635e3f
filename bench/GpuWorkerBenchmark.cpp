// The GPU worker's batching, with the reference computation standing in for a device:
//
//   GpuWorker/<instances>/<launch_us>  that many processors, each on an audio thread of its own,
//                        hand 256-sample chunks to one runtime at the pace of 48 kHz for two
//                        seconds (pipeline depth 2). <launch_us> is a fixed cost added to every
//                        backend pass, like a device's launch and transfer cost, which batching
//                        shares out. The reported time is the mean duration of one pass (the
//                        backend's runBatch); "instances_per_pass" is how many processors a pass
//                        carried; "us_per_chunk" is pass time per 256-sample chunk computed;
//                        "vs_single_per_chunk" compares that with one processor alone (below 1:
//                        batching pays);
//                        "late_blocks" counts chunks whose result was not back in time (the
//                        processor fills them on the CPU).
//
// Run: build/bench/pellucida-gpu-worker-bench
#include "BenchmarkMain.h"
#include "gpu/reference/ReferenceBackend.h"
#include "gpu/runtime/GpuEngineClient.h"
#include "gpu/runtime/GpuInstance.h"
#include "gpu/runtime/GpuRuntime.h"
#include "tools/modelgen/ModelGenerator.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace Pellucida;

namespace
{
constexpr double rate = 48000.0;
constexpr int32_t chunk = 256;
constexpr double seconds = 2.0;

/** The reference backend, timing every pass. */
class TimedBackend final : public gpu::Backend
{
public:
    explicit TimedBackend (int32_t launchUs) { inner.passDelayUs = launchUs; }

    std::atomic<int64_t> passes { 0 };
    std::atomic<int64_t> passNs { 0 };
    std::atomic<int64_t> entries { 0 };
    /** Chunks of 256 samples computed (a late instance brings several gathered in one buffer). */
    std::atomic<int64_t> chunks { 0 };

    std::string name() const override { return inner.name(); }
    int32_t loadModel (const gpu::ModelDesc& d, const uint8_t* b, size_t s) override { return inner.loadModel (d, b, s); }
    void unloadModel (int32_t slot) override { inner.unloadModel (slot); }
    int32_t createInstance (int32_t slot, int32_t streams) override { return inner.createInstance (slot, streams); }
    void destroyInstance (int32_t id) override { inner.destroyInstance (id); }
    void resetState (int32_t id) override { inner.resetState (id); }
    bool readState (int32_t id, float* dst, int32_t age, int32_t t, double* e) override { return inner.readState (id, dst, age, t, e); }
    bool poll (int32_t t) override { return inner.poll (t); }
    bool uploadState (int32_t id, const float* s) override { return inner.uploadState (id, s); }
    void prepareInstance (int32_t id, int32_t maxBlock) override { inner.prepareInstance (id, maxBlock); }
    bool updateWeights (int32_t id, const float* w, size_t c) override { return inner.updateWeights (id, w, c); }
    bool run (const gpu::BatchEntry* e, int32_t count, int32_t length) override { return inner.run (e, count, length); }
    float* allocHost (size_t count) override { return inner.allocHost (count); }
    void freeHost (float* m) override { inner.freeHost (m); }
    std::string deviceName() const override { return inner.deviceName(); }

    void runBatch (gpu::BatchGroup* groups, int32_t count) override
    {
        const auto t0 = std::chrono::steady_clock::now();
        inner.runBatch (groups, count);
        passNs += std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - t0).count();
        passes += 1;
        for (int32_t g = 0; g < count; ++g)
        {
            entries += groups[g].count;
            chunks += (int64_t) groups[g].count * groups[g].length / chunk;
        }
    }

private:
    gpu::ReferenceBackend inner;
};

const std::vector<uint8_t>& model()
{
    static const auto bytes = [] {
        modelgen::ModelOptions options; // J = 4, block multiple 256, like the shipped models
        options.staticWeights = true;
        return modelgen::makeRandomPair (options, 3).effectModel;
    }();
    return bytes;
}

struct RunResult
{
    double passUs = 0.0;
    double instancesPerPass = 0.0;
    double usPerChunk = 0.0;
    int64_t lateBlocks = 0;
    int64_t blocks = 0;
};

RunResult runSession (int instances, int32_t launchUs)
{
    auto owned = std::make_unique<TimedBackend> (launchUs);
    TimedBackend* backend = owned.get();
    gpu::GpuRuntime runtime (std::move (owned));
    std::atomic<int64_t> late { 0 }, blocks { 0 };
    std::vector<std::thread> audio;
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
    for (int i = 0; i < instances; ++i)
        audio.emplace_back ([&, i] {
            gpu::GpuEngineClient client (runtime);
            client.setSampleRate (rate);
            client.setPipelineDepth (2);
            if (! client.configure (1, model().data(), model().size(), 1, 4096))
                return;
            std::mt19937 random ((uint32_t) i);
            std::uniform_real_distribution<float> d (-0.5f, 0.5f);
            std::vector<float> in (chunk), out (chunk);
            for (auto& x : in)
                x = d (random);
            const float* ins[1] = { in.data() };
            float* outs[1] = { out.data() };
            const auto period = std::chrono::nanoseconds ((int64_t) (chunk * 1.0e9 / rate));
            // Spread the threads over one period, as hosts with several tracks do.
            auto next = start + period * i / instances;
            const int count = (int) (seconds * rate / chunk);
            for (int b = 0; b < count; ++b)
            {
                std::this_thread::sleep_until (next);
                const bool ok = client.process (ins, outs, chunk);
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
    RunResult r;
    const int64_t passes = std::max<int64_t> (1, backend->passes.load());
    r.passUs = (double) backend->passNs.load() / (double) passes / 1000.0;
    r.instancesPerPass = (double) backend->entries.load() / (double) passes;
    r.usPerChunk = (double) backend->passNs.load() / (double) std::max<int64_t> (1, backend->chunks.load()) / 1000.0;
    r.lateBlocks = late.load();
    r.blocks = blocks.load();
    return r;
}

void GpuWorker (benchmark::State& state)
{
    const int instances = (int) state.range (0);
    const int32_t launchUs = (int32_t) state.range (1);
    RunResult single, batched;
    for (auto _ : state)
    {
        batched = runSession (instances, launchUs);
        state.SetIterationTime (batched.passUs / 1.0e6);
    }
    single = instances == 1 ? batched : runSession (1, launchUs);
    state.counters["instances_per_pass"] = batched.instancesPerPass;
    state.counters["us_per_chunk"] = batched.usPerChunk;
    state.counters["vs_single_per_chunk"] = batched.usPerChunk / single.usPerChunk;
    state.counters["late_blocks"] = (double) batched.lateBlocks;
    state.counters["blocks"] = (double) batched.blocks;
}
} // namespace

BENCHMARK (GpuWorker)
    ->ArgNames ({ "instances", "launch_us" })
    ->ArgsProduct ({ { 1, 4, 16, 32 }, { 0, 300 } })
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    return Pellucida::bench::runBenchmarks (
        argc, argv,
        "usage: pellucida-gpu-worker-bench [Google Benchmark options]\n"
        "Measures the GPU worker batching the 256-sample chunks of 1, 4, 16 and 32 processors at\n"
        "48 kHz for two seconds each, with the CPU reference computation of the network standing in\n"
        "for a device, with no fixed cost per pass and with 300 us (like a device's launch): the\n"
        "time of one pass, its cost per chunk, and the chunks whose result came back too late.\n");
}
