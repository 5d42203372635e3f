/*
 * Tests the model generator through its serialized output. A parameterized list of preset pairs
 * must pass validation and keep the effect graph's input and output contract with the
 * hypernetwork. Each pair must also read back, through the test-side interpretation of the
 * reader's rules, as the structure its options describe. Further tests cover static conditioning,
 * seed determinism, the range the coverage presets span, option rejection, the gain values and
 * validation of broken bytes. The channel tables in the anonymous namespace give each slot's
 * expected widths in units of the base channel count.
 */
#include "GraphInterpretation.h"

#include "gpu/ModelFormat.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>

using namespace Pellucida::modelgen;
namespace format = Pellucida::gpu::format;

namespace
{
// An unparsable buffer fails the test through EXPECT, but the function still returns an empty
// model, so later checks report failures instead of reading garbage.
onnx::ModelProto parse (const std::vector<uint8_t>& bytes)
{
    onnx::ModelProto model;
    EXPECT_TRUE (model.ParseFromArray (bytes.data(), (int) bytes.size()));
    return model;
}

/** A declared shape: fixed sizes as numbers, open ones as -1 (and their names collected). */
std::vector<int64_t> shapeOf (const onnx::ValueInfoProto& info, std::vector<std::string>* openNames = nullptr)
{
    std::vector<int64_t> dims;
    for (const auto& d : info.type().tensor_type().shape().dim())
    {
        // Any dimension without a fixed value becomes -1. When openNames is given, its dim_param
        // is appended in order, and an unnamed dimension appends an empty name.
        dims.push_back (d.has_dim_value() ? d.dim_value() : -1);
        if (! d.has_dim_value() && openNames != nullptr)
            openNames->push_back (d.dim_param());
    }
    return dims;
}

ModelOptions withIo (ModelOptions options, int io)
{
    options.ioChannels = io;
    return options;
}

// Every layer gets the same kernel, and all other option fields keep their defaults.
ModelOptions withFactors (std::array<int, 4> factors, int kernel, bool withOc)
{
    ModelOptions options;
    options.downFactors = factors;
    options.withOutputLayer = withOc;
    for (auto& layer : options.layers)
        layer.kernel = kernel;
    return options;
}

ModelOptions staticOf (ModelOptions options)
{
    options.staticWeights = true;
    return options;
}

// One parameter of the suite: name becomes the test suffix, and make builds a fresh pair each time
// a test calls it.
struct Variant
{
    const char* name;
    std::function<GeneratedPair()> make;
    ModelOptions options;   ///< the structure the pair is built on, as the generator sees it
};

/** C1 and UC2 of the copying presets are plain layers without activation. */
ModelOptions copyPath (ModelOptions options)
{
    // This is applied only to the expected options. The passthrough and gain builders receive the
    // options unchanged, so the structural test passes only if they force these two slots
    // themselves.
    for (auto slot : { slotC1, slotUC2 })
    {
        options.layers[(size_t) slot].separable = false;
        options.layers[(size_t) slot].activation = Activation::none;
    }
    return options;
}

std::vector<Variant> variants()
{
    const auto cover0 = coverageOptions (0);
    const auto cover1 = coverageOptions (1);
    // wide uses factor 8 everywhere, kernel 2 and the output layer. narrow uses factor 2, kernel 1
    // and no output layer.
    const auto wide = withFactors ({ 8, 8, 8, 8 }, 2, true);
    const auto narrow = withFactors ({ 2, 2, 2, 2 }, 1, false);
    auto longBottom = withFactors ({ 4, 4, 4, 4 }, 3, true);
    // A 33-tap kernel on C5 and OC makes their state tensors 32 columns wide.
    longBottom.layers[slotC5].kernel = 33;
    longBottom.layers[slotOC].kernel = 33;
    // Each random variant has a fixed seed, so every run builds the same bytes.
    return {
        { "passthrough_mono", [] { return makePassthroughPair(); }, copyPath ({}) },
        { "passthrough_stereo", [] { return makePassthroughPair (withIo ({}, 2)); }, copyPath (withIo ({}, 2)) },
        { "passthrough_static", [] { return makePassthroughPair (staticOf ({})); }, copyPath (staticOf ({})) },
        { "passthrough_coverage", [cover0] { return makePassthroughPair (cover0); }, copyPath (cover0) },
        { "gain_mono", [] { return makeGainPair(); }, copyPath ({}) },
        { "gain_stereo", [] { return makeGainPair (withIo ({}, 2)); }, copyPath (withIo ({}, 2)) },
        { "random_coverage0", [cover0] { return makeRandomPair (cover0, 7); }, cover0 },
        { "random_coverage1", [cover1] { return makeRandomPair (cover1, 7); }, cover1 },
        { "random_coverage0_stereo", [cover0] { return makeRandomPair (withIo (cover0, 2), 3); }, withIo (cover0, 2) },
        { "random_factors8", [wide] { return makeRandomPair (wide, 11); }, wide },
        { "random_factors2_static", [narrow] { return makeRandomPair (staticOf (narrow), 11); }, staticOf (narrow) },
        { "random_long_bottom_kernels", [longBottom] { return makeRandomPair (longBottom, 13); }, longBottom },
    };
}

// gtest finds this overload by argument lookup and prints a variant by its name instead of its raw
// bytes.
void PrintTo (const Variant& variant, std::ostream* os)
{
    *os << variant.name;
}

class EveryVariant : public ::testing::TestWithParam<Variant>
{
};

// Each instance's suffix is the variant name, so variant names must stay unique and be valid gtest
// name characters.
INSTANTIATE_TEST_SUITE_P (ModelGenerator, EveryVariant, ::testing::ValuesIn (variants()),
                          [] (const auto& info) { return std::string (info.param.name); });

int effectiveOut (int slot, int j)
{
    // Output width of each slot in units of j: the encoder slots double from 1 to 16, slot 5 is 1,
    // and the decoder slots halve in pairs. For a separable layer this is the pointwise output, so
    // effectiveOut(7, 8) = 64.
    static constexpr int outInJ[14] = { 1, 2, 4, 8, 16, 1, 8, 8, 4, 4, 2, 2, 1, 1 };
    return outInJ[slot] * j;
}

int inChannels (int slot, int j, int io)
{
    // Input widths in units of j. Slot 0 reads the audio channels instead, so its table entry is
    // never used; for example, inChannels(6, 8, 2) = 128.
    static constexpr int inInJ[14] = { 0, 1, 2, 4, 8, 1, 16, 16, 8, 8, 4, 4, 2, 2 };
    return slot == 0 ? io : inInJ[slot] * j;
}
} // namespace

