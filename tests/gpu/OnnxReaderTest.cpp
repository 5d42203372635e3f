/*
 * Tests the ONNX reader against models from the generator. For each generated variant it parses
 * the effect model into a description whose caller-owned fields carry marks. It then compares the
 * structure, state layout, tensor list, stored weights and fixed tensors with the layout and
 * weights the generator built the model from. A table of broken models, each a decoded base model
 * with one edit, checks that each edit gets its own error code and leaves the target description
 * as it was. Smaller tests cover bytes that are no model, the pooling default, state input
 * positions, tensor order, activation detection from consumer nodes, slot names and fixed tensor
 * errors.
 */
#include "GeneratedModels.h"

#include "gpu/ModelFormat.h"
#include "gpu/model/FixedTensors.h"
#include "gpu/model/OnnxReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <iostream>
#include <limits>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
// Starts from float_data, but when raw_data is non-empty the raw bytes replace it, read as 4-byte
// floats; a raw length that is not a multiple of 4 drops its tail, so 10 bytes give 2 floats.
std::vector<float> floatsOf (const onnx::TensorProto& t)
{
    std::vector<float> values (t.float_data().begin(), t.float_data().end());
    if (! t.raw_data().empty())
    {
        values.resize (t.raw_data().size() / 4);
        std::memcpy (values.data(), t.raw_data().data(), values.size() * 4);
    }
    return values;
}

void setFloats (onnx::TensorProto& t, const std::vector<float>& values)
{
    // Clearing float_data leaves the values only in raw_data, so a tensor that was generated with
    // float_data does not end up holding two lists.
    t.clear_float_data();
    t.set_raw_data (std::string (reinterpret_cast<const char*> (values.data()), values.size() * 4));
}

/** Parses into a description whose caller-owned fields carry marks. */
struct Parsed
{
    // The return value of parseOnnxModel, with the error text it wrote into `error`.
    bool ok = false;
    std::string error;
    ModelDesc desc;
};

// Only compared, never followed: it lets the tests see whether the reader overwrote the
// caller-owned instance field.
GpuInstance* const markedInstance = reinterpret_cast<GpuInstance*> (uintptr_t (0x1000));

Parsed parse (const std::vector<uint8_t>& bytes)
{
    Parsed p;
    // Slot 9 and the marked instance are set before parsing so that the tests can check the reader
    // keeps them, as ModelDesc assignment does.
    p.desc.modelSlot = 9;
    p.desc.instance = markedInstance;
    p.ok = parseOnnxModel (bytes.data(), bytes.size(), p.desc, &p.error);
    return p;
}

class EveryVariant : public ::testing::TestWithParam<Variant>
{
};

// Each generated test takes the variant's name, which gtest accepts only because the names are
// unique and contain just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (OnnxReader, EveryVariant, ::testing::ValuesIn (generatedVariants()),
                          [] (const auto& info) { return info.param.name; });
} // namespace

