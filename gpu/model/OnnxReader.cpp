/*
 * Turns the bytes of an ONNX model into a ModelDesc. parseOnnxModel first decodes the ModelProto
 * into an OnnxGraph, then an Interpreter walks the nodes in file order. Pooling, up-sampling and
 * the convolutions of the down and up modules only record resampling factors. Every other
 * convolution becomes a layer slot, chosen by the first segment of its node name, and its weight
 * and bias are found either among stored initializers or among run-time graph inputs. After the
 * walk, finish checks the layers against the topology, assigns state inputs and factors, and packs
 * all weights in slot order for a stored model. The caller's description is replaced only when
 * every step succeeds.
 */
#include "gpu/model/OnnxReader.h"

#include "gpu/ModelFormat.h"
#include "gpu/model/OnnxGraph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace Pellucida::gpu
{
namespace
{
/** The first non-empty segment of a node name split at '/'. */
std::string_view moduleOf (std::string_view name)
{
    // Skips empty segments left by leading or doubled slashes: "//enc1/conv" gives "enc1", and a
    // name made only of slashes gives an empty view.
    while (! name.empty())
    {
        const auto end = name.find ('/');
        const auto segment = name.substr (0, end);
        if (! segment.empty())
            return segment;
        if (end == std::string_view::npos)
            break;
        // Drops the empty segment and its slash, then tries again.
        name.remove_prefix (end + 1);
    }
    return {};
}

bool endsWith (const std::string& text, const char* suffix)
{
    const std::string_view s (suffix);
    // A text of two characters or fewer never matches, even against a shorter suffix; otherwise
    // its last suffix-length characters are compared.
    return text.size() > 2 && text.size() >= s.size() && std::string_view (text).substr (text.size() - s.size()) == s;
}

/** "kernel_shape" and "strides": the first element of the list, 4 when missing or empty. */
int64_t firstOfList (const OnnxNode& node, const char* name)
{
    const auto it = node.intListAttributes.find (name);
    return it == node.intListAttributes.end() || it->second.empty() ? 4 : it->second.front();
}

// Gives the integer attribute, or `fallback` when the node does not carry it; "group" is read this
// way with a fallback of 1.
int64_t intAttribute (const OnnxNode& node, const char* name, int64_t fallback)
{
    const auto it = node.intAttributes.find (name);
    return it == node.intAttributes.end() ? fallback : it->second;
}

bool inRange (int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

/** Parses into a working description; the caller's is written only on success. */
class Interpreter
{
public:
    // Holds a reference, so the graph must outlive the interpreter. run appends to the name lists
    // without clearing them, so each interpreter serves a single run.
    explicit Interpreter (const OnnxGraph& g) : graph (g) {}

    // Returns null on success or the first error code met; an error from a node stops the walk at
    // that node.
    const char* run (ModelDesc& desc)
    {
        for (auto& layer : desc.layers)
            layer.present = false;

        for (const auto& input : graph.inputs)
        {
            // Graph inputs ending in the weight or bias suffix are run-time layer tensors, and
            // those ending in the state suffix carry layer history; all other inputs are ignored.
            // Both lists keep graph input order, which later fixes the tensor and state indices.
            if (endsWith (input.name, format::weightSuffix) || endsWith (input.name, format::biasSuffix))
                dynamicNames.push_back (input.name);
            else if (endsWith (input.name, format::stateSuffix))
                stateNames.push_back (input.name);
        }
        // A model with no run-time weight input must take every layer weight from initializers; a
        // model with any must take none from them (e10).
        desc.isStatic = dynamicNames.empty();

        for (const auto& node : graph.nodes)
            if (const auto* code = visit (node, desc))
                return code;

        return finish (desc);
    }

private:
    const OnnxGraph& graph;
    std::vector<std::string> dynamicNames, stateNames;
    // Runs parallel to dynamicNames and marks each run-time tensor once a layer has bound it.
    std::vector<bool> dynamicUsed;
    // Pooling and up-sampling nodes seen so far; each may occur at most twice.
    int pools = 0, upsamples = 0;
    /** f0..f7 before they are checked and narrowed. */
    std::array<int64_t, 8> factors { 4, 4, 4, 4, 4, 4, 4, 4 };
    /** Static tensors with their values, in node order until the final sort. */
    std::vector<std::pair<TensorRef, std::vector<float>>> staticTensors;

    const char* visit (const OnnxNode& node, ModelDesc& desc)
    {
        const auto& op = node.opType;

        // The first pool's kernel gives f1 and the second's gives f3; a third pool is refused.
        if (format::poolOpType.matches (op))
        {
            if (pools == 2)
                return "e1";
            factors[pools++ == 0 ? 1 : 3] = firstOfList (node, format::kernelShapeAttribute);
            return nullptr;
        }

        if (format::upsampleOpType.matches (op))
        {
            if (upsamples == 2)
                return "e2";
            // Stays 4 when the node has fewer than three inputs, or its scales are not an
            // initializer, or the scales are empty.
            int64_t factor = 4;
            if (node.inputs.size() >= 3)
                if (const auto* scales = graph.findInitializer (node.inputs[2]); scales != nullptr && ! scales->values.empty())
                {
                    // Only the last scale is read. The cast below truncates toward zero, so 2.9
                    // becomes 2, which passes finish only if the matching pool kernel is also 2.
                    const double value = scales->values.back();
                    // Only a finite value in range converts to an integer without undefined behaviour.
                    if (! std::isfinite (value) || value <= -2147483649.0 || value >= 2147483648.0)
                        return "e21";
                    factor = (int64_t) value;
                }
            // The first up-sampling gives f4 and the second gives f6; finish requires these to
            // equal f3 and f1.
            factors[upsamples++ == 0 ? 4 : 6] = factor;
            return nullptr;
        }

        const bool isConv = format::convOpType.matches (op);
        const bool isUpConv = format::upConvOpType.matches (op);
        if (! isConv && ! isUpConv)
            return nullptr;

        // The module is the first non-empty segment of the node name, so "/enc1/Conv" yields
        // "enc1".
        const auto module = moduleOf (node.name);
        // Convolutions in the two down modules only supply the strides f0 and f2 and never become
        // layers.
        if (format::downModules[0].matches (module))
        {
            factors[0] = firstOfList (node, format::stridesAttribute);
            return nullptr;
        }
        if (format::downModules[1].matches (module))
        {
            factors[2] = firstOfList (node, format::stridesAttribute);
            return nullptr;
        }
        // Transposed convolutions supply f5 and f7 in the up modules and are dropped in any other
        // module, so none of them becomes a layer.
        if (isUpConv)
        {
            if (format::upModules[0].matches (module))
                factors[5] = firstOfList (node, format::stridesAttribute);
            else if (format::upModules[1].matches (module))
                factors[7] = firstOfList (node, format::stridesAttribute);
            return nullptr;
        }
        // A module whose first three characters match the skip prefix, or that is the skipped
        // module, adds nothing.
        if ((module.size() >= 3 && format::skipPrefix.matches (module.substr (0, 3))) || format::skippedModule.matches (module))
            return nullptr;

        return layer (node, module, desc);
    }

    /** The activation kind of the first consumer chain, -1 for none. */
    int activationAfter (const std::string& output) const
    {
        // Every consumer of `output` is examined, not just the first, and Shape nodes are ignored.
        // A Tanh consumer returns 0 at once. A Slice consumer sets 1 wherever it appears, while an
        // identity-like activation sets 2 only if no Slice came before it. So consumers Identity
        // then Slice give 1, and no consumer at all gives -1.
        int kind = -1;
        for (const auto& consumer : graph.nodes)
        {
            if (consumer.opType == format::shapeOpType
                || std::find (consumer.inputs.begin(), consumer.inputs.end(), output) == consumer.inputs.end())
                continue;
            if (consumer.opType == format::tanhOpType)
                return 0;
            if (consumer.opType == format::sliceOpType)
                kind = 1;
            else if (format::identityActivationOpType.matches (consumer.opType) && kind < 0)
                kind = 2;
        }
        return kind;
    }

    const char* layer (const OnnxNode& node, std::string_view module, ModelDesc& desc)
    {
        // An unknown module is an error rather than a skipped node, because visit has already
        // filtered out the modules that carry no layer.
        const auto slot = layerSlotFromName (module);
        if (slot < 0)
            return "e3";
        if (node.inputs.size() < 2)
            return "e4";

        // The weight's shape comes from the initializer when the weight is stored, and otherwise
        // from the declared graph input; a name found in neither is refused.
        const auto* weightTensor = graph.findInitializer (node.inputs[1]);
        const std::vector<int64_t>* shape = nullptr;
        if (weightTensor != nullptr)
            shape = &weightTensor->dims;
        else if (const auto* input = graph.findInput (node.inputs[1]))
            shape = &input->dims;
        else
            return "e5";
        if (shape->size() != 3)
            return "e6";

        // The weight shape is read as [out, in / group, kernel].
        const int64_t out = (*shape)[0], inPerGroup = (*shape)[1], kernel = (*shape)[2];
        const int64_t group = intAttribute (node, format::groupAttribute, 1);
        // Every bound is checked before any multiplication. This keeps group * inPerGroup at most
        // 2^28 and the weight count below at most 2^34, both far inside int64.
        if (! inRange (out, 1, maxLayerDimension) || ! inRange (inPerGroup, 1, maxLayerDimension)
            || ! inRange (kernel, 1, maxLayerKernel) || ! inRange (group, 1, maxLayerDimension)
            || group * inPerGroup > maxLayerDimension)
            return "e6";

        // A convolution without an output cannot feed an activation.
        const int activation = node.outputs.empty() ? -1 : activationAfter (node.outputs.front());
        if (activation < 0)
            return "e7";

        auto& layer = desc.layers[(size_t) slot];
        bool pointwise = false;
        // The first convolution in a slot defines it, and its input channels are group times
        // in-per-group: group 32 with one input each gives 32.
        if (! layer.present)
        {
            layer.present = true;
            layer.inChannels = int32_t (group * inPerGroup);
            layer.outChannels = int32_t (out);
            layer.kernel = int32_t (kernel);
            layer.group = int32_t (group);
            layer.activation = activation;
        }
        else if (layer.group >= 2 && group == 1 && kernel == 1 && layer.pointwiseOut == 0)
        {
            // A second convolution is accepted only as the 1x1 ungrouped pointwise half of a
            // grouped slot, and it must read exactly the first half's outputs; any other repeat is
            // e9.
            if (inPerGroup != layer.outChannels)
                return "e8";
            layer.pointwiseOut = int32_t (out);
            layer.pointwiseActivation = activation;
            pointwise = true;
        }
        else
        {
            return "e9";
        }

        // Every convolution has exactly one weight and one bias, of the sizes of its shape.
        const int64_t weightCount = out * inPerGroup * kernel;
        // An empty name in the third input slot means the convolution has no bias.
        const bool hasBias = node.inputs.size() >= 3 && ! node.inputs[2].empty();

        if (weightTensor != nullptr)
        {
            // A stored weight in a model that also has run-time weight inputs mixes the two kinds
            // (e10).
            if (! desc.isStatic)
                return "e10";
            const auto* bias = hasBias ? graph.findInitializer (node.inputs[2]) : nullptr;
            if (bias == nullptr || (int64_t) weightTensor->values.size() != weightCount || (int64_t) bias->values.size() != out)
                return "e11";
            // Stored tensors keep their values here and are ordered and packed only in finish.
            staticTensors.push_back ({ { slot, uint8_t (pointwise), 0, weightCount }, weightTensor->values });
            staticTensors.push_back ({ { slot, uint8_t (pointwise), 1, out }, bias->values });
            return nullptr;
        }

        // Binds the run-time weight (i = 1), then the bias (i = 2). Each name must be one of the
        // suffixed graph inputs and may be bound only once.
        for (int i = 1; i <= 2; ++i)
        {
            if (i == 2 && ! hasBias)
                return "e11";
            const auto& name = node.inputs[(size_t) i];
            const auto position = std::find (dynamicNames.begin(), dynamicNames.end(), name);
            if (position == dynamicNames.end())
                return "e10";
            const auto index = (size_t) (position - dynamicNames.begin());

            // The tensor list grows lazily to one entry per run-time input, with slot -1 marking
            // entries not yet bound; finish refuses any entry still at -1 (e12).
            if (desc.tensors.size() < dynamicNames.size())
            {
                desc.tensors.resize (dynamicNames.size(), TensorRef { -1, 0, 0, 0 });
                dynamicUsed.resize (dynamicNames.size(), false);
            }
            if (dynamicUsed[index])
                return "e10";
            dynamicUsed[index] = true;

            if (i == 2)
            {
                // The bias's declared shape must hold exactly `out` values.
                const auto* declared = graph.findInput (name);
                // Unknown (-1) or oversized dimensions fail, and the running product is capped. A
                // declared shape of [1, 64] gives 64, which must equal out.
                int64_t count = 1;
                for (auto d : declared->dims)
                {
                    if (! inRange (d, 0, maxLayerDimension))
                        return "e11";
                    count *= d;
                    if (count > maxLayerDimension)
                        return "e11";
                }
                if (count != out)
                    return "e11";
            }
            // The entry's index is the input's position among the run-time names, so the tensor
            // list follows graph input order, not slot order.
            desc.tensors[index] = { slot, uint8_t (pointwise), uint8_t (i == 2), i == 2 ? out : weightCount };
        }
        return nullptr;
    }

    const char* finish (ModelDesc& desc)
    {
        // Every run-time weight or bias input must have been taken by some layer.
        for (const auto& t : desc.tensors)
            if (t.slot < 0)
                return "e12";

        const auto& c1 = desc.layers[0];
        if (! c1.present || c1.outChannels <= 0)
            return "e13";
        // C1 fixes the base width J and the audio channel count, which must be 1 or 2.
        desc.baseChannels = c1.outChannels;
        if (c1.inChannels != 1 && c1.inChannels != 2)
            return "e14";
        desc.ioChannels = c1.inChannels;

        const int64_t j = desc.baseChannels;
        // The head is a stored projection from J channels to io channels: its weight holds J x io
        // values and its bias io values.
        const auto* headWeight = graph.findInitializer (format::headWeightName.reveal());
        const auto* headBias = graph.findInitializer (format::headBiasName.reveal());
        if (headWeight == nullptr || headBias == nullptr || (int64_t) headWeight->values.size() != j * desc.ioChannels
            || (int64_t) headBias->values.size() != desc.ioChannels)
            return "e15";

        // Every slot except 5 must be present with the topology's channel counts. A separable slot
        // must be depthwise with equal in and out channels, and a plain slot must be ungrouped.
        for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
        {
            const auto& layer = desc.layers[(size_t) slot];
            if (! layer.present)
            {
                if (slot == 5)
                    continue;
                return "e16";
            }
            const auto expected = desc.topologyChannels (slot);
            if (layer.inChannels != expected[0] || layer.effectiveOutChannels() != expected[1])
                return "e17";
            if (layer.pointwiseOut > 0 && (layer.group != layer.inChannels || layer.outChannels != layer.inChannels))
                return "e18";
            if (layer.pointwiseOut == 0 && layer.group != 1)
                return "e19";
        }

        bool anyNamed = false;
        for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
        {
            // A state input is matched by the slot name plus the state suffix, and its index is
            // its position among the state inputs.
            desc.stateInputIndex[(size_t) slot] = -1;
            if (! desc.layers[(size_t) slot].present)
                continue;
            const auto name = std::string (format::slotNames[(size_t) slot]) + format::stateSuffix;
            const auto it = std::find (stateNames.begin(), stateNames.end(), name);
            if (it != stateNames.end())
            {
                desc.stateInputIndex[(size_t) slot] = int32_t (it - stateNames.begin());
                anyNamed = true;
            }
        }
        // When no name matches, state inputs are dealt out in slot order to present slots until
        // they run out, so three unnamed inputs go to slots 0, 1 and 2.
        if (! anyNamed && ! stateNames.empty())
        {
            size_t next = 0;
            for (int slot = 0; slot < ModelDesc::slotCount && next < stateNames.size(); ++slot)
                if (desc.layers[(size_t) slot].present)
                    desc.stateInputIndex[(size_t) slot] = int32_t (next++);
        }

        const auto& f = factors;
        // Up-sampling must mirror down-sampling. The up-convolution strides must equal the down
        // strides (e20), the up-sampling scales must equal the pool kernels (e21), and each of the
        // four down factors must be 2, 4 or 8.
        if (f[5] != f[2] || f[7] != f[0])
            return "e20";
        if (f[4] != f[3] || f[6] != f[1])
            return "e21";
        for (int i = 0; i < 4; ++i)
            if (f[(size_t) i] != 2 && f[(size_t) i] != 4 && f[(size_t) i] != 8)
                return "e22";
        for (size_t i = 0; i < 8; ++i)
            desc.resampleFactors[i] = int32_t (f[i]);

        if (desc.isStatic)
        {
            // A stable sort by slot, then first or pointwise convolution, then weight before bias.
            // This lays out staticWeights in layer order, and the tensor list describes it in that
            // same order.
            std::stable_sort (staticTensors.begin(), staticTensors.end(), [] (const auto& a, const auto& b) {
                return std::tuple (a.first.slot, a.first.pointwise, a.first.isBias)
                     < std::tuple (b.first.slot, b.first.pointwise, b.first.isBias);
            });
            desc.tensors.clear();
            desc.staticWeights.clear();
            for (auto& [ref, values] : staticTensors)
            {
                desc.tensors.push_back (ref);
                desc.staticWeights.insert (desc.staticWeights.end(), values.begin(), values.end());
            }
        }
        return nullptr;
    }
};
} // namespace

int32_t layerSlotFromName (std::string_view name)
{
    // The output module maps to 5, encoder 1..5 to 0..4, up 2..5 to 12, 10, 8, 6 and fusion 2..5
    // to 13, 11, 9, 7, so the decoder slots interleave from level 5 down.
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

bool parseOnnxModel (const uint8_t* bytes, std::size_t size, ModelDesc& desc, std::string* error)
{
    // The error text is written only when a string is given.
    auto fail = [error] (const char* text) {
        if (error != nullptr)
            *error = text;
        return false;
    };

    OnnxGraph graph;
    if (! readModelProto (bytes, size, graph))
        return fail ("not an ONNX ModelProto");

    // Works on a fresh description, so a failure leaves the caller's description untouched.
    ModelDesc parsed;
    if (const auto* code = Interpreter (graph).run (parsed))
        return fail (code);

    desc = parsed;
    return true;
}
} // namespace Pellucida::gpu