TEST_P (EveryVariant, BothModelsPassTheOnnxCheckerAndStrictShapeInference)
{
    const auto pair = GetParam().make();
    std::string error;
    EXPECT_TRUE (validateModel (pair.hyperModel, error)) << error;
    EXPECT_TRUE (validateModel (pair.effectModel, error)) << error;
}

TEST_P (EveryVariant, EffectNetworkFollowsTheGraphContract)
{
    const auto& o = GetParam().options;
    const auto pair = GetParam().make();
    const auto hyper = parse (pair.hyperModel);
    const auto effect = parse (pair.effectModel);
    const auto& inputs = effect.graph().input();
    const auto& outputs = effect.graph().output();
    const auto j = o.baseChannels;

    // 14 state inputs, the weights, the audio; 14 state outputs and the audio.
    ASSERT_EQ (inputs.size(), 14 + hyper.graph().output_size() + 1);
    // The 14 state outputs in slot order, then the audio. On the input side, a hypernetwork with 3
    // outputs gives 14 + 3 + 1 = 18 inputs.
    ASSERT_EQ (outputs.size(), 15);

    std::vector<std::string> stateOpen, audioOpen, audioOutOpen;
    for (int slot = 0; slot < 14; ++slot)
    {
        SCOPED_TRACE (format::slotNames[(size_t) slot]);
        const auto present = slot != slotOC || o.withOutputLayer;
        // Only the output-layer slot can be absent. An absent slot still has state tensors, but
        // their last dimension is 0; a present slot with kernel 3 expects {-1, in, 2}.
        const std::vector<int64_t> expected { -1, inChannels (slot, j, o.ioChannels),
                                              present ? o.layers[(size_t) slot].kernel - 1 : 0 };
        EXPECT_EQ (inputs[slot].name(), std::string (format::slotNames[(size_t) slot]) + "_s");
        // The open names of the states are collected to check below that they all equal the stream
        // dimension of the audio.
        EXPECT_EQ (shapeOf (inputs[slot], &stateOpen), expected);
        EXPECT_EQ (shapeOf (outputs[slot]), expected);
    }

    // The weight inputs are the hypernetwork's outputs, in order and shape.
    for (int i = 0; i < hyper.graph().output_size(); ++i)
    {
        const auto& fed = inputs[14 + i];
        EXPECT_EQ (fed.name(), hyper.graph().output (i).name());
        const auto shape = shapeOf (fed);
        EXPECT_EQ (shape, shapeOf (hyper.graph().output (i)));
        // Every weight input must be fully fixed, with no open dimensions.
        for (auto d : shape)
            EXPECT_GT (d, 0) << fed.name();
    }

    const auto& audio = inputs[inputs.size() - 1];
    EXPECT_EQ (audio.name(), format::audioInputName);
    // Audio is {open, io, open}, and the audio output must repeat both the shape and the names of
    // its open dimensions.
    const auto audioShape = shapeOf (audio, &audioOpen);
    ASSERT_EQ (audioShape.size(), 3u);
    EXPECT_EQ (audioShape[0], -1);
    EXPECT_EQ (audioShape[1], o.ioChannels);
    EXPECT_EQ (audioShape[2], -1);
    EXPECT_EQ (shapeOf (outputs[14], &audioOutOpen), audioShape);
    EXPECT_EQ (audioOutOpen, audioOpen);

    // The stream count is one open dimension shared by every state and audio tensor.
    ASSERT_EQ (audioOpen.size(), 2u);
    // The two open audio dimensions must have different names, and only the first is shared with
    // the states.
    EXPECT_NE (audioOpen[0], audioOpen[1]);
    for (const auto& name : stateOpen)
        EXPECT_EQ (name, audioOpen[0]);

    // The hypernetwork takes {mode, reduction}.
    ASSERT_EQ (hyper.graph().input_size(), 1);
    EXPECT_EQ (shapeOf (hyper.graph().input (0)), (std::vector<int64_t> { 1, 2 }));
}