TEST_P (EveryVariant, ReaderDescribesTheGeneratedStructure)
{
    const auto& variant = GetParam();
    // layout() applies the same overrides that the passthrough and gain presets apply in make(),
    // so the expected structure matches the bytes that were written.
    const auto layout = variant.layout();
    const auto pair = variant.make();
    const auto p = parse (pair.effectModel);
    ASSERT_TRUE (p.ok) << p.error;
    const auto& d = p.desc;

    EXPECT_EQ (d.modelSlot, 9);
    EXPECT_EQ (d.instance, markedInstance);
    EXPECT_EQ (d.baseChannels, layout.baseChannels);
    EXPECT_EQ (d.ioChannels, layout.ioChannels);
    EXPECT_EQ (d.isStatic, layout.options.staticWeights);
    // Eight factors: four down-sampling ones, then the four up-sampling ones in reverse.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (d.resampleFactors[i], layout.factors[i]) << "f" << i;

    const auto& f = layout.factors;
    // The block multiple is the product of the four down factors, for example 2 × 4 × 8 × 4 = 256.
    EXPECT_EQ (d.blockMultiple(), int64_t (f[0]) * f[1] * f[2] * f[3]);

    int64_t state = 0;
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        SCOPED_TRACE (format::slotNames[(size_t) slot]);
        const auto& want = layout.slots[(size_t) slot];
        const auto& got = d.layers[(size_t) slot];
        ASSERT_EQ (got.present, want.present);
        // With the generator's input names, each present slot's state input is found at the slot's
        // own index, even when OC is absent; absent slots get -1.
        EXPECT_EQ (d.stateInputIndex[(size_t) slot], want.present ? slot : -1);
        // Offsets are checked before skipping absent slots, so an absent slot must sit at the
        // running total without adding to it.
        EXPECT_EQ (d.stateOffset (slot), state);
        if (! want.present)
            continue;
        EXPECT_EQ (got.inChannels, want.inChannels);
        EXPECT_EQ (got.outChannels, want.outChannels);
        EXPECT_EQ (got.kernel, want.kernel);
        EXPECT_EQ (got.group, want.group);
        EXPECT_EQ (got.activation, int (want.activation));
        EXPECT_EQ (got.pointwiseOut, want.pointwiseOut);
        if (want.pointwiseOut > 0)
        {
            EXPECT_EQ (got.pointwiseActivation, int (want.pointwiseActivation));
        }
        // A layer keeps kernel − 1 past frames of its input channels, for example kernel 3 on 8
        // channels gives 16 floats; a one-tap layer adds nothing.
        state += int64_t (want.kernel - 1) * want.inChannels;
    }
    EXPECT_EQ (d.stateFloatsPerStream(), state);

    // The tensor list follows the generator's order (slot, first convolution before pointwise,
    // weight before bias) for static and run-time weights alike.
    const NetworkWeights expected (layout);
    // One descriptor per generator tensor, in the same order, with the same slot, pointwise and
    // bias flags and float counts.
    ASSERT_EQ (d.tensors.size(), expected.layers.size());
    int64_t total = 0;
    for (size_t i = 0; i < expected.layers.size(); ++i)
    {
        const auto& t = expected.layers[i];
        EXPECT_EQ (d.tensors[i].slot, t.slot) << i;
        EXPECT_EQ (d.tensors[i].pointwise, t.pointwise ? 1 : 0) << i;
        EXPECT_EQ (d.tensors[i].isBias, t.isBias ? 1 : 0) << i;
        EXPECT_EQ (d.tensors[i].floatCount, (int64_t) t.values.size()) << i;
        total += (int64_t) t.values.size();
    }
    // The weight count is the sum of all tensor sizes, and it is checked for static models as well
    // as run-time ones.
    EXPECT_EQ (d.dynamicWeightCount(), total);

    // A static model's weights are the stored initializers' values, in the same order.
    auto model = decode (pair.effectModel);
    if (d.isStatic)
    {
        std::vector<float> stored;
        for (const auto& t : expected.layers)
        {
            // The initializer name is the slot name, then the pointwise infix for a separable
            // layer's second convolution, then the bias or weight suffix.
            const auto name = std::string (format::slotNames[(size_t) t.slot]) + (t.pointwise ? format::pointwiseInfix : "")
                            + (t.isBias ? format::staticBiasSuffix : format::staticWeightSuffix);
            const auto* tensor = findInitializer (model, name);
            ASSERT_NE (tensor, nullptr) << name;
            const auto values = floatsOf (*tensor);
            stored.insert (stored.end(), values.begin(), values.end());
        }
        // The reader concatenates the stored values in tensor-list order, so any reordering or
        // dropped tensor shows up here.
        EXPECT_EQ (d.staticWeights, stored);
    }
    else
    {
        // Run-time weights arrive as inputs, so the description holds no stored values.
        EXPECT_TRUE (d.staticWeights.empty());
    }

    FixedTensors fixed;
    std::string error;
    // readFixedTensors needs the description that parseOnnxModel produced from the same bytes.
    ASSERT_TRUE (readFixedTensors (pair.effectModel.data(), pair.effectModel.size(), d, fixed, &error)) << error;
    // Each fixed tensor must equal, value for value, the initializer named by fixedTensorName for
    // its index.
    for (int i = 0; i < format::fixedTensorCount; ++i)
        EXPECT_EQ (fixed.values[(size_t) i], floatsOf (*findInitializer (model, format::fixedTensorName (i)))) << i;

    // A one-line summary per variant in the test output, for comparing the variants at a glance.
    std::cout << "[ reader   ] " << variant.name << ": J " << d.baseChannels << ", io " << d.ioChannels
              << (d.isStatic ? ", static" : ", run-time weights") << ", OC " << (d.layers[5].present ? "yes" : "no")
              << ", f " << f[0] << ' ' << f[1] << ' ' << f[2] << ' ' << f[3] << ", D " << d.blockMultiple()
              << ", state " << d.stateFloatsPerStream() << " floats, " << d.tensors.size() << " tensors, "
              << d.dynamicWeightCount() << " weights\n";
}

