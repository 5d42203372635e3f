#pragma once

// Generated models on the CUDA backend with a CPU device, and the same models on the
// reference computation.

#include "FakeCudaDevice.h"
#include "GeneratedModels.h"
#include "TestSignals.h"

#include "gpu/cuda/CudaBackend.h"
#include "gpu/model/OnnxReader.h"
#include "gpu/model/ReferenceNetwork.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Pellucida::gpu::testing
{
/** A CUDA backend whose device is a `FakeCudaDevice`, set up as on a real device. */
struct FakeBackend
{
    explicit FakeBackend (int32_t multiprocessors = 1)
    {
        auto owned = std::make_unique<FakeCudaDevice>();
        owned->deviceProperties.multiprocessorCount = multiprocessors;
        device = owned.get();
        tally = owned->tally;
        backend = std::make_unique<CudaBackend> (std::move (owned));
        std::string reason;
        EXPECT_TRUE (backend->initCudaDevice (reason)) << reason;
    }

    FakeCudaDevice* device = nullptr;
    std::shared_ptr<FakeCudaDevice::Tally> tally;
    std::unique_ptr<CudaBackend> backend;
};

/** Model bytes with their description and fixed tensors, and a reference computation. */
struct TestModel
{
    TestModel (const std::vector<uint8_t>& effectModel, int32_t maxFrames) : bytes (effectModel)
    {
        std::string error;
        ok = parseOnnxModel (bytes.data(), bytes.size(), desc, &error);
        EXPECT_TRUE (ok) << error;
        ok = ok && readFixedTensors (bytes.data(), bytes.size(), desc, fixed, &error);
        EXPECT_TRUE (ok) << error;
        ok = ok && reference.prepare (desc, fixed, maxFrames, {}, &error);
        EXPECT_TRUE (ok) << error;
    }

    int32_t load (CudaBackend& backend) const { return backend.loadModel (desc, bytes.data(), bytes.size()); }
    int32_t blockMultiple() const { return int32_t (desc.blockMultiple()); }
    int64_t stateFloats() const { return desc.stateFloatsPerStream(); }
    int64_t weightFloats() const { return reference.weightFloats(); }

    /** One chunk of every stream on the reference: per stream its weights; states advance. */
    std::vector<float> run (const std::vector<float>& input, const std::vector<const float*>& weights, int32_t frames,
                            std::vector<float>& state)
    {
        std::vector<float> output (input.size(), -99.0f);
        ReferenceChunk chunk;
        chunk.streams = int32_t (weights.size());
        chunk.frames = frames;
        chunk.weights = weights.data();
        chunk.input = input.data();
        chunk.output = output.data();
        chunk.stateIn = state.data();
        chunk.stateOut = state.data();
        EXPECT_TRUE (reference.process (chunk));
        return output;
    }

    bool ok = false;
    std::vector<uint8_t> bytes;
    ModelDesc desc;
    FixedTensors fixed;
    ReferenceNetwork reference;
};

/** Runs one block of single-channel streams through `run`: input and output per stream are
    `frames` samples at stream x frames. */
inline bool runBlocks (CudaBackend& backend, const std::vector<std::pair<int32_t, int32_t>>& instances,
                       const std::vector<float>& input, std::vector<float>& output, int32_t frames)
{
    std::vector<std::vector<const float*>> inputs;
    std::vector<std::vector<float*>> outputs;
    std::vector<BatchEntry> entries;
    int32_t g = 0;
    for (const auto& [id, streams] : instances)
    {
        inputs.emplace_back();
        outputs.emplace_back();
        for (int32_t s = 0; s < streams; ++s, ++g)
        {
            inputs.back().push_back (input.data() + int64_t (g) * frames);
            outputs.back().push_back (output.data() + int64_t (g) * frames);
        }
    }
    for (size_t i = 0; i < instances.size(); ++i)
        entries.push_back ({ instances[i].first, inputs[i].data(), outputs[i].data() });
    return backend.run (entries.data(), int32_t (entries.size()), frames);
}
} // namespace Pellucida::gpu::testing
