#pragma once

// Generated model variants and helpers to edit their graphs, shared by the reader and the
// reference tests.

#include "tools/modelgen/ModelGenerator.h"
#include "tools/modelgen/NetworkLayout.h"
#include "tools/modelgen/NetworkWeights.h"

#include <onnx/onnx_pb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace Pellucida::gpu::testing
{
using namespace Pellucida::modelgen;

enum class Weights { random, passthrough, gain };

/** A model the generator builds, with the structure it is built on. */
struct Variant
{
    std::string name;
    ModelOptions options;
    Weights weights = Weights::random;
    uint32_t seed = 1;
    /** The chunk lengths the agreement tests run one after the other, or empty for their own
        choice from the block multiple. */
    std::vector<int32_t> chunkLengths {};

    GeneratedPair make() const
    {
        switch (weights)
        {
            case Weights::passthrough: return makePassthroughPair (options);
            case Weights::gain: return makeGainPair (options);
            case Weights::random:
            default: return makeRandomPair (options, seed);
        }
    }

    /** The structure as the generator builds it (the copying presets force C1 and UC2 to
        plain layers without activation; the gain pair is never static). */
    NetworkLayout layout() const
    {
        auto o = options;
        if (weights != Weights::random)
            for (auto slot : { slotC1, slotUC2 })
            {
                o.layers[(size_t) slot].separable = false;
                o.layers[(size_t) slot].activation = Activation::none;
            }
        if (weights == Weights::gain)
            o.staticWeights = false;
        return makeLayout (o);
    }
};

/** Names the variant in test output instead of its bytes. */
inline void PrintTo (const Variant& variant, std::ostream* os)
{
    *os << variant.name;
}

inline ModelOptions withFactors (std::array<int, 4> factors, int kernel, bool withOc, bool isStatic = false)
{
    ModelOptions options;
    options.downFactors = factors;
    options.withOutputLayer = withOc;
    options.staticWeights = isStatic;
    for (auto& layer : options.layers)
        layer.kernel = kernel;
    return options;
}

/** The shipped models' structure (J = 4, factors 4, 4, 4, 4, OC, hypernetwork-driven, the
    shipped activations: none at C1, U2 and UC2, split elsewhere) with 33 taps in C5 and OC and
    3 in every other slot: a causal memory of about 17 k samples. */
inline ModelOptions longMemoryOptions()
{
    ModelOptions options;
    for (auto& layer : options.layers)
        layer = { 3, Activation::split, false, Activation::tanh };
    for (auto slot : { slotC1, slotU2, slotUC2 })
        options.layers[(size_t) slot].activation = Activation::none;
    options.layers[slotC5].kernel = 33;
    options.layers[slotOC].kernel = 33;
    return options;
}

/** A structure drawn from `seed`: kernels 1 to 5, every activation kind, separable fusion
    layers, OC or not, static or run-time weights, mono or stereo, factors of 2, 4 and 8 with a
    block multiple of at most 512. */
inline ModelOptions randomOptions (uint32_t seed)
{
    std::mt19937 random (seed);
    auto pick = [&random] (int n) { return int (random() % uint32_t (n)); };

    ModelOptions options;
    options.baseChannels = 2 + pick (4);
    options.ioChannels = 1 + pick (2);
    options.withOutputLayer = pick (2) == 0;
    options.staticWeights = pick (2) == 0;
    do
    {
        for (auto& f : options.downFactors)
            f = 2 << pick (3);
    } while (options.downFactors[0] * options.downFactors[1] * options.downFactors[2] * options.downFactors[3] > 512);

    for (int slot = 0; slot < slotCount; ++slot)
    {
        auto& layer = options.layers[(size_t) slot];
        layer.kernel = 1 + pick (5);
        layer.activation = Activation (pick (3));
        layer.pointwiseActivation = Activation (pick (3));
        layer.separable = isFusionSlot (slot) && pick (2) == 0;
    }
    // C5 keeps more history than one level-4 frame, so that a one-block chunk is shorter.
    options.layers[slotC5].kernel = 3 + pick (3);
    return options;
}

/** Every kind of model the generator writes: static and run-time weights, with and without
    OC, separable layers, factors 2, 4 and 8, mono and stereo. */
inline std::vector<Variant> generatedVariants()
{
    auto stereo = [] (ModelOptions o) { o.ioChannels = 2; return o; };
    std::vector<Variant> variants {
        { "coverage0", coverageOptions (0), Weights::random, 7 },
        { "coverage1", coverageOptions (1), Weights::random, 7 },
        { "coverage0_stereo", stereo (coverageOptions (0)), Weights::random, 3 },
        { "coverage1_dynamic", [] { auto o = coverageOptions (1); o.staticWeights = false; return o; }(), Weights::random, 5 },
        { "coverage0_static", [] { auto o = coverageOptions (0); o.staticWeights = true; return o; }(), Weights::random, 5 },
        { "factors8_oc", withFactors ({ 8, 8, 8, 8 }, 2, true), Weights::random, 11 },
        { "factors2_static", withFactors ({ 2, 2, 2, 2 }, 1, false, true), Weights::random, 11 },
        { "kernel4_short_chunks", withFactors ({ 2, 4, 8, 4 }, 4, true), Weights::random, 13 },
        { "passthrough_static", [] { ModelOptions o; o.staticWeights = true; return o; }(), Weights::passthrough, 1 },
        { "gain_stereo", stereo ({}), Weights::gain, 1 },
        // Every chunk length the engine runs, long and short ones in turn, so that C5 and OC
        // see chunks of 1 to 16 frames against their 32 frames of history.
        { "long_memory", longMemoryOptions(), Weights::random, 21, { 256, 4096, 512, 1024, 256, 2048, 3072, 768, 1536 } },
        { "odd_split", [] {
              // J = 3: split activations on odd channel counts (3 and 3 x 2^n).
              ModelOptions o;
              o.baseChannels = 3;
              for (auto& layer : o.layers)
                  layer = { 2, Activation::split, false, Activation::split };
              o.layers[slotUC2].separable = true;
              o.layers[slotUC4].separable = true;
              return o; }(), Weights::random, 9 },
    };
    for (uint32_t seed = 1; seed <= 6; ++seed)
        variants.push_back ({ "random_structure" + std::to_string (seed), randomOptions (seed), Weights::random, 100 + seed });
    return variants;
}

inline onnx::ModelProto decode (const std::vector<uint8_t>& bytes)
{
    onnx::ModelProto model;
    EXPECT_TRUE (model.ParseFromArray (bytes.data(), (int) bytes.size()));
    return model;
}

inline std::vector<uint8_t> encode (const onnx::ModelProto& model)
{
    std::string bytes;
    EXPECT_TRUE (model.SerializeToString (&bytes));
    return { bytes.begin(), bytes.end() };
}

/** The node of that name (for example "/conv2/Conv"), or null. */
inline onnx::NodeProto* findNode (onnx::ModelProto& model, const std::string& name)
{
    for (auto& node : *model.mutable_graph()->mutable_node())
        if (node.name() == name)
            return &node;
    return nullptr;
}

inline onnx::ValueInfoProto* findInput (onnx::ModelProto& model, const std::string& name)
{
    for (auto& input : *model.mutable_graph()->mutable_input())
        if (input.name() == name)
            return &input;
    return nullptr;
}

inline onnx::TensorProto* findInitializer (onnx::ModelProto& model, const std::string& name)
{
    for (auto& tensor : *model.mutable_graph()->mutable_initializer())
        if (tensor.name() == name)
            return &tensor;
    return nullptr;
}

inline onnx::AttributeProto* findAttribute (onnx::NodeProto& node, const std::string& name)
{
    for (auto& a : *node.mutable_attribute())
        if (a.name() == name)
            return &a;
    return nullptr;
}

/** Sets dimension `index` of a declared input to a value (or, for a negative value, leaves
    it without one). */
inline void setInputDim (onnx::ModelProto& model, const std::string& name, int index, int64_t value)
{
    auto* input = findInput (model, name);
    ASSERT_NE (input, nullptr) << name;
    auto* dim = input->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim (index);
    if (value < 0)
        dim->set_dim_param ("open");
    else
        dim->set_dim_value (value);
}
} // namespace Pellucida::gpu::testing