//==============================================================================
namespace
{
// Which base model an edit starts from: the run-time-weight coverage model or the stored-weight
// one.
enum class Base { dynamic, stored };

struct Broken
{
    // Shown in the scoped trace; `edit` changes the decoded base and `code` is the exact error
    // string the reader must give.
    const char* what;
    Base base;
    std::function<void (onnx::ModelProto&)> edit;
    const char* code;
};

onnx::NodeProto& node (onnx::ModelProto& m, const std::string& name)
{
    // Throws instead of returning null so that a table edit naming a node that is not there fails
    // the test with a message.
    auto* n = findNode (m, name);
    if (n == nullptr)
        throw std::runtime_error ("no node " + name);
    return *n;
}

// Drops inputs from the end: keeping 1 leaves only the data input, keeping 2 drops the bias.
void keepInputs (onnx::NodeProto& n, int count)
{
    while (n.input_size() > count)
        n.mutable_input()->RemoveLast();
}

// For list attributes such as strides and kernel_shape: the whole list is replaced by the one
// value.
void setInts (onnx::ModelProto& m, const std::string& nodeName, const std::string& attribute, int64_t value)
{
    auto* a = findAttribute (node (m, nodeName), attribute);
    if (a == nullptr)
        throw std::runtime_error ("no attribute " + attribute);
    a->clear_ints();
    a->add_ints (value);
}

// For single-integer attributes such as group.
void setInt (onnx::ModelProto& m, const std::string& nodeName, const std::string& attribute, int64_t value)
{
    auto* a = findAttribute (node (m, nodeName), attribute);
    if (a == nullptr)
        throw std::runtime_error ("no attribute " + attribute);
    a->set_i (value);
}

void appendCopy (onnx::ModelProto& m, const std::string& nodeName)
{
    // The duplicate keeps the name, op type and inputs, so the graph gains a second node of the
    // same kind.
    const auto copy = node (m, nodeName);
    *m.mutable_graph()->add_node() = copy;
}

void setScale (onnx::ModelProto& m, float value)
{
    // Rewrites up5's scales as 1, 1, value, so only the last axis's factor changes.
    auto* scales = findInitializer (m, "up5.scales");
    if (scales == nullptr)
        throw std::runtime_error ("no scales");
    setFloats (*scales, { 1.0f, 1.0f, value });
}

void shrink (onnx::ModelProto& m, const std::string& initializer)
{
    auto* t = findInitializer (m, initializer);
    if (t == nullptr)
        throw std::runtime_error ("no initializer " + initializer);
    // Dropping the last value makes the tensor exactly one value short of the size the reader
    // expects.
    auto values = floatsOf (*t);
    values.pop_back();
    setFloats (*t, values);
}

// The base channel count of both base models; the edits derive their widths from it, such as 2J =
// 8 for C2.
constexpr int64_t j = 4;   // both bases
// Values at or above 2^32 wrap to small numbers if narrowed to 32 bits, for example 2^32 + 2 to 2.
constexpr int64_t above32Bits = int64_t (1) << 32;

/** Deliberately broken models: the base (coverage structure 0 with run-time weights, OC and
    separable UC5 and UC3, factors 2, 4, 8, 4; or coverage structure 1 with stored weights) with
    one edit, and the code the reader must give. */
std::vector<Broken> brokenModels()
{
    const auto inf = std::numeric_limits<float>::infinity();
    return {
        { "third pooling node", Base::dynamic, [] (auto& m) { appendCopy (m, "/pool1/AveragePool"); }, "e1" },
        { "third up-sampling node", Base::dynamic, [] (auto& m) { appendCopy (m, "/up5/Resize"); }, "e2" },
        { "layer module naming no slot", Base::dynamic, [] (auto& m) { node (m, "/conv2/Conv").set_name ("/conv9/Conv"); }, "e3" },
        { "layer with one input", Base::dynamic, [] (auto& m) { keepInputs (node (m, "/conv2/Conv"), 1); }, "e4" },
        { "weight that is nowhere", Base::dynamic, [] (auto& m) { node (m, "/conv2/Conv").set_input (1, "nowhere"); }, "e5" },
        { "weight of two dimensions", Base::dynamic, [] (auto& m) {
              // Removes C2_k's last dimension, leaving a weight of two dimensions.
              findInput (m, "C2_k")->mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim()->RemoveLast(); }, "e6" },
        { "layer output feeding nothing", Base::dynamic, [] (auto& m) { node (m, "/conv2/Conv").set_output (0, "dangling"); }, "e7" },
        { "pointwise width unlike the depthwise output", Base::dynamic, [] (auto& m) { setInputDim (m, "UC5_pw_k", 1, 8 * j); }, "e8" },
        { "second convolution of a plain slot", Base::dynamic, [] (auto& m) { appendCopy (m, "/conv2/Conv"); }, "e9" },
        { "bias that is no run-time tensor", Base::dynamic, [] (auto& m) { node (m, "/conv2/Conv").set_input (2, "audio"); }, "e10" },
        { "stored layer without a bias", Base::stored, [] (auto& m) { keepInputs (node (m, "/conv2/Conv"), 2); }, "e11" },
        { "run-time tensor no layer uses", Base::dynamic, [] (auto& m) {
              // A copy of C2_b's declaration gives the spare input a valid type, so the only fault
              // is that no node reads it.
              auto* input = m.mutable_graph()->add_input();
              *input = *findInput (m, "C2_b");
              input->set_name ("spare_k"); }, "e12" },
        { "C1 missing", Base::stored, [] (auto& m) { node (m, "/conv1/Conv").set_op_type ("Identity"); }, "e13" },
        { "C1 with three input channels", Base::dynamic, [] (auto& m) { setInputDim (m, "C1_k", 1, 3); }, "e14" },
        { "head bias missing", Base::dynamic, [] (auto& m) {
              // Renaming the head bias leaves the model without a tensor of that name.
              findInitializer (m, format::headBiasName.reveal())->set_name ("other"); }, "e15" },
        { "head weight of the wrong size", Base::stored, [] (auto& m) { shrink (m, format::headWeightName.reveal()); }, "e15" },
        { "C2 missing", Base::stored, [] (auto& m) { node (m, "/conv2/Conv").set_op_type ("Identity"); }, "e16" },
        { "C2 with one channel too many", Base::dynamic, [] (auto& m) {
              // Weight and bias are both widened to 2J + 1 = 9, so the bias still matches its
              // weight and only the channel count is wrong.
              setInputDim (m, "C2_k", 0, 2 * j + 1);
              setInputDim (m, "C2_b", 0, 2 * j + 1); }, "e17" },
        { "separable layer with groups of two", Base::dynamic, [] (auto& m) {
              // Group 8J with 2 input channels per group: grouped, but not the depthwise form a
              // separable layer needs.
              setInt (m, "/decoder5/Conv", "group", 8 * j);
              setInputDim (m, "UC5_k", 1, 2); }, "e18" },
        { "plain layer with two groups", Base::dynamic, [] (auto& m) {
              // Two groups of J / 2 = 2 input channels each on a layer that must be ungrouped.
              setInt (m, "/conv2/Conv", "group", 2);
              setInputDim (m, "C2_k", 1, j / 2); }, "e19" },
        { "learned up-sampling unlike its down-sampling", Base::dynamic, [] (auto& m) {
              setInts (m, "/up4/upsample/ConvTranspose", "strides", 4); }, "e20" },
        { "nearest up-sampling unlike its pooling", Base::dynamic, [] (auto& m) { setScale (m, 2.0f); }, "e21" },
        { "down-sampling factor 3", Base::dynamic, [] (auto& m) {
              // Down and up factors are both set to 3 so that they agree with each other and only
              // the value itself is refused.
              setInts (m, "/down1/Conv", "strides", 3);
              setInts (m, "/up2/upsample/ConvTranspose", "strides", 3); }, "e22" },

        // Hostile sizes and shapes.
        { "layer convolution without output", Base::dynamic, [] (auto& m) { node (m, "/conv2/Conv").clear_output(); }, "e7" },
        { "kernel 0", Base::dynamic, [] (auto& m) { setInputDim (m, "C2_k", 2, 0); }, "e6" },
        { "kernel without a value", Base::dynamic, [] (auto& m) { setInputDim (m, "C2_k", 2, -1); }, "e6" },
        { "kernel above the cap", Base::dynamic, [] (auto& m) { setInputDim (m, "C2_k", 2, maxLayerKernel + 1); }, "e6" },
        { "kernel of 2^32 + 2", Base::dynamic, [] (auto& m) { setInputDim (m, "C2_k", 2, above32Bits + 2); }, "e6" },
        { "stored kernel 0", Base::stored, [] (auto& m) { findInitializer (m, "C2.weight")->set_dims (2, 0); }, "e6" },
        { "stored kernel -1", Base::stored, [] (auto& m) { findInitializer (m, "C2.weight")->set_dims (2, -1); }, "e6" },
        { "output channels of 2^32 + 8", Base::dynamic, [] (auto& m) {
              // Narrowed to 32 bits this reads as 8 = 2J, the valid width, so only a reader that
              // keeps 64 bits rejects it.
              setInputDim (m, "C2_k", 0, above32Bits + 2 * j);
              setInputDim (m, "C2_b", 0, above32Bits + 2 * j); }, "e6" },
        { "group 0", Base::dynamic, [] (auto& m) { setInt (m, "/conv2/Conv", "group", 0); }, "e6" },
        { "group -4", Base::dynamic, [] (auto& m) { setInt (m, "/conv2/Conv", "group", -4); }, "e6" },
        { "group of 2^32 + 1", Base::dynamic, [] (auto& m) { setInt (m, "/conv2/Conv", "group", above32Bits + 1); }, "e6" },
        { "stored weight one value short", Base::stored, [] (auto& m) { shrink (m, "C2.weight"); }, "e11" },
        { "stored bias one value short", Base::stored, [] (auto& m) { shrink (m, "C2.bias"); }, "e11" },
        { "run-time layer without a bias", Base::dynamic, [] (auto& m) { keepInputs (node (m, "/conv2/Conv"), 2); }, "e11" },
        { "run-time layer with an empty bias name", Base::dynamic, [] (auto& m) { node (m, "/conv2/Conv").set_input (2, ""); }, "e11" },
        { "run-time bias of the wrong size", Base::dynamic, [] (auto& m) { setInputDim (m, "C2_b", 0, 2 * j + 1); }, "e11" },
        { "stored layer in a run-time model", Base::dynamic, [] (auto& m) {
              // Stored weight and bias shaped for C2 (2J outputs, J inputs, kernel 2, then 2J
              // biases), fed to conv2 in a model whose other layers take run-time weights.
              auto* w = m.mutable_graph()->add_initializer();
              w->set_name ("C2.weight");
              w->add_dims (2 * j); w->add_dims (j); w->add_dims (2);
              w->set_data_type (onnx::TensorProto_DataType_FLOAT);
              setFloats (*w, std::vector<float> (size_t (2 * j * j * 2), 0.5f));
              auto* b = m.mutable_graph()->add_initializer();
              b->set_name ("C2.bias");
              b->add_dims (2 * j);
              b->set_data_type (onnx::TensorProto_DataType_FLOAT);
              setFloats (*b, std::vector<float> (size_t (2 * j), 0.5f));
              node (m, "/conv2/Conv").set_input (1, "C2.weight");
              node (m, "/conv2/Conv").set_input (2, "C2.bias"); }, "e10" },
        { "run-time layer in a stored model", Base::stored, [] (auto& m) {
              // The reverse mix: a run-time input named C2_k, typed as a copy of C2_s, feeds conv2
              // in the stored model.
              auto* input = m.mutable_graph()->add_input();
              *input = *findInput (m, "C2_s");
              input->set_name ("C2_k");
              node (m, "/conv2/Conv").set_input (1, "C2_k"); }, "e10" },
        { "one run-time bias feeding two layers", Base::dynamic, [] (auto& m) { node (m, "/conv3/Conv").set_input (2, "C2_b"); }, "e10" },
        { "third convolution of a separable slot", Base::dynamic, [] (auto& m) { appendCopy (m, "/decoder5/pointwise/Conv"); }, "e9" },
        { "up-sampling factor NaN", Base::dynamic, [] (auto& m) { setScale (m, std::nanf ("")); }, "e21" },
        { "up-sampling factor infinite", Base::dynamic, [inf] (auto& m) { setScale (m, inf); }, "e21" },
        { "up-sampling factor 1e10", Base::dynamic, [] (auto& m) { setScale (m, 1e10f); }, "e21" },
        { "up-sampling factor -1e10", Base::dynamic, [] (auto& m) { setScale (m, -1e10f); }, "e21" },
        // Narrowed to 32 bits these would read as the valid factors 4 and 2.
        { "pooling factor 2^32 + 4", Base::dynamic, [] (auto& m) { setInts (m, "/pool1/AveragePool", "kernel_shape", above32Bits + 4); }, "e21" },
        { "down-sampling factors 2^32 + 2", Base::dynamic, [] (auto& m) {
              setInts (m, "/down1/Conv", "strides", above32Bits + 2);
              setInts (m, "/up2/upsample/ConvTranspose", "strides", above32Bits + 2); }, "e22" },
    };
}
} // namespace

