#pragma once

// Helpers shared by the tests of the ONNX Runtime model wrappers.

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace Pellucida::testing
{
/** Loads the runtime the tests were built against. */
class OrtModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
    }
};

/** A generated pair on ONNX Runtime as the engine uses it: the hypernetwork's outputs are
    copied into its weight tensors, which drive the effect network. The bytes outlive the
    sessions. */
struct RunningPair
{
    explicit RunningPair (modelgen::GeneratedPair generated, float mode = 0.0f, float reduction = 0.5f)
        : bytes (std::move (generated)),
          hyper (std::make_unique<OrtHyperModel> (bytes.hyperModel.data(), bytes.hyperModel.size())),
          audio (std::make_unique<OrtAudioModel> (bytes.effectModel.data(), bytes.effectModel.size()))
    {
        condition (mode, reduction);
    }

    /** Runs the hypernetwork on {mode, reduction} and copies its outputs into the weights. */
    void condition (float mode, float reduction)
    {
        const float conditioning[2] = { mode, reduction };
        const float* inputs[] = { conditioning };
        const auto outputs = hyper->run (inputs);
        auto& weights = hyper->getWeightTensors();
        ASSERT_EQ (outputs.size(), weights.size());
        for (std::size_t i = 0; i < outputs.size(); ++i)
        {
            ASSERT_EQ (outputs[i].elementCount, static_cast<int64_t> (weights[i].size())) << "output " << i;
            std::copy_n (outputs[i].data, weights[i].size(), weights[i].begin());
        }
    }

    /** One run; returns a copy of the output. */
    std::vector<float> run (std::span<const float> input, int32_t length)
    {
        const auto output = audio->run (input, hyper->getWeightTensors(), length);
        return { output.begin(), output.end() };
    }

    /** Runs `input` (one stream of `ioChannels` x total samples per channel, laid out as the
        model reads it) in chunks of the given lengths, and returns the outputs laid end to end
        in the same layout. */
    std::vector<float> runChunks (const std::vector<float>& input, int ioChannels, const std::vector<int32_t>& lengths)
    {
        int64_t total = 0;
        for (auto length : lengths)
            total += length;

        std::vector<float> output (input.size());
        int64_t offset = 0;
        for (auto length : lengths)
        {
            std::vector<float> chunk;
            for (int c = 0; c < ioChannels; ++c)
                chunk.insert (chunk.end(), input.begin() + c * total + offset, input.begin() + c * total + offset + length);

            const auto result = run (chunk, length);
            for (int c = 0; c < ioChannels; ++c)
                std::copy_n (result.begin() + c * length, length, output.begin() + c * total + offset);
            offset += length;
        }
        return output;
    }

    modelgen::GeneratedPair bytes;
    std::unique_ptr<OrtHyperModel> hyper;
    std::unique_ptr<OrtAudioModel> audio;
};

/** Uniform noise in [-amplitude, amplitude]. */
inline std::vector<float> noise (std::size_t count, uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    std::vector<float> values (count);
    for (auto& value : values)
        value = distribution (generator);
    return values;
}

inline float maxAbsDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ (a.size(), b.size());
    float largest = 0.0f;
    for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

inline bool allFinite (std::span<const float> values)
{
    return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
}
} // namespace Pellucida::testing
