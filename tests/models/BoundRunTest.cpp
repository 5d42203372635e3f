// The effect network's bound run path (inputs and outputs bound once per shape to the model's
// own buffers) against the plain path (tensors and outputs made on every run), on the shipped
// models of every family: the same output, bit for bit, through chunk-length changes, new
// conditioning, state reads and writes, and a reset.
#include "ShippedModel.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "core/model/ResourceFile.h"
#include "core/model/SecureWipe.h"
#include "tests/support/Noise.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace Pellucida::models
{
namespace
{
using test::noise;

/** One of the bundle's resource files ("style.rsc"), deciphered. */
ResourceData readShipped (const std::string& fileName)
{
    char secret[secretBufferSize] {};
    perFileSecret (fileName.substr (0, fileName.rfind ('.')), secret);
    auto data = readResourceFile (bundleResourceFolder() + "/" + fileName, secret);
    secureWipe (secret, sizeof (secret));
    return data;
}

void condition (OrtHyperModel& hyper, float mode, float reduction)
{
    const float conditioning[2] = { mode, reduction };
    const float* inputs[] = { conditioning };
    const auto outputs = hyper.run (inputs);
    auto& weights = hyper.getWeightTensors();
    for (std::size_t i = 0; i < outputs.size(); ++i)
        std::copy_n (outputs[i].data, weights[i].size(), weights[i].begin());
}

/** Largest difference between two outputs; infinite for different sizes or a non-finite value. */
double largestDifference (std::span<const float> a, std::span<const float> b)
{
    if (a.size() != b.size())
        return INFINITY;
    double largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        const double d = std::abs ((double) a[i] - (double) b[i]);
        largest = std::isfinite (d) ? std::max (largest, d) : INFINITY;
    }
    return largest;
}

class BoundRun : public ::testing::TestWithParam<modelgen::ResourceFamily>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_MODELS_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
    }
};
} // namespace

TEST_P (BoundRun, GivesThePlainRunsOutputBitForBit)
{
    const auto& family = GetParam();
    const auto hyperBytes = readShipped (family.hyperFile);
    const auto effectBytes = readShipped (family.effectFile);
    ASSERT_NE (hyperBytes.data, nullptr);
    ASSERT_NE (effectBytes.data, nullptr);

    OrtHyperModel hyper (hyperBytes.data.get(), (std::size_t) hyperBytes.size);
    OrtAudioModel plain (effectBytes.data.get(), (std::size_t) effectBytes.size);
    OrtAudioModel bound (effectBytes.data.get(), (std::size_t) effectBytes.size);
    plain.setRunPath (OrtAudioModel::RunPath::plain);
    ASSERT_EQ (bound.getRunPath(), OrtAudioModel::RunPath::bound);
    plain.setChannels (2);
    bound.setChannels (2);
    condition (hyper, 0.0f, 0.4f);

    // Lengths that come back after others (kept bindings) and more lengths than are kept.
    const int lengths[] = { 256, 256, 1024, 256, 4096, 512, 768, 1280, 256, 1024, 256 };
    const auto input = noise (2 * 4096, 1);
    int chunk = 0;
    auto compare = [&] (int length) {
        SCOPED_TRACE ("chunk " + std::to_string (chunk) + ", " + std::to_string (length) + " samples");
        ++chunk;
        // Each channel's `length` samples, from the front of the noise.
        const std::span<const float> in (input.data(), (size_t) bound.getChannelCount() * (size_t) length);
        const auto a = plain.run (in, hyper.getWeightTensors(), length);
        const std::vector<float> expected (a.begin(), a.end());
        const auto b = bound.run (in, hyper.getWeightTensors(), length);
        ASSERT_EQ (b.size(), expected.size());
        EXPECT_TRUE (std::equal (expected.begin(), expected.end(), b.begin()))
            << "largest difference " << largestDifference (expected, b);
    };

    for (const int length : lengths)
        compare (length);

    // New conditioning written into the same weight arrays, as a weight update does.
    condition (hyper, 1.0f, 0.9f);
    for (const int length : { 256, 1024 })
        compare (length);

    // The state read from one path and written into the other carries on identically.
    for (int32_t k = 0; k < plain.getNumStateInputs(); ++k)
    {
        ASSERT_EQ (plain.getStateElementCount (k), bound.getStateElementCount (k));
        std::vector<float> a ((std::size_t) plain.getStateElementCount (k)), b (a.size());
        ASSERT_TRUE (plain.readState (k, a.data()));
        ASSERT_TRUE (bound.readState (k, b.data()));
        EXPECT_EQ (a, b) << "state " << k;
        const auto replaced = noise (a.size(), 100 + (unsigned) k);
        ASSERT_TRUE (plain.writeState (k, replaced.data()));
        ASSERT_TRUE (bound.writeState (k, replaced.data()));
    }
    compare (256);

    plain.resetState();
    bound.resetState();
    compare (512);

    // Back from one stream to two: a new state shape and new bindings.
    plain.setChannels (1);
    bound.setChannels (1);
    compare (256);
    plain.setChannels (2);
    bound.setChannels (2);
    compare (256);
}

// Switching paths in the middle of a stream keeps the state: the output goes on as if nothing
// had changed.
TEST_P (BoundRun, SwitchingPathsKeepsTheState)
{
    const auto& family = GetParam();
    const auto hyperBytes = readShipped (family.hyperFile);
    const auto effectBytes = readShipped (family.effectFile);
    OrtHyperModel hyper (hyperBytes.data.get(), (std::size_t) hyperBytes.size);
    OrtAudioModel steady (effectBytes.data.get(), (std::size_t) effectBytes.size);
    OrtAudioModel switching (effectBytes.data.get(), (std::size_t) effectBytes.size);
    condition (hyper, 1.0f, 0.7f);

    const auto input = noise (4 * 256, 2);
    for (int i = 0; i < 4; ++i)
    {
        switching.setRunPath (i % 2 == 0 ? OrtAudioModel::RunPath::plain : OrtAudioModel::RunPath::bound);
        const std::span<const float> chunk (input.data() + i * 256, 256);
        const auto a = steady.run (chunk, hyper.getWeightTensors(), 256);
        const std::vector<float> expected (a.begin(), a.end());
        const auto b = switching.run (chunk, hyper.getWeightTensors(), 256);
        EXPECT_TRUE (std::equal (expected.begin(), expected.end(), b.begin(), b.end())) << "chunk " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (ShippedFamilies, BoundRun, ::testing::ValuesIn (modelgen::resourceFamilies),
                          [] (const auto& info) { return std::to_string (info.param.sampleRate); });
} // namespace Pellucida::models