TEST (OnnxReader, EachBrokenModelGetsItsErrorAndLeavesTheDescriptionAlone)
{
    // Both bases must parse before they are edited, so each later failure comes from its edit
    // alone.
    const auto dynamicBytes = makeRandomPair (coverageOptions (0), 7).effectModel;
    const auto storedBytes = makeRandomPair (coverageOptions (1), 7).effectModel;
    ASSERT_TRUE (parse (dynamicBytes).ok);
    ASSERT_TRUE (parse (storedBytes).ok);

    std::set<std::string> codes;
    for (const auto& broken : brokenModels())
    {
        SCOPED_TRACE (broken.what);
        auto model = decode (broken.base == Base::dynamic ? dynamicBytes : storedBytes);
        broken.edit (model);
        const auto bytes = encode (model);

        // Values the reader has no reason to set, so a failed parse that wrote to the description
        // is seen.
        ModelDesc desc;
        desc.baseChannels = 77;
        desc.tensors.push_back ({ 3, 0, 1, 5 });
        std::string error = "untouched";
        EXPECT_FALSE (parseOnnxModel (bytes.data(), bytes.size(), desc, &error));
        EXPECT_EQ (error, broken.code);
        EXPECT_EQ (desc.baseChannels, 77);
        EXPECT_EQ (desc.tensors.size(), 1u);
        // The same bytes must fail again when no error string is given.
        EXPECT_FALSE (parseOnnxModel (bytes.data(), bytes.size(), desc, nullptr));
        codes.insert (broken.code);
    }
    // The table covers 22 distinct codes, so each code from e1 to e22 is reached at least once.
    EXPECT_EQ (codes.size(), 22u);
}

