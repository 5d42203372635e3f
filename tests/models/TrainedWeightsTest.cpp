// The generator's reader of trained weight files: the hypernetwork it writes computes every
// weight tensor from {mode, reduction} with the file's coefficients and hidden features, and
// files that do not fit are refused.
#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtHyperModel.h"
#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/NetworkLayout.h"
#include "tools/modelgen/NetworkWeights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Pellucida::models
{
namespace
{
using namespace modelgen;

// Each tensor value then has 4 + 3 = 7 coefficients, one per feature row.
constexpr int hiddenCount = 3;

/** Half-precision bits of k / 256 for |k| <= 2048 (exact in half precision). */
uint16_t halfOf (int k)
{
    // Zero has no normalised form, so its all-zero bits are returned directly.
    if (k == 0)
        return 0;
    const uint16_t sign = k < 0 ? 0x8000 : 0;
    int m = std::abs (k), e = -8;
    // Shifts the mantissa into [1024, 2048), the 11 bits with the implicit leading one, moving the
    // exponent to match; for k = 3, nine left shifts give m = 1536 and e = -17, so the exponent
    // field is 8 and the fraction 512: 1.5 × 2^-7 = 3/256.
    while (m >= 2048) { m >>= 1; ++e; }
    while (m < 1024) { m <<= 1; --e; }
    return uint16_t (sign | uint16_t ((e + 10 + 15) << 10) | uint16_t (m & 0x3ff));
}

/** The coefficient with index i of tensor t: small multiples of 1/256. */
int coefficient (size_t t, size_t i) { return int ((t * 131 + i * 17) % 97) - 48; }

// Two base channels and kernel 2 keep the tensors small; every layer gets the split activation,
// which the file records as one byte per layer.
ModelOptions smallOptions()
{
    ModelOptions options;
    options.baseChannels = 2;
    for (auto& layer : options.layers)
    {
        layer.kernel = 2;
        layer.activation = Activation::split;
    }
    return options;
}

class TrainedWeightFile : public ::testing::Test
{
protected:
    fs::path file = fs::temp_directory_path() / ("pellucida-weights-" + std::to_string (::getpid()) + ".pcw");

    void TearDown() override { fs::remove (file); }

    /** Writes a file for smallOptions(); `cut` bytes are left off its end. */
    void write (const char* magic = "PCW1", size_t cut = 0)
    {
        std::string bytes (magic, 4);
        // Lowest byte first, so 48000 is written as 80 BB 00 00.
        auto u32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back (char ((v >> (8 * i)) & 0xff)); };
        auto f32 = [&] (float v) { uint32_t bits; std::memcpy (&bits, &v, 4); u32 (bits); };
        auto f16 = [&] (uint16_t v) { bytes.push_back (char (v & 0xff)); bytes.push_back (char (v >> 8)); };

        const auto options = smallOptions();
        const auto layout = makeLayout (options);
        const NetworkWeights shapes (layout);
        u32 (48000);
        u32 ((uint32_t) options.baseChannels);
        u32 (hiddenCount);
        u32 (2);
        for (auto f : options.downFactors)
            u32 ((uint32_t) f);
        for (const auto& layer : options.layers)
            bytes.push_back (char (layer.activation));
        // Two floats per hidden feature, then a bias each in the next loop; the first test
        // rebuilds tanh(0.5(k+1)·mode + (k−1)·reduction + 0.25k − 0.25) from these same numbers.
        for (int k = 0; k < hiddenCount; ++k)
        {
            f32 (0.5f * float (k + 1));
            f32 (-1.0f + float (k));
        }
        for (int k = 0; k < hiddenCount; ++k)
            f32 (0.25f * float (k) - 0.25f);

        u32 ((uint32_t) shapes.layers.size());
        for (size_t t = 0; t < shapes.layers.size(); ++t)
        {
            const auto n = shapes.layers[t].values.size();
            u32 ((uint32_t) n);
            // One half-precision coefficient per feature row and value, at index row × n + i, the
            // order the first test uses to rebuild each expected value.
            for (size_t i = 0; i < n * (4 + hiddenCount); ++i)
                f16 (halfOf (coefficient (t, i)));
        }
        u32 ((uint32_t) shapes.fixed.size());
        for (const auto& fixed : shapes.fixed)
        {
            u32 ((uint32_t) fixed.values.size());
            for (size_t i = 0; i < fixed.values.size(); ++i)
                f32 (0.125f);
        }

        // Dropping `cut` bytes from the end gives a truncated file; the default 0 leaves it whole.
        bytes.resize (bytes.size() - cut);
        std::ofstream (file, std::ios::binary) << bytes;
    }
};
} // namespace

TEST_F (TrainedWeightFile, HypernetworkComputesEveryWeightFromTheConditioning)
{
    ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_MODELS_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
    write();
    const auto pair = makeTrainedPair (file.string());
    OrtHyperModel hyper (pair.hyperModel.data(), pair.hyperModel.size());

    for (const auto& [mode, reduction] : { std::pair { 0.0f, 0.0f }, { 1.0f, 0.3f }, { 0.0f, 0.85f }, { 1.0f, 1.0f } })
    {
        SCOPED_TRACE (std::to_string (mode) + " " + std::to_string (reduction));
        const float conditioning[2] = { mode, reduction };
        const float* inputs[] = { conditioning };
        const auto outputs = hyper.run (inputs);

        // Feature rows: constant 1, mode, reduction, their product, then the hidden tanh features;
        // at {1, 0.3} the first four are 1, 1, 0.3, 0.3.
        double features[4 + hiddenCount] = { 1.0, mode, reduction, double (mode) * reduction };
        for (int k = 0; k < hiddenCount; ++k)
            features[4 + k] = std::tanh (0.5 * (k + 1) * mode + (-1.0 + k) * reduction + 0.25 * k - 0.25);

        for (size_t t = 0; t < outputs.size(); ++t)
        {
            const auto n = (size_t) outputs[t].elementCount;
            for (size_t i = 0; i < n; ++i)
            {
                double expected = 0.0;
                for (size_t row = 0; row < 4 + hiddenCount; ++row)
                    expected += features[row] * coefficient (t, row * n + i) / 256.0;
                ASSERT_NEAR (outputs[t].data[i], expected, 1e-5) << "tensor " << t << " value " << i;
            }
        }
    }
}

TEST_F (TrainedWeightFile, FilesThatDoNotFitAreRefused)
{
    struct Case
    {
        const char* name;
        const char* magic;
        size_t cut;
    };
    for (const auto& c : { Case { "whole", "PCW1", 0 }, Case { "other magic", "PCW2", 0 }, Case { "cut short", "PCW1", 3 } })
    {
        SCOPED_TRACE (c.name);
        write (c.magic, c.cut);
        // Only the untouched file with magic PCW1 must load; another magic, or a file 3 bytes
        // short, must throw runtime_error.
        if (c.cut == 0 && std::strcmp (c.magic, "PCW1") == 0)
            EXPECT_NO_THROW (makeTrainedPair (file.string()));
        else
            EXPECT_THROW (makeTrainedPair (file.string()), std::runtime_error);
    }

    // A file with more than its tensors
    write();
    // One byte past the last tensor must get the file refused, as must a path that does not exist.
    std::ofstream (file, std::ios::binary | std::ios::app) << "x";
    EXPECT_THROW (makeTrainedPair (file.string()), std::runtime_error);
    EXPECT_THROW (makeTrainedPair ((file.string() + ".missing")), std::runtime_error);
}
} // namespace Pellucida::models
