#pragma once

// A runtime with the reference backend and a small generated model, shared by the runtime tests.

#include "gpu/model/FixedTensors.h"
#include "gpu/model/OnnxReader.h"
#include "gpu/model/ReferenceNetwork.h"
#include "gpu/reference/ReferenceBackend.h"
#include "gpu/runtime/EngineLog.h"
#include "gpu/runtime/GpuEngineClient.h"
#include "gpu/runtime/GpuInstance.h"
#include "gpu/runtime/GpuRuntime.h"
#include "tests/gpu/TestSignals.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Pellucida::gpu::testing
{
/** A static model with random weights, block multiple 16 (factors 2, 2, 2, 2), kernels 3. */
inline const std::vector<uint8_t>& smallModel (bool stereo = false)
{
    static const auto make = [] (int io) {
        modelgen::ModelOptions o;
        o.baseChannels = 2;
        o.ioChannels = io;
        o.downFactors = { 2, 2, 2, 2 };
        o.staticWeights = true;
        for (auto& layer : o.layers)
            layer.kernel = 3;
        return modelgen::makeRandomPair (o, 21).effectModel;
    };
    static const std::vector<uint8_t> mono = make (1);
    static const std::vector<uint8_t> two = make (2);
    return stereo ? two : mono;
}

/** Equal within the float rounding that differs between one chunk and the same samples in
    several (the reference computation rounds its state to float at every chunk boundary). */
inline bool near (const std::vector<float>& a, const std::vector<float>& b, float tolerance = 1.0e-5f)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs (a[i] - b[i]) > tolerance)
            return false;
    return true;
}

/** The reference computation of a model over consecutive chunks of one stream. */
struct ReferenceRun
{
    explicit ReferenceRun (const std::vector<uint8_t>& model, int32_t streams = 1, int32_t maxFrames = 4096)
        : streams (streams)
    {
        EXPECT_TRUE (parseOnnxModel (model.data(), model.size(), desc));
        EXPECT_TRUE (readFixedTensors (model.data(), model.size(), desc, fixed));
        EXPECT_TRUE (network.prepare (desc, fixed, maxFrames));
        state.assign ((size_t) streams * (size_t) network.stateFloatsPerStream(), 0.0f);
    }

    /** Planar: streams x ioChannels x frames in, same out. */
    std::vector<float> run (const std::vector<float>& input, int32_t frames)
    {
        std::vector<float> output (input.size());
        const float* weights[2] = { desc.staticWeights.data(), desc.staticWeights.data() };
        ReferenceChunk chunk;
        chunk.streams = streams;
        chunk.frames = frames;
        chunk.weights = weights;
        chunk.input = input.data();
        chunk.output = output.data();
        chunk.stateIn = state.data();
        chunk.stateOut = state.data();
        EXPECT_TRUE (network.process (chunk));
        return output;
    }

    int32_t streams;
    ModelDesc desc;
    FixedTensors fixed;
    ReferenceNetwork network;
    std::vector<float> state;
};

/** A runtime of its own with a reference backend (the pointer stays valid while it lives). */
struct ReferenceRuntime
{
    ReferenceRuntime()
    {
        auto owned = std::make_unique<ReferenceBackend>();
        backend = owned.get();
        runtime = std::make_unique<GpuRuntime> (std::move (owned));
    }
    ReferenceBackend* backend = nullptr;
    std::unique_ptr<GpuRuntime> runtime;
};

/** Waits until the instance's waiting block was taken and its pass finished. */
inline bool waitForPass (const GpuInstance& instance, std::chrono::milliseconds limit = std::chrono::milliseconds (5000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (instance.stateWord.load() != 0)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }
    return true;
}

/** The log file of this test process. */
inline const std::string& testLogPath()
{
    static const std::string path = [] {
        std::string p = ::testing::TempDir() + "gpu_runtime_tests_" + std::to_string (::getpid()) + ".log";
        std::remove (p.c_str());
        setLogPath (p);
        return p;
    }();
    return path;
}

/** The lines of the log file that start with the given prefix, prefix removed. */
inline std::vector<std::string> logLines (const std::string& prefix)
{
    flushLog();
    std::ifstream file (testLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline (file, line);)
        if (line.rfind (prefix, 0) == 0)
            lines.push_back (line.substr (prefix.size()));
    return lines;
}

inline std::string clientPrefix (const GpuEngineClient& client)
{
    return "[p" + std::to_string (client.instanceNumber) + "] ";
}
} // namespace Pellucida::gpu::testing
