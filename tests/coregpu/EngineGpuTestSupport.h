#pragma once

// What the engine's GPU-path tests share: the reference computation standing in for the GPU
// (installed for the whole process, see GpuTestEnvironment.cpp), a generated model set, and an
// engine driven block by block from the test thread.

#include "core/engine/PellucidaCompressor.h"
#include "gpu/reference/ReferenceBackend.h"
#include "gpu/runtime/GpuInstance.h"
#include "tests/support/Noise.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Pellucida::enginegputest
{
/** The process's GPU backend: the reference computation, with its knobs for misses. */
extern gpu::ReferenceBackend* referenceBackend;

/** The resource files of one generated pair with run-time weights and a block multiple of 256. */
inline const std::string& resourceFolder()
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

/** The resource files of a random pair on the shipped structure with 33 taps in C5 and OC: a
    network that remembers about 17 000 samples, as the shipped models do. */
inline const std::string& longMemoryFolder()
{
    static const std::string folder = [] {
        modelgen::ModelOptions options;
        for (auto& layer : options.layers)
            layer = { 3, modelgen::Activation::split, false, modelgen::Activation::tanh };
        for (auto slot : { modelgen::slotC1, modelgen::slotU2, modelgen::slotUC2 })
            options.layers[(size_t) slot].activation = modelgen::Activation::none;
        options.layers[modelgen::slotC5].kernel = 33;
        options.layers[modelgen::slotOC].kernel = 33;
        const auto path = std::filesystem::path (testing::TempDir()) / ("engine_long_memory_" + std::to_string (::getpid()));
        std::string error;
        EXPECT_TRUE (modelgen::writeResourceSet (path.string(), modelgen::makeRandomPair (options, 8), error)) << error;
        return path.string();
    }();
    return folder;
}

using test::noise;

constexpr double rate = 48000.0;

/** An engine with the generated models (or those in `folder`), prepared for mono blocks of
    `block` samples; the tick is not running, the test drives it. */
struct Rig
{
    explicit Rig (bool offline, int32_t block = 256, bool gpuOn = true, const std::string& folder = resourceFolder())
    {
        e.resourceOverrideFolder = folder;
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

    /** In real time the blocks come at the pace of the sample rate: waits for this one's turn. */
    void pace (int32_t n)
    {
        if (e.offlineMode.load())
            return;
        if (nextBlock.time_since_epoch().count() == 0)
            nextBlock = std::chrono::steady_clock::now();
        std::this_thread::sleep_until (nextBlock);
        nextBlock += std::chrono::nanoseconds ((int64_t) (n * 1.0e9 / rate));
    }

    /** Waits until the worker has run the chunk just handed over. */
    void waitForWorker()
    {
        if (instance() == nullptr)
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (instance()->stateWord.load() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    /** One mono block, then waits until the worker has run its chunk. */
    void block (const float* in, int32_t n, std::vector<float>& out, bool wait = true)
    {
        pace (n);
        juce::AudioBuffer<float> buffer (1, n);
        buffer.copyFrom (0, 0, in, n);
        EXPECT_TRUE (e.processEngineBlock (buffer, rate));
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        if (wait)
            waitForWorker();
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

/** Largest |delayed[t + delay] - reference[t]| from `from` on. DEBUG_DIFF in the environment
    prints it chunk by chunk. */
inline double maxDifference (const std::vector<float>& delayed, const std::vector<float>& reference, size_t delay, size_t from)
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
} // namespace Pellucida::enginegputest