TEST (OnnxReader, BytesThatAreNoModelAreRefused)
{
    ModelDesc desc;
    std::string error;
    // Empty input, text that is not protobuf, and a model without nodes all get the same message.
    EXPECT_FALSE (parseOnnxModel (nullptr, 0, desc, &error));
    EXPECT_EQ (error, "not an ONNX ModelProto");

    const std::string text = "this is not a protocol buffer at all";
    error.clear();
    EXPECT_FALSE (parseOnnxModel (reinterpret_cast<const uint8_t*> (text.data()), text.size(), desc, &error));
    EXPECT_EQ (error, "not an ONNX ModelProto");

    auto model = decode (makeRandomPair (coverageOptions (0), 7).effectModel);
    model.mutable_graph()->clear_node();
    const auto bytes = encode (model);
    error.clear();
    EXPECT_FALSE (parseOnnxModel (bytes.data(), bytes.size(), desc, &error));
    EXPECT_EQ (error, "not an ONNX ModelProto");
}

TEST (OnnxReader, PoolingWithoutKernelShapeTakesFactorFour)
{
    // Factors 2, 2, 2, 2: without its kernel shape the first pooling is 4, and the model is
    // consistent again once U3's nearest up-sampling is 4 as well.
    auto model = decode (makeRandomPair (withFactors ({ 2, 2, 2, 2 }, 2, true), 3).effectModel);
    // Removes kernel_shape from pool1 so that the reader must fall back to its default.
    auto& pool = node (model, "/pool1/AveragePool");
    for (int i = 0; i < pool.attribute_size(); ++i)
        if (pool.attribute (i).name() == "kernel_shape")
            pool.mutable_attribute()->DeleteSubrange (i, 1);
    // U3's nearest up-sampling mirrors pool1, so its scale must become 4 as well for the model to
    // stay consistent.
    setFloats (*findInitializer (model, "up3.scales"), { 1.0f, 1.0f, 4.0f });

    const auto p = parse (encode (model));
    ASSERT_TRUE (p.ok) << p.error;
    // Factor index 1 is the second down factor and index 6 its mirror, so the block multiple
    // becomes 2 × 4 × 2 × 2 = 32.
    EXPECT_EQ (p.desc.resampleFactors[1], 4);
    EXPECT_EQ (p.desc.resampleFactors[6], 4);
    EXPECT_EQ (p.desc.blockMultiple(), 32);
}