TEST_P (EveryVariant, ReaderConventionsDescribeTheChosenStructure)
{
    const auto& o = GetParam().options;
    const auto pair = GetParam().make();
    // d is what the reader's rules make of the effect graph, and an empty error means the reader
    // accepts it.
    const auto d = test::interpretEffectModel (parse (pair.effectModel));
    ASSERT_EQ (d.error, "");

    const auto j = o.baseChannels;
    EXPECT_EQ (d.baseChannels, j);
    EXPECT_EQ (d.ioChannels, o.ioChannels);
    EXPECT_EQ (d.isStatic, o.staticWeights);
    const auto& f = o.downFactors;
    // The reader lists the encoder factors and then mirrors them for the decoder, so {2, 4, 8, 4}
    // reads as {2, 4, 8, 4, 4, 8, 4, 2}.
    EXPECT_EQ (d.factors, (std::array<int, 8> { f[0], f[1], f[2], f[3], f[3], f[2], f[1], f[0] }));

    std::vector<test::Interpretation::Tensor> expectedTensors;
    for (int slot = 0; slot < 14; ++slot)
    {
        SCOPED_TRACE (format::slotNames[(size_t) slot]);
        const auto& want = o.layers[(size_t) slot];
        const auto& got = d.layers[(size_t) slot];
        const auto present = slot != slotOC || o.withOutputLayer;
        ASSERT_EQ (got.present, present);
        // A present slot's state input sits at the index of its slot, so the state inputs lead the
        // graph in slot order. An absent slot reads as -1.
        EXPECT_EQ (d.stateInputIndex[(size_t) slot], present ? slot : -1);
        if (! present)
            continue;

        const auto in = inChannels (slot, j, o.ioChannels);
        const auto out = effectiveOut (slot, j);
        EXPECT_EQ (got.inChannels, in);
        EXPECT_EQ (got.kernel, want.kernel);
        EXPECT_EQ (got.activation, int (want.activation));
        // A separable layer is a depthwise convolution with in groups and in outputs, followed by
        // a pointwise convolution to out. A plain layer has one group and reports pointwise output
        // 0.
        EXPECT_EQ (got.group, want.separable ? in : 1);
        EXPECT_EQ (got.outChannels, want.separable ? in : out);
        EXPECT_EQ (got.pointwiseOut, want.separable ? out : 0);
        if (want.separable)
        {
            EXPECT_EQ (got.pointwiseActivation, int (want.pointwiseActivation));
        }

        const auto firstOut = want.separable ? in : out;
        // Tensors are expected slot by slot as weight and then bias of the first convolution, then
        // the pointwise weight and bias. For slot 6 with j = 4 and kernel 3 (in 64, out 32), a
        // separable layer gives 192, 64, 2048 and 32, while a plain one gives 6144 and 32.
        expectedTensors.push_back ({ slot, false, false, int64_t (firstOut) * (want.separable ? 1 : in) * want.kernel });
        expectedTensors.push_back ({ slot, false, true, firstOut });
        if (want.separable)
        {
            expectedTensors.push_back ({ slot, true, false, int64_t (in) * out });
            expectedTensors.push_back ({ slot, true, true, out });
        }
    }

    // The reader must find the same tensors in the same order with the same value counts.
    ASSERT_EQ (d.tensors.size(), expectedTensors.size());
    for (size_t i = 0; i < expectedTensors.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (d.tensors[i].slot, expectedTensors[i].slot);
        EXPECT_EQ (d.tensors[i].pointwise, expectedTensors[i].pointwise);
        EXPECT_EQ (d.tensors[i].isBias, expectedTensors[i].isBias);
        EXPECT_EQ (d.tensors[i].floatCount, expectedTensors[i].floatCount);
    }

    // The thirty fixed tensors the GPU backends read, with their exact value counts.
    std::vector<int64_t> fixedCounts { int64_t (j) * f[0], 4LL * j * f[2], 8LL * j * f[2], 2LL * j * f[0] };
    for (int level = 0; level < 4; ++level)
    {
        // Per gate level, c halves from 8j, so j = 4 gives 32, 16, 8 and 4. Each level adds six
        // counts, h·c, h, h·c, h, h and 1, so level 0 gives 512, 16, 512, 16, 16 and 1 for indices
        // 4 to 9.
        const int64_t c = (8 * j) >> level, h = c / 2;
        for (auto n : { h * c, h, h * c, h, h, int64_t (1) })
            fixedCounts.push_back (n);
    }
    // Indices 28 and 29, which the format test ties to the head weight and bias names, hold j·io
    // and io values.
    fixedCounts.push_back (int64_t (j) * o.ioChannels);
    fixedCounts.push_back (o.ioChannels);

    for (int i = 0; i < format::fixedTensorCount; ++i)
    {
        const auto name = format::fixedTensorName (i);
        // Each fixed name must appear exactly once among the float initializers.
        ASSERT_EQ (d.initializerCounts.count (name), 1u) << name;
        EXPECT_EQ (d.initializerCounts.at (name), fixedCounts[(size_t) i]) << name;
    }
}

