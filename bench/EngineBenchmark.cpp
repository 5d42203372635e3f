// The engine's cost on the CPU, side by side in one run:
//
//   EngineBlock/<block>  one stereo dual-mono engine at 48 kHz with the shipped (gain) model,
//                        blocks of 256, 1024 and 4096 samples (one chunk per block). The time is
//                        the engine's block entry alone; "real_time_factor" is processing time
//                        per second of audio. "ort_share" and "own_share" split each block's
//                        time between the ONNX Runtime run of the chunk and the engine's own
//                        work around it (FIFOs, rings, silence gate, gain-reduction meters,
//                        output gain).
//   BareRun/<length>     OrtAudioModel::run alone on the same model, two streams, the same chunk
//                        lengths: the baseline the engine's run should match.
//
// Run: build/bench/pellucida-engine-bench (add --benchmark_repetitions=5 for spread).
#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "core/PellucidaCompressor.h"
#include "tools/modelgen/ModelGenerator.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

using namespace Pellucida;
using Weights = std::vector<std::vector<float>>;

namespace
{
int64_t runNanoseconds = 0; // time spent inside OrtAudioModel::run, accumulated by the wrapper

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
    const auto result = __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
        model, input, weights, length);
    runNanoseconds += now() - start;
    return result;
}
}

namespace
{
constexpr double rate = 48000.0;

/** The shipped model pair's resource files in a temporary folder, made once. */
struct Models
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("pellucida-bench-" + juce::Uuid().toDashedString());
    modelgen::GeneratedPair pair = modelgen::makeGainPair();

    Models()
    {
        if (! OnnxRuntimeLibrary::loadFile (PELLUCIDA_BENCH_ORT_LIBRARY))
        {
            std::fprintf (stderr, "cannot load ONNX Runtime: %s\n", OnnxRuntimeLibrary::failureReason().c_str());
            std::exit (1);
        }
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

void EngineBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    PellucidaCompressor engine;
    engine.resourceOverrideFolder = models().folder.getFullPathName().toStdString();
    engine.buildResourcePaths ("");
    engine.allocateEngineBuffers();
    engine.hyperInput.assign (2, 0.0f);
    engine.showUnsupportedRateAlert = [] {};
    engine.dualMono = true;
    engine.engineTick();
    engine.prepareEngine (rate, block, 2);

    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, block);
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        fillNoise (buffer, random);
        if (engine.processEngineBlock (buffer, rate))
            break;
        engine.engineTick(); // the channel switch to two streams
    }
    if (engine.audioModel == nullptr || engine.audioModel->getChannelCount() != 2)
    {
        state.SkipWithError ("the engine did not start with two streams");
        return;
    }

    int64_t engineNanoseconds = 0;
    runNanoseconds = 0;
    for (auto _ : state)
    {
        fillNoise (buffer, random);
        const auto start = now();
        const bool processed = engine.processEngineBlock (buffer, rate);
        const auto elapsed = now() - start;
        benchmark::DoNotOptimize (processed);
        engineNanoseconds += elapsed;
        state.SetIterationTime ((double) elapsed * 1.0e-9);
    }

    const double blocks = (double) state.iterations();
    state.counters["real_time_factor"] = (double) engineNanoseconds * 1.0e-9 / (blocks * block / rate);
    state.counters["ort_share"] = (double) runNanoseconds / (double) engineNanoseconds;
    state.counters["own_share"] = 1.0 - (double) runNanoseconds / (double) engineNanoseconds;
    state.counters["own_us_per_chunk"] = (double) (engineNanoseconds - runNanoseconds) * 1.0e-3 / blocks;
    state.counters["failed_chunks"] = (double) (engine.failedChunks.load() + engine.busyChunks.load());
}

void BareRun (benchmark::State& state)
{
    const int length = (int) state.range (0);
    auto& pair = models().pair;
    OrtHyperModel hyper (pair.hyperModel.data(), pair.hyperModel.size());
    OrtAudioModel audio (pair.effectModel.data(), pair.effectModel.size());
    const float conditioning[2] = { 0.0f, 0.6f };
    const std::vector<const float*> inputs (hyper.getNumInputs(), conditioning);
    const auto outputs = hyper.run (inputs);
    auto& weights = hyper.getWeightTensors();
    for (size_t i = 0; i < outputs.size() && i < weights.size(); ++i)
        std::copy_n (outputs[i].data, weights[i].size(), weights[i].begin());
    audio.setChannels (2);

    juce::Random random (2);
    std::vector<float> input ((size_t) (2 * length));
    for (auto& v : input)
        v = (random.nextFloat() * 2.0f - 1.0f) * 0.25f;
    for (int i = 0; i < 30; ++i)
        audio.run (input, weights, length);

    int64_t total = 0;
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
}
} // namespace

BENCHMARK (EngineBlock)->Arg (256)->Arg (1024)->Arg (4096)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BareRun)->Arg (256)->Arg (1024)->Arg (4096)->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