TEST (OnnxReader, StateInputsWithOtherNamesTakePositionsBySlotOrder)
{
    // Without OC: its state input stays in the list, so the present slots after it take the
    // position of the input before their own.
    auto model = decode (makeRandomPair (withFactors ({ 4, 4, 4, 4 }, 3, false), 3).effectModel);
    // Renaming every input ending in "_s" (longer than just "_s") stops the reader from matching
    // state inputs by name, so it falls back to their position.
    for (auto& input : *model.mutable_graph()->mutable_input())
        if (input.name().size() > 2 && input.name().ends_with ("_s"))
            input.set_name ("state" + input.name());

    const auto p = parse (encode (model));
    ASSERT_TRUE (p.ok) << p.error;
    // Slots 0 to 4 take positions 0 to 4; OC's input at position 5 belongs to no layer, so U5 and
    // the slots after it take the position one below their slot.
    const std::array<int32_t, 14> expected { 0, 1, 2, 3, 4, -1, 5, 6, 7, 8, 9, 10, 11, 12 };
    EXPECT_EQ (p.desc.stateInputIndex, expected);
}

TEST (OnnxReader, StoredTensorsAreSortedBySlotRunTimeTensorsFollowTheInputs)
{
    {
        auto model = decode (makeRandomPair (coverageOptions (1), 4).effectModel);
        const auto reference = parse (encode (model));
        ASSERT_TRUE (reference.ok);

        // C1's convolution moved to the end of the graph.
        auto* nodes = model.mutable_graph()->mutable_node();
        for (int i = 0; i < nodes->size(); ++i)
            if (nodes->Get (i).name() == "/conv1/Conv")
            {
                // C1's node is copied before it is deleted, then appended, so it is the last node
                // in the graph.
                const auto c1 = nodes->Get (i);
                nodes->DeleteSubrange (i, 1);
                *nodes->Add() = c1;
                break;
            }
        const auto moved = parse (encode (model));
        ASSERT_TRUE (moved.ok) << moved.error;
        // Stored tensors are sorted by slot, so node order does not change the list or the
        // concatenated weights.
        EXPECT_EQ (moved.desc.tensors.front().slot, 0);
        EXPECT_EQ (moved.desc.staticWeights, reference.desc.staticWeights);
        ASSERT_EQ (moved.desc.tensors.size(), reference.desc.tensors.size());
        for (size_t i = 0; i < moved.desc.tensors.size(); ++i)
        {
            EXPECT_EQ (moved.desc.tensors[i].slot, reference.desc.tensors[i].slot);
            EXPECT_EQ (moved.desc.tensors[i].floatCount, reference.desc.tensors[i].floatCount);
        }
    }
    {
        auto model = decode (makeRandomPair (coverageOptions (0), 4).effectModel);
        const auto reference = parse (encode (model));
        ASSERT_TRUE (reference.ok);

        // The weight inputs in reverse order: so is the tensor list.
        auto* inputs = model.mutable_graph()->mutable_input();
        // Swaps from both ends towards the middle, reversing the inputs from index 14 up to the
        // second-to-last and leaving the others in place.
        for (int a = 14, b = inputs->size() - 2; a < b; ++a, --b)
            inputs->SwapElements (a, b);
        const auto reversed = parse (encode (model));
        ASSERT_TRUE (reversed.ok) << reversed.error;
        const auto n = reference.desc.tensors.size();
        ASSERT_EQ (reversed.desc.tensors.size(), n);
        for (size_t i = 0; i < n; ++i)
        {
            // Run-time tensors follow the input order, so the reversed model's list is the
            // reference list backwards.
            EXPECT_EQ (reversed.desc.tensors[i].slot, reference.desc.tensors[n - 1 - i].slot);
            EXPECT_EQ (reversed.desc.tensors[i].isBias, reference.desc.tensors[n - 1 - i].isBias);
            EXPECT_EQ (reversed.desc.tensors[i].pointwise, reference.desc.tensors[n - 1 - i].pointwise);
        }
    }
}

