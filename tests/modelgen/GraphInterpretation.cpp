/*
 * Reads an ONNX effect model back into an Interpretation. It first gathers every initializer and
 * Constant tensor, and sorts graph inputs by suffix into dynamic weights and biases or state
 * inputs. It then walks the nodes once, recording the resampling factors at positions 0 to 7 and
 * the convolution layers of the 14 slots. Afterwards it checks those layers against the fixed
 * channel topology, the head tensors and the mirrored factors, maps state inputs to slots and
 * orders the weight tensors. The first broken rule stops the walk and leaves a short error code in
 * the result.
 */
#include "GraphInterpretation.h"

#include "gpu/ModelFormat.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace Pellucida::modelgen::test
{
namespace format = Pellucida::gpu::format;

namespace
{
// A tensor's shape plus its values as floats, whatever numeric type it was stored in.
struct Decoded
{
    std::vector<int64_t> dims;
    std::vector<float> values;
};

// raw_data, when present, overrides float_data and is read as packed 4-byte floats, dropping a
// trailing partial value (10 bytes give 2). INT64 values are converted to float, and any other
// type yields dims with no values.
Decoded decode (const onnx::TensorProto& t)
{
    Decoded d;
    d.dims.assign (t.dims().begin(), t.dims().end());
    if (t.data_type() == onnx::TensorProto_DataType_FLOAT)
    {
        d.values.assign (t.float_data().begin(), t.float_data().end());
        if (! t.raw_data().empty())
        {
            d.values.resize (t.raw_data().size() / 4);
            std::memcpy (d.values.data(), t.raw_data().data(), d.values.size() * 4);
        }
    }
    else if (t.data_type() == onnx::TensorProto_DataType_INT64)
    {
        for (auto v : t.int64_data())
            d.values.push_back (float (v));
    }
    return d;
}

// Returns the first non-empty segment between slashes, so leading or doubled slashes are skipped:
// "/a//b" gives "a", and a name made only of slashes gives an empty string.
std::string moduleOf (const std::string& nodeName)
{
    size_t start = 0;
    while (start < nodeName.size())
    {
        const auto end = nodeName.find ('/', start);
        const auto segment = nodeName.substr (start, end == std::string::npos ? std::string::npos : end - start);
        if (! segment.empty())
            return segment;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

// Strings of two characters or fewer never match, whatever the suffix.
bool endsWith (const std::string& s, const std::string& suffix)
{
    return s.size() > 2 && s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The output layer module is slot 5. The encoder stem with digits 1 to 5 gives slots 0 to 4. The
// up stem with digits 2 to 5 counts down through 12, 10, 8, 6, and the fusion stem through 13, 11,
// 9, 7; for example, fusion digit 4 gives 13 - 2*2 = 9. Anything else is -1.
int slotFromModule (const std::string& name)
{
    if (format::outputLayerModule.matches (name))
        return 5;
    if (name.size() == 5 && format::encoderStem.matches (name.substr (0, 4)) && name[4] >= '1' && name[4] <= '5')
        return name[4] - '1';
    if (name.size() == 3 && format::upStem.matches (name.substr (0, 2)) && name[2] >= '2' && name[2] <= '5')
        return 12 - 2 * (name[2] - '2');
    if (name.size() == 8 && format::fusionStem.matches (name.substr (0, 7)) && name[7] >= '2' && name[7] <= '5')
        return 13 - 2 * (name[7] - '2');
    return -1;
}

// Uses the first attribute of that name, preferring the first element of its list over the scalar
// field; without such an attribute, the fallback.
int64_t intAttribute (const onnx::NodeProto& node, const std::string& name, int64_t fallback)
{
    for (const auto& a : node.attribute())
        if (a.name() == name)
            return a.ints_size() > 0 ? a.ints (0) : a.i();
    return fallback;
}

/** Channels per slot of the fixed topology, in multiples of J (0: ioChannels). */
constexpr std::array<std::array<int, 2>, 14> topology {{
    { 0, 1 }, { 1, 2 }, { 2, 4 }, { 4, 8 }, { 8, 16 }, { 1, 1 },
    { 16, 8 }, { 16, 8 }, { 8, 4 }, { 8, 4 }, { 4, 2 }, { 4, 2 }, { 2, 1 }, { 2, 1 },
}};
} // namespace

Interpretation interpretEffectModel (const onnx::ModelProto& model)
{
    Interpretation result;
    const auto& graph = model.graph();

    std::map<std::string, Decoded> initializers;
    for (const auto& t : graph.initializer())
        initializers[t.name()] = decode (t);
    // Constant nodes are read after the initializers, so a Constant output with an initializer's
    // name replaces that initializer.
    for (const auto& node : graph.node())
        if (node.op_type() == format::constantOpType && node.output_size() > 0)
            for (const auto& a : node.attribute())
                if (a.has_t())
                    initializers[node.output (0)] = decode (a.t());
    for (const auto& [name, t] : initializers)
        result.initializerCounts[name] = (int64_t) t.values.size();

    std::map<std::string, std::vector<int64_t>> inputShapes;
    std::vector<std::string> dynamicNames, stateNames;
    for (const auto& input : graph.input())
    {
        std::vector<int64_t> dims;
        for (const auto& d : input.type().tensor_type().shape().dim())
            dims.push_back (d.has_dim_value() ? d.dim_value() : -1);
        inputShapes[input.name()] = dims;

        // Both name lists keep graph-input order, which later decides tensor and state indices;
        // the model counts as static only when no input is a dynamic weight or bias.
        if (endsWith (input.name(), format::weightSuffix) || endsWith (input.name(), format::biasSuffix))
            dynamicNames.push_back (input.name());
        else if (endsWith (input.name(), format::stateSuffix))
            stateNames.push_back (input.name());
    }
    result.isStatic = dynamicNames.empty();

    // Stores the code and returns a copy of the result as it stands, including whatever was filled
    // before the failure.
    auto fail = [&result] (const char* code)
    {
        result.error = code;
        return result;
    };

    int pools = 0, upsamples = 0;
    std::vector<Interpretation::Tensor> staticTensors;
    for (const auto& node : graph.node())
    {
        const auto& op = node.op_type();
        const auto module = moduleOf (node.name());

        if (format::poolOpType.matches (op))
        {
            // The first pooling node sets factor 1 and the second factor 3, with a kernel shape
            // defaulting to 4; a third pooling node is an error.
            if (pools == 2)
                return fail ("e1");
            result.factors[pools++ == 0 ? 1 : 3] = (int) intAttribute (node, format::kernelShapeAttribute, 4);
            continue;
        }
        if (format::upsampleOpType.matches (op))
        {
            if (upsamples == 2)
                return fail ("e2");
            int factor = 4;
            // The factor is the last value of the third input when that tensor is known, else 4;
            // the first upsample sets factor 4 and the second factor 6.
            if (node.input_size() >= 3)
                if (auto it = initializers.find (node.input (2)); it != initializers.end() && ! it->second.values.empty())
                    factor = (int) it->second.values.back();
            result.factors[upsamples++ == 0 ? 4 : 6] = factor;
            continue;
        }

        const auto isConv = format::convOpType.matches (op);
        const auto isUpConv = format::upConvOpType.matches (op);
        if (! isConv && ! isUpConv)
            continue;

        // Convolutions in the two down modules and transposed convolutions in the two up modules
        // give only their strides (factors 0, 2, 5, 7, default 4), not layers; any other
        // transposed convolution is ignored.
        if (format::downModules[0].matches (module))
        {
            result.factors[0] = (int) intAttribute (node, format::stridesAttribute, 4);
            continue;
        }
        if (format::downModules[1].matches (module))
        {
            result.factors[2] = (int) intAttribute (node, format::stridesAttribute, 4);
            continue;
        }
        if (isUpConv)
        {
            if (format::upModules[0].matches (module))
                result.factors[5] = (int) intAttribute (node, format::stridesAttribute, 4);
            else if (format::upModules[1].matches (module))
                result.factors[7] = (int) intAttribute (node, format::stridesAttribute, 4);
            continue;
        }
        if ((module.size() >= 3 && format::skipPrefix.matches (module.substr (0, 3))) || format::skippedModule.matches (module))
            continue;

        // A layer.
        const auto slot = slotFromModule (module);
        if (slot < 0)
            return fail ("e3");
        if (node.input_size() < 2)
            return fail ("e4");

        std::vector<int64_t> shape;
        if (auto it = initializers.find (node.input (1)); it != initializers.end())
            shape = it->second.dims;
        else if (auto in = inputShapes.find (node.input (1)); in != inputShapes.end())
            shape = in->second;
        else
            return fail ("e5");
        if (shape.size() != 3)
            return fail ("e6");

        // The activation is read from the consumers of this output, ignoring Shape nodes. A tanh
        // wins at once (0). A Slice gives 1 and overrides an identity activation (2), which only
        // fills an empty choice. A layer feeding none of these fails.
        const auto group = (int) intAttribute (node, format::groupAttribute, 1);
        int activation = -1;
        for (const auto& consumer : graph.node())
        {
            if (consumer.op_type() == format::shapeOpType
                || std::find (consumer.input().begin(), consumer.input().end(), node.output (0)) == consumer.input().end())
                continue;
            if (consumer.op_type() == format::tanhOpType)
            {
                activation = 0;
                break;
            }
            if (consumer.op_type() == format::sliceOpType)
                activation = 1;
            else if (format::identityActivationOpType.matches (consumer.op_type()) && activation < 0)
                activation = 2;
        }
        if (activation < 0)
            return fail ("e7");

        auto& layer = result.layers[(size_t) slot];
        bool pointwise = false;
        // The first convolution in a slot defines it, and grouped input channels are group times
        // the per-group width: group 8 with shape [8,1,3] gives 8 in, 8 out and kernel 3.
        if (! layer.present)
        {
            layer.present = true;
            layer.inChannels = group * (int) shape[1];
            layer.outChannels = (int) shape[0];
            layer.kernel = (int) shape[2];
            layer.group = group;
            layer.activation = activation;
        }
        else if (layer.group >= 2 && group == 1 && shape[2] == 1 && layer.pointwiseOut == 0)
        {
            if (shape[1] != layer.outChannels)
                return fail ("e8");
            layer.pointwiseOut = (int) shape[0];
            layer.pointwiseActivation = activation;
            pointwise = true;
        }
        else
        {
            return fail ("e9");
        }

        const auto weightCount = shape[0] * shape[1] * shape[2];
        // Weights held as initializers make a static layer whose bias must be an initializer too;
        // these entries are sorted at the end.
        if (initializers.count (node.input (1)) > 0)
        {
            if (node.input_size() < 3 || initializers.count (node.input (2)) == 0)
                return fail ("e11");
            staticTensors.push_back ({ slot, pointwise, false, weightCount });
            staticTensors.push_back ({ slot, pointwise, true, (int64_t) initializers[node.input (2)].values.size() });
        }
        else
        {
            // A dynamic weight or bias lands at its input's index among the dynamic names. A bias
            // counts shape[0] values and a weight the product of its three dimensions.
            for (int i = 1; i < std::min (3, node.input_size()); ++i)
            {
                const auto position = std::find (dynamicNames.begin(), dynamicNames.end(), node.input (i));
                if (position == dynamicNames.end())
                    return fail ("e10");
                if (result.tensors.size() < dynamicNames.size())
                    result.tensors.resize (dynamicNames.size());
                result.tensors[(size_t) (position - dynamicNames.begin())] = { slot, pointwise, i == 2, i == 2 ? shape[0] : weightCount };
            }
        }
    }

    // In a dynamic model, each tensor entry must have been assigned a non-negative slot.
    if (! result.isStatic)
        for (const auto& t : result.tensors)
            if (t.slot < 0)
                return fail ("e12");

    // Slot 0 fixes J as its output channels and ioChannels as its input channels.
    const auto& c1 = result.layers[0];
    result.baseChannels = c1.present ? c1.outChannels : 0;
    if (result.baseChannels <= 0)
        return fail ("e13");
    result.ioChannels = c1.inChannels;
    if (result.ioChannels != 1 && result.ioChannels != 2)
        return fail ("e14");

    const auto j = result.baseChannels;
    const auto head = initializers.find (format::headWeightName.reveal());
    const auto headBias = initializers.find (format::headBiasName.reveal());
    // The head must map J channels back to ioChannels: J*io weights and io biases.
    if (head == initializers.end() || headBias == initializers.end()
        || (int) head->second.values.size() != j * result.ioChannels || (int) headBias->second.values.size() != result.ioChannels)
        return fail ("e15");

    // Every slot but 5 must be present and match the topology; with J = 2, slot 4 must take 16
    // channels and give 32. A split layer is judged by its pointwise output, and its grouped half
    // must be depthwise with unchanged channel count.
    for (size_t slot = 0; slot < 14; ++slot)
    {
        const auto& layer = result.layers[slot];
        if (! layer.present)
        {
            if (slot == 5)
                continue;
            return fail ("e16");
        }
        const auto in = topology[slot][0] == 0 ? result.ioChannels : topology[slot][0] * j;
        const auto out = topology[slot][1] * j;
        if (layer.inChannels != in || (layer.pointwiseOut > 0 ? layer.pointwiseOut : layer.outChannels) != out)
            return fail ("e17");
        if (layer.pointwiseOut > 0 && (layer.group != layer.inChannels || layer.outChannels != layer.inChannels))
            return fail ("e18");
        if (layer.pointwiseOut == 0 && layer.group != 1)
            return fail ("e19");
    }

    bool anyNamed = false;
    for (size_t slot = 0; slot < 14; ++slot)
    {
        result.stateInputIndex[slot] = -1;
        if (! result.layers[slot].present)
            continue;
        const auto name = std::string (format::slotNames[slot]) + format::stateSuffix;
        if (const auto it = std::find (stateNames.begin(), stateNames.end(), name); it != stateNames.end())
        {
            result.stateInputIndex[slot] = int (it - stateNames.begin());
            anyNamed = true;
        }
    }
    // When no state input carries a slot name, state inputs go to the present slots in slot order;
    // surplus inputs stay unused, and slots beyond the last input keep -1.
    if (! anyNamed && ! stateNames.empty())
    {
        int next = 0;
        for (size_t slot = 0; slot < 14 && next < (int) stateNames.size(); ++slot)
            if (result.layers[slot].present)
                result.stateInputIndex[slot] = next++;
    }

    // Up strides must mirror down strides (5 with 2, 7 with 0) and upsampling must mirror pooling
    // (4 with 3, 6 with 1); only factors 0 to 3 are limited to 2, 4 or 8, and the rest follow by
    // equality.
    const auto& f = result.factors;
    if (f[5] != f[2] || f[7] != f[0])
        return fail ("e20");
    if (f[4] != f[3] || f[6] != f[1])
        return fail ("e21");
    for (int i = 0; i < 4; ++i)
        if (f[(size_t) i] != 2 && f[(size_t) i] != 4 && f[(size_t) i] != 8)
            return fail ("e22");

    // Static tensors are ordered by slot, then main before pointwise, then weight before bias; the
    // stable sort keeps node order among equal keys.
    if (result.isStatic)
    {
        std::stable_sort (staticTensors.begin(), staticTensors.end(), [] (const auto& a, const auto& b)
        {
            return std::tuple (a.slot, a.pointwise, a.isBias) < std::tuple (b.slot, b.pointwise, b.isBias);
        });
        result.tensors = staticTensors;
    }
    return result;
}
} // namespace Pellucida::modelgen::test