TEST (ModelGenerator, StaticModelsTakeTheConditioningThroughAnUnusedInput)
{
    // This test relies on coverage variant 1 being the static one.
    const auto pair = makeRandomPair (coverageOptions (1), 5);
    const auto hyper = parse (pair.hyperModel);
    const auto effect = parse (pair.effectModel);

    ASSERT_EQ (hyper.graph().output_size(), 1);
    EXPECT_EQ (hyper.graph().output (0).name(), format::staticConditioningName);
    // The 16 inputs are the 14 states, the conditioning and the audio.
    ASSERT_EQ (effect.graph().input_size(), 16);
    EXPECT_EQ (effect.graph().input (14).name(), format::staticConditioningName);
    // The conditioning input is declared, but no node reads it.
    for (const auto& node : effect.graph().node())
        for (const auto& input : node.input())
            EXPECT_NE (input, format::staticConditioningName) << node.name();
}

TEST (ModelGenerator, SameSeedGivesTheSameBytesAndAnotherSeedOtherWeights)
{
    for (int variant : { 0, 1 })
    {
        SCOPED_TRACE (variant);
        const auto options = coverageOptions (variant);
        const auto a = makeRandomPair (options, 42);
        const auto b = makeRandomPair (options, 42);
        const auto c = makeRandomPair (options, 43);
        EXPECT_EQ (a.hyperModel, b.hyperModel);
        EXPECT_EQ (a.effectModel, b.effectModel);
        // A different seed must change the bytes without changing how many there are.
        EXPECT_NE (a.effectModel, c.effectModel);
        EXPECT_EQ (a.effectModel.size(), c.effectModel.size());
    }
    // The gain pair takes no seed and must come out byte-identical on every call.
    EXPECT_EQ (makeGainPair().hyperModel, makeGainPair().hyperModel);
}

TEST (ModelGenerator, CoverageVariantsTogetherUseEveryChoice)
{
    std::set<int> activations, factors, kernels;
    std::set<bool> withOc, isStatic;
    std::set<int> separableSlots;
    for (int variant : { 0, 1 })
    {
        const auto o = coverageOptions (variant);
        withOc.insert (o.withOutputLayer);
        isStatic.insert (o.staticWeights);
        factors.insert (o.downFactors.begin(), o.downFactors.end());
        // Each variant's factors multiply to 256, as {2, 4, 8, 4} does.
        EXPECT_EQ (o.downFactors[0] * o.downFactors[1] * o.downFactors[2] * o.downFactors[3], 256);
        for (int slot = 0; slot < 14; ++slot)
        {
            const auto& layer = o.layers[(size_t) slot];
            activations.insert (int (layer.activation));
            kernels.insert (layer.kernel);
            if (layer.separable)
            {
                separableSlots.insert (slot);
                activations.insert (int (layer.pointwiseActivation));
            }
        }
    }
    // These sets are unions over both variants, so each choice only has to appear in one of them.
    EXPECT_EQ (activations, (std::set<int> { 0, 1, 2 }));
    EXPECT_EQ (factors, (std::set<int> { 2, 4, 8 }));
    EXPECT_EQ (kernels, (std::set<int> { 1, 2, 3, 4 }));
    EXPECT_EQ (withOc.size(), 2u);
    EXPECT_EQ (isStatic.size(), 2u);
    // Across both variants, only the four UC slots are ever separable.
    EXPECT_EQ (separableSlots, (std::set<int> { slotUC5, slotUC4, slotUC3, slotUC2 }));
    // Only variants 0 and 1 exist.
    EXPECT_THROW (coverageOptions (2), std::invalid_argument);
}

