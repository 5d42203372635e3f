// The engine's cost on the CPU, with the model's bound run path beside the plain one, in one run:
//
//   EngineBlock/<block>/<bound>  one stereo dual-mono engine at 48 kHz with the shipped 48 kHz
//                        model, blocks of 256, 1024 and 4096 samples (one chunk per block);
//                        bound 0 is the plain run path (tensors made and outputs allocated by the
//                        runtime on every run), 1 the bound path. The time is the engine's block
//                        entry alone; "real_time_factor" is processing time per second of audio;
//                        "ort_share" splits each block's time between the model run and the
//                        engine's own work around it; "allocs_per_run" counts the heap
//                        allocations made inside one model run on the audio thread after warm-up,
//                        "own_allocs_per_block" those made by the engine around it.
//   EnginesInTurn/<n>/<bound>  n such engines (1, 4, 8, 16) processing one 256-sample block each
//                        in turn on one thread, as a host's audio thread runs the inserts of a
//                        bus: what one engine leaves in the caches the next one pays for. The time
//                        is per engine and block; "round_us" is the whole round.
//   BareRun/<length>/<bound>  OrtAudioModel::run alone on the same model, two streams.
//
// Run: build/bench/pellucida-engine-bench (add --benchmark_repetitions=5 for spread).
#include "AllocationSampler.h"
#include "BenchmarkMain.h"
#include "BenchModels.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "core/engine/PellucidaCompressor.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

using namespace Pellucida;
using Weights = std::vector<std::vector<float>>;

namespace
{
// Accumulated by the wrapper of OrtAudioModel::run below.
int64_t runNanoseconds = 0;
int64_t runAllocations = 0;
int64_t runCount = 0;

int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

extern "C"
{
std::span<const float> __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length);

std::span<const float> __wrap__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length)
{
    const auto start = now();
    const bench::CountAllocations counting;
    const auto result = __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
        model, input, weights, length);
    runAllocations += counting.count();
    runNanoseconds += now() - start;
    ++runCount;
    return result;
}
}

namespace
{
constexpr double rate = 48000.0;

/** The shipped 48 kHz pair's resource files in a temporary folder, made once. */
struct Models
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("pellucida-bench-" + juce::Uuid().toDashedString());
    BenchModelPair pair;

    Models()
    {
        if (! OnnxRuntimeLibrary::loadFile (PELLUCIDA_BENCH_ORT_LIBRARY))
        {
            std::fprintf (stderr, "cannot load ONNX Runtime: %s\n", OnnxRuntimeLibrary::failureReason().c_str());
            std::exit (1);
        }
        pair = shippedPair (48000);
        std::string error;
        if (! modelgen::writeResourceSet (folder.getFullPathName().toStdString(), pair, error))
        {
            std::fprintf (stderr, "cannot write the models: %s\n", error.c_str());
            std::exit (1);
        }
    }

    ~Models() { folder.deleteRecursively(); }
};

Models& models()
{
    static Models m;
    return m;
}

void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);
}

OrtAudioModel::RunPath pathOf (int64_t bound)
{
    return bound != 0 ? OrtAudioModel::RunPath::bound : OrtAudioModel::RunPath::plain;
}

/** A stereo dual-mono engine at 48 kHz with the models loaded, two streams and the given run
    path, warmed up with a few blocks. */
struct RunningEngine
{
    PellucidaCompressor engine;
    juce::AudioBuffer<float> buffer;
    juce::Random random;

    RunningEngine (int block, OrtAudioModel::RunPath path, int seed) : buffer (2, block), random (seed)
    {
        engine.resourceOverrideFolder = models().folder.getFullPathName().toStdString();
        engine.buildResourcePaths ("");
        engine.allocateEngineBuffers();
        engine.hyperInput.assign (2, 0.0f);
        engine.showUnsupportedRateAlert = [] (double) {};
        engine.dualMono = true;
        engine.engineTick();
        engine.prepareEngine (rate, block, 2);

        for (int attempt = 0; attempt < 5; ++attempt)
        {
            fillNoise (buffer, random);
            if (engine.processEngineBlock (buffer, rate))
                break;
            engine.engineTick(); // the channel switch to two streams
        }
        if (ready())
            engine.audioModel->setRunPath (path);
        for (int i = 0; i < 20; ++i)
            process();
    }

    bool ready() const { return engine.audioModel != nullptr && engine.audioModel->getChannelCount() == 2; }

    bool process()
    {
        fillNoise (buffer, random);
        return engine.processEngineBlock (buffer, rate);
    }

    uint32_t failedChunks() const { return engine.failedChunks.load() + engine.busyChunks.load(); }
};

void resetRunCounters()
{
    runNanoseconds = runAllocations = runCount = 0;
}

void EngineBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    RunningEngine running (block, pathOf (state.range (1)), 1);
    if (! running.ready())
    {
        state.SkipWithError ("the engine did not start with two streams");
        return;
    }

    int64_t engineNanoseconds = 0, blockAllocations = 0;
    resetRunCounters();
    for (auto _ : state)
    {
        fillNoise (running.buffer, running.random);
        const auto start = now();
        const bench::CountAllocations counting;
        const bool processed = running.engine.processEngineBlock (running.buffer, rate);
        blockAllocations += counting.count();
        const auto elapsed = now() - start;
        benchmark::DoNotOptimize (processed);
        engineNanoseconds += elapsed;
        state.SetIterationTime ((double) elapsed * 1.0e-9);
    }

    const double blocks = (double) state.iterations();
    const double runs = (double) std::max<int64_t> (runCount, 1);
    state.counters["real_time_factor"] = (double) engineNanoseconds * 1.0e-9 / (blocks * block / rate);
    state.counters["ort_share"] = (double) runNanoseconds / (double) engineNanoseconds;
    state.counters["own_us_per_chunk"] = (double) (engineNanoseconds - runNanoseconds) * 1.0e-3 / blocks;
    state.counters["allocs_per_run"] = (double) runAllocations / runs;
    state.counters["own_allocs_per_block"] = (double) (blockAllocations - runAllocations) / blocks;
    state.counters["failed_chunks"] = (double) running.failedChunks();
}

void EnginesInTurn (benchmark::State& state)
{
    constexpr int block = 256;
    const int count = (int) state.range (0);
    std::vector<std::unique_ptr<RunningEngine>> engines;
    for (int i = 0; i < count; ++i)
    {
        engines.push_back (std::make_unique<RunningEngine> (block, pathOf (state.range (1)), 10 + i));
        if (! engines.back()->ready())
        {
            state.SkipWithError ("an engine did not start with two streams");
            return;
        }
    }

    int64_t roundNanoseconds = 0;
    resetRunCounters();
    for (auto _ : state)
    {
        for (auto& e : engines)
            fillNoise (e->buffer, e->random);
        const auto start = now();
        for (auto& e : engines)
            benchmark::DoNotOptimize (e->engine.processEngineBlock (e->buffer, rate));
        const auto elapsed = now() - start;
        roundNanoseconds += elapsed;
        state.SetIterationTime ((double) elapsed * 1.0e-9 / count); // per engine and block
    }

    uint32_t failed = 0;
    for (auto& e : engines)
        failed += e->failedChunks();
    const double rounds = (double) state.iterations();
    state.counters["round_us"] = (double) roundNanoseconds * 1.0e-3 / rounds;
    state.counters["budget_share"] = (double) roundNanoseconds * 1.0e-9 / (rounds * block / rate);
    state.counters["allocs_per_run"] = (double) runAllocations / (double) std::max<int64_t> (runCount, 1);
    state.counters["failed_chunks"] = (double) failed;
}

void BareRun (benchmark::State& state)
{
    const int length = (int) state.range (0);
    auto& pair = models().pair;
    OrtHyperModel hyper (pair.hyperModel.data(), pair.hyperModel.size());
    OrtAudioModel audio (pair.effectModel.data(), pair.effectModel.size());
    conditionHyperModel (hyper, 0.0f, 0.6f);
    const auto& weights = hyper.getWeightTensors();
    audio.setRunPath (pathOf (state.range (1)));
    audio.setChannels (2);

    juce::Random random (2);
    std::vector<float> input ((size_t) (2 * length));
    for (auto& v : input)
        v = (random.nextFloat() * 2.0f - 1.0f) * 0.25f;
    for (int i = 0; i < 30; ++i)
        audio.run (input, weights, length);

    int64_t total = 0;
    resetRunCounters();
    for (auto _ : state)
    {
        const auto start = now();
        auto output = audio.run (input, weights, length);
        const auto elapsed = now() - start;
        benchmark::DoNotOptimize (output.data());
        total += elapsed;
        state.SetIterationTime ((double) elapsed * 1.0e-9);
    }
    state.counters["real_time_factor"] = (double) total * 1.0e-9 / ((double) state.iterations() * length / rate);
    state.counters["allocs_per_run"] = (double) runAllocations / (double) std::max<int64_t> (runCount, 1);
}
} // namespace

BENCHMARK (EngineBlock)
    ->ArgNames ({ "block", "bound" })
    ->ArgsProduct ({ { 256, 1024, 4096 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (EnginesInTurn)
    ->ArgNames ({ "engines", "bound" })
    ->ArgsProduct ({ { 1, 4, 8, 16 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BareRun)
    ->ArgNames ({ "length", "bound" })
    ->ArgsProduct ({ { 256, 1024, 4096 }, { 0, 1 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    return Pellucida::bench::runBenchmarks (
        argc, argv,
        "usage: pellucida-engine-bench [Google Benchmark options]\n"
        "Measures stereo engines at 48 kHz on the shipped 48 kHz model, each case with the model's\n"
        "bound run path (1) and the plain one (0): one engine with blocks of 256, 1024 and 4096\n"
        "samples (EngineBlock), 1, 4, 8 and 16 engines processing 256-sample blocks in turn on one\n"
        "thread (EnginesInTurn), and the bare model run (BareRun). --benchmark_filter=REGEX picks\n"
        "cases, --benchmark_repetitions=5 shows the spread.\n");
}