TEST (OnnxReader, ActivationKindComesFromTheConsumersInNodeOrder)
{
    struct Case
    {
        const char* what;
        Activation c1;
        std::vector<std::string> before, after;   // consumers added before and after all nodes
        int expected;
    };
    // Expected codes are 0 for tanh, 1 for split and 2 for none; a Slice consumer turns none into
    // split but does not override tanh, and the node order does not matter.
    const Case cases[] = {
        { "tanh", Activation::tanh, {}, {}, 0 },
        { "split", Activation::split, {}, {}, 1 },
        { "cast", Activation::none, {}, {}, 2 },
        { "slice before tanh", Activation::tanh, { "Slice" }, {}, 0 },
        { "tanh before slice", Activation::tanh, {}, { "Slice" }, 0 },
        { "slice before cast", Activation::none, { "Slice" }, {}, 1 },
        { "cast before slice", Activation::none, {}, { "Slice" }, 1 },
        { "shape nodes do not count", Activation::none, { "Shape" }, { "Shape" }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto options = coverageOptions (0);
        options.layers[slotC1].activation = c.c1;
        auto model = decode (makeRandomPair (options, 2).effectModel);
        const auto output = node (model, "/conv1/Conv").output (0);

        auto consumer = [&output] (const std::string& op) {
            onnx::NodeProto n;
            n.set_name ("/probe/" + op);
            n.set_op_type (op);
            n.add_input (output);
            n.add_output ("probe_" + op);
            return n;
        };
        auto* nodes = model.mutable_graph()->mutable_node();
        // Each "before" consumer is appended, then bubbled to the front of the node list, so it
        // precedes every generated node.
        for (const auto& op : c.before)
        {
            *nodes->Add() = consumer (op);
            for (int i = nodes->size() - 1; i > 0; --i)
                nodes->SwapElements (i, i - 1);
        }
        for (const auto& op : c.after)
            *nodes->Add() = consumer (op);

        const auto p = parse (encode (model));
        ASSERT_TRUE (p.ok) << p.error;
        EXPECT_EQ (p.desc.layers[0].activation, c.expected);
    }

    // A layer read only by a "Shape" node has no activation.
    auto model = decode (makeRandomPair (coverageOptions (0), 2).effectModel);
    const auto output = node (model, "/conv1/Conv").output (0);
    // Every consumer of C1's output becomes a Shape node, so the output has no consumer that
    // counts and the reader gives the "feeding nothing" code e7.
    for (auto& n : *model.mutable_graph()->mutable_node())
        if (&n != findNode (model, "/conv1/Conv"))
            for (auto& input : *n.mutable_input())
                if (input == output)
                    n.set_op_type ("Shape");
    EXPECT_EQ (parse (encode (model)).error, "e7");
}

TEST (OnnxReader, LayerSlotsFromModuleNames)
{
    // Only the fourteen layer module names map to slots; numbers outside each family's range,
    // other modules and the empty name give -1.
    const std::pair<std::string, int> cases[] = {
        { "conv1", 0 }, { "conv5", 4 }, { "oc_bottleneck", 5 }, { "up5", 6 }, { "decoder5", 7 }, { "up4", 8 },
        { "decoder4", 9 }, { "up3", 10 }, { "decoder3", 11 }, { "up2", 12 }, { "decoder2", 13 },
        { "conv0", -1 }, { "conv6", -1 }, { "conv", -1 }, { "conv12", -1 }, { "up1", -1 }, { "up6", -1 },
        { "decoder1", -1 }, { "decoder6", -1 }, { "down1", -1 }, { "out_proj", -1 }, { "att5", -1 }, { "", -1 },
    };
    for (const auto& [name, slot] : cases)
        EXPECT_EQ (layerSlotFromName (name), slot) << name;
    // Each slot's module name must map back to the same slot.
    for (int slot = 0; slot < 14; ++slot)
        EXPECT_EQ (layerSlotFromName (format::layerModuleName (slot)), slot);
}

TEST (FixedTensors, AMissingOrMisSizedTensorIsReported)
{
    const auto bytes = makeRandomPair (coverageOptions (0), 7).effectModel;
    const auto p = parse (bytes);
    ASSERT_TRUE (p.ok);

    // Checks the first fixed tensor, a later one and the one at index 29; the error text must name
    // the index of the tensor that was shrunk.
    for (int index : { 0, 3, 4 + 6 * 2 + format::gateB3, 29 })
    {
        SCOPED_TRACE (index);
        auto model = decode (bytes);
        shrink (model, format::fixedTensorName (index));
        const auto broken = encode (model);
        FixedTensors fixed;
        std::string error;
        // The description comes from the unbroken model, so only the shrunk tensor can cause the
        // failure.
        EXPECT_FALSE (readFixedTensors (broken.data(), broken.size(), p.desc, fixed, &error));
        EXPECT_NE (error.find (std::to_string (index)), std::string::npos) << error;
    }
}