TEST (ModelGenerator, OptionsNoValidModelHasAreRejected)
{
    struct Case
    {
        const char* what;
        std::function<void (ModelOptions&)> change;
    };
    const Case cases[] = {
        { "io channels 0", [] (ModelOptions& o) { o.ioChannels = 0; } },
        { "io channels 3", [] (ModelOptions& o) { o.ioChannels = 3; } },
        { "base channels 1", [] (ModelOptions& o) { o.baseChannels = 1; } },
        { "factor 3", [] (ModelOptions& o) { o.downFactors[2] = 3; } },
        { "factor 16", [] (ModelOptions& o) { o.downFactors[0] = 16; } },
        { "kernel 0", [] (ModelOptions& o) { o.layers[slotC3].kernel = 0; } },
        { "separable encoder layer", [] (ModelOptions& o) { o.layers[slotC2].separable = true; } },
        { "separable U4", [] (ModelOptions& o) { o.layers[slotU4].separable = true; } },
        { "unknown activation", [] (ModelOptions& o) { o.layers[slotU3].activation = Activation (7); } },
    };

    // Each case changes one field of the default options, and all three builders must reject it
    // with invalid_argument.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ModelOptions options;
        c.change (options);
        EXPECT_THROW (makeRandomPair (options, 1), std::invalid_argument);
        EXPECT_THROW (makePassthroughPair (options), std::invalid_argument);
        EXPECT_THROW (makeGainPair (options), std::invalid_argument);
    }
}

TEST (ModelGenerator, GainFallsWithReductionAndIsLowerForTheLimiter)
{
    struct Case
    {
        float mode, reduction, gain;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0f }, { 1.0f, 0.0f, 1.0f },
        { 0.0f, 1.0f, 0.5f }, { 1.0f, 1.0f, 0.25f },
        { 0.0f, 0.5f, 0.75f }, { 1.0f, 0.5f, 0.625f },
    };
    // Exact equality works because every listed value is exactly representable. The cases fit gain
    // = 1 − reduction·(0.5 + 0.25·mode), so mode 1 at reduction 0.5 gives 0.625.
    for (const auto& c : cases)
        EXPECT_EQ (gainModelGain (c.mode, c.reduction), c.gain) << c.mode << " " << c.reduction;

    // 0.6 has no exact float form, so this case compares within a tolerance.
    EXPECT_NEAR (gainModelGain (0.0f, 0.6f), 0.7f, 1e-7f);
    // r takes the exact values 0 to 0.875 in steps of 0.125. Gain must fall strictly up to r = 1,
    // and mode 1 must never exceed mode 0.
    for (float r = 0.0f; r < 1.0f; r += 0.125f)
    {
        EXPECT_GT (gainModelGain (0.0f, r), gainModelGain (0.0f, r + 0.125f));
        EXPECT_GE (gainModelGain (0.0f, r), gainModelGain (1.0f, r));
    }
}

TEST (ModelGenerator, ValidationRejectsBytesThatAreNoModel)
{
    std::string error;
    // Three 0xff bytes do not parse as a model, and the failure must fill error.
    EXPECT_FALSE (validateModel ({ 0xff, 0xff, 0xff }, error));
    EXPECT_FALSE (error.empty());

    // A model whose graph uses an operator that does not exist.
    onnx::ModelProto model = parse (makePassthroughPair().effectModel);
    // A model that parses but uses an unknown op type must fail validation too.
    model.mutable_graph()->mutable_node (0)->set_op_type ("NoSuchOperator");
    std::string bytes;
    model.SerializeToString (&bytes);
    // error is cleared so that the check below sees only the second call's message.
    error.clear();
    EXPECT_FALSE (validateModel (std::vector<uint8_t> (bytes.begin(), bytes.end()), error));
    EXPECT_FALSE (error.empty());
}
