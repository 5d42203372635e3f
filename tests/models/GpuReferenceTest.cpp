// The shipped effect networks as the GPU engine takes them: read by the program's own ONNX
// reader and computed by the reference computation the GPU backends are checked against, they
// compress exactly as on the CPU path.
#include "HeldOutSignals.h"
#include "ShippedModel.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "gpu/model/FixedTensors.h"
#include "gpu/model/OnnxReader.h"
#include "gpu/model/ReferenceNetwork.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Pellucida::models
{
// Compares the GPU reference computation of each shipped effect network with the CPU path, chunk
// by chunk, for compressor and limiter mode.
TEST (ShippedModelsOnTheGpuReference, AgreeWithTheCpuPathChunkByChunk)
{
    ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_MODELS_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
    // The reference network is prepared for this chunk length, and the CPU path is run with the
    // same chunks.
    constexpr int32_t chunk = 1024;

    for (const auto rate : familyRates)
    {
        ShippedModel model (bundleResourceFolder(), rate);
        const auto& bytes = model.effectModel();
        gpu::ModelDesc desc;
        gpu::FixedTensors fixed;
        gpu::ReferenceNetwork network;
        std::string error;
        ASSERT_TRUE (gpu::parseOnnxModel (bytes.data.get(), (size_t) bytes.size, desc, &error)) << error;
        ASSERT_TRUE (gpu::readFixedTensors (bytes.data.get(), (size_t) bytes.size, desc, fixed, &error)) << error;
        // Parsing the model, reading its fixed tensors and preparing the network must all succeed;
        // error holds the reason if one fails.
        ASSERT_TRUE (network.prepare (desc, fixed, chunk, {}, &error)) << error;

        // Eight chunks of drums, so the stream state is carried across seven chunk boundaries.
        const auto signal = drums (rate, 99u, -1.0f, 8 * chunk).samples;
        for (const auto mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz mode " + std::to_string (mode));
            model.condition (mode, 0.7f);
            const auto onCpu = model.process (signal, chunk);

            // The CPU model's weights for this conditioning, laid end to end, must be exactly as
            // many floats as the reference network takes.
            const auto weights = model.concatenatedWeights();
            ASSERT_EQ ((int64_t) weights.size(), network.weightFloats());
            const float* perStream[] = { weights.data() };
            // The state starts at zero, as a new stream does, so both paths begin from silence.
            std::vector<float> state ((size_t) network.stateFloatsPerStream(), 0.0f), output (signal.size());
            for (size_t offset = 0; offset < signal.size(); offset += chunk)
            {
                gpu::ReferenceChunk c;
                c.frames = chunk;
                c.weights = perStream;
                c.input = signal.data() + offset;
                c.output = output.data() + offset;
                c.stateIn = state.data();
                // The state goes in and out through the same buffer, so each chunk's resulting
                // state feeds the next chunk.
                c.stateOut = state.data();
                ASSERT_TRUE (network.process (c));
            }

            float largest = 0.0f;
            for (size_t i = 0; i < signal.size(); ++i)
                largest = std::max (largest, std::abs (output[i] - onCpu[i]));
            // The largest sample difference over the whole signal must stay below 1e-4.
            EXPECT_LT (largest, 1e-4f);
        }
    }
}
} // namespace Pellucida::models
