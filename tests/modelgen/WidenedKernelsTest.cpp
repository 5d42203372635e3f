// A trained network given longer kernels, the added taps zero in front: the generated pair
// computes what the original computes, on ONNX Runtime as the engine runs it.
#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "gpu/model/OnnxReader.h"
#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/TrainedWeights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

using namespace Pellucida;
using namespace Pellucida::modelgen;

namespace
{
/** A pair on ONNX Runtime with its weights for one conditioning, two streams. */
struct RunningPair
{
    // Members are initialized in declaration order, so pair exists before hyper and audio are
    // built from its model bytes.
    RunningPair (const GeneratedPair& p, float mode, float reduction)
        : pair (p),
          hyper (pair.hyperModel.data(), pair.hyperModel.size()),
          audio (pair.effectModel.data(), pair.effectModel.size())
    {
        const float conditioning[2] = { mode, reduction };
        const float* inputs[] = { conditioning };
        // The hyper model is run once for this mode and reduction. Each output is copied into the
        // matching weight tensor, as many floats as that tensor holds, and every later run of the
        // effect model uses them.
        const auto outputs = hyper.run (inputs);
        auto& weights = hyper.getWeightTensors();
        for (size_t i = 0; i < outputs.size(); ++i)
            std::copy_n (outputs[i].data, weights[i].size(), weights[i].begin());
        audio.setChannels (2);
    }

    // Input holds length samples for each of the two streams, and the returned output is copied
    // into a vector.
    std::vector<float> run (const std::vector<float>& input, int32_t length)
    {
        const auto out = audio.run (input, hyper.getWeightTensors(), length);
        return { out.begin(), out.end() };
    }

    GeneratedPair pair;
    OrtHyperModel hyper;
    OrtAudioModel audio;
};
} // namespace

TEST (WidenedKernels, TheShippedNetworkWithLongerBottomKernelsComputesTheSame)
{
    ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
    const auto original = readTrainedWeights (std::string (PELLUCIDA_TRAINED_WEIGHTS) + "/" + trainedWeightFileName (48000));

    // 30 more taps in C5 and OC, one more in C2.
    std::array<int, slotCount> kernels {};
    for (int slot = 0; slot < slotCount; ++slot)
        kernels[(size_t) slot] = original.layout.slots[(size_t) slot].kernel;
    // Longer kernels for C5, OC and C2 only; widening puts the added taps, zero, in front, so the
    // result must not change.
    kernels[slotC5] += 30;
    kernels[slotOC] += 30;
    kernels[slotC2] += 1;
    const auto widened = widenKernels (original, kernels);
    EXPECT_EQ (widened.sampleRate, 48000);
    // Widening changes only the layer kernels; the hidden weights come through unchanged.
    EXPECT_EQ (widened.weights.hidden.weights, original.weights.hidden.weights);

    const auto widenedPair = makeTrainedPair (widened);
    gpu::ModelDesc desc;
    ASSERT_TRUE (gpu::parseOnnxModel (widenedPair.effectModel.data(), widenedPair.effectModel.size(), desc));
    for (int slot = 0; slot < slotCount; ++slot)
        EXPECT_EQ (desc.layers[(size_t) slot].kernel, kernels[(size_t) slot]) << "slot " << slot;

    for (const auto& [mode, reduction] : { std::pair { 0.0f, 0.5f }, { 1.0f, 1.0f } })
    {
        SCOPED_TRACE (std::to_string (mode) + " " + std::to_string (reduction));
        // Both pairs are built for the same conditioning, so any difference comes from the widened
        // kernels alone.
        RunningPair before (makeTrainedPair (original), mode, reduction), after (widenedPair, mode, reduction);

        // The same seed for every conditioning feeds the same noise to both pairs.
        std::mt19937 random (7);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        double largest = 0.0, level = 0.0;
        // Runs of mixed lengths one after another carry the stream state across length changes, so
        // the longer histories of the widened kernels are exercised as well.
        for (const int32_t length : { 256, 1024, 256, 4096, 512 })
        {
            std::vector<float> input ((size_t) (2 * length));
            for (auto& v : input)
                v = noise (random);
            const auto expected = before.run (input, length);
            const auto got = after.run (input, length);
            ASSERT_EQ (got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                largest = std::max (largest, (double) std::abs (got[i] - expected[i]));
                level = std::max (level, (double) std::abs (expected[i]));
            }
        }
        // The original's output must be audible, so that a near-zero difference means something.
        EXPECT_GT (level, 0.01);
        EXPECT_LE (largest, 1e-5);
    }
}

TEST (WidenedKernels, KernelsOnlyGrow)
{
    const auto original = readTrainedWeights (std::string (PELLUCIDA_TRAINED_WEIGHTS) + "/" + trainedWeightFileName (44100));
    std::array<int, slotCount> kernels {};
    for (int slot = 0; slot < slotCount; ++slot)
        kernels[(size_t) slot] = original.layout.slots[(size_t) slot].kernel;
    auto shorter = kernels;
    // Shortening a kernel, here U5 by one tap, is refused.
    shorter[slotU5] -= 1;
    EXPECT_THROW (widenKernels (original, shorter), std::invalid_argument);
    auto tooLong = kernels;
    // A kernel of 65 is beyond the generator's range.
    tooLong[slotC5] = 65;
    EXPECT_THROW (widenKernels (original, tooLong), std::invalid_argument);
    // Kernels left as they are make a valid widening.
    EXPECT_NO_THROW (widenKernels (original, kernels));
}
