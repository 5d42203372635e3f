/*
 * Builds an ONNX model of the effect network: buildEffectModel initialises a ModelProto and has an
 * EffectGraphWriter fill its graph through GraphBuilder. write declares each slot's state input,
 * the conditioning or weight inputs and the audio input, and adds the initializers. It then chains
 * the encoder layers C1 to C5, an optional OC stage, and the decoder, whose levels each upsample,
 * gate an encoder output and concatenate, ending in a pointwise head convolution. Each slot write
 * visits also yields a state output, from its state Concat and Slice or passed on by Identity.
 */
#include "tools/modelgen/EffectGraph.h"

#include "gpu/ModelFormat.h"
#include "tools/modelgen/GraphBuilder.h"

#include <limits>

namespace Pellucida::modelgen
{
namespace format = Pellucida::gpu::format;

namespace
{
// Symbolic dimensions left open in the inputs and outputs: the first axis and the frame count L.
const std::string channelsDim = "channels";
const std::string lengthDim = "L";

/** A node name "/module" or "/module/rest". */
std::string rooted (const std::string& module, const std::string& rest = {})
{
    // rooted ("pool1", "AveragePool") gives "/pool1/AveragePool"; rooted ("x") gives "/x".
    std::string name (1, '/');
    name += module;
    if (! rest.empty())
    {
        name += '/';
        name += rest;
    }
    return name;
}

/** Writes the effect graph node by node, in the data flow of the network. */
class EffectGraphWriter
{
public:
    EffectGraphWriter (const NetworkLayout& l, const NetworkWeights& w, onnx::GraphProto& graph)
        : layout (l), weights (w), builder (graph)
    {
    }

    void write()
    {
        declareInputs();
        addFixedTensors();

        const auto& f = layout.factors;
        // C5's output is split at 15 * J and 16 * J channels below, so it is taken to hold 16 * J
        // channels.
        const auto j = (int64_t) layout.baseChannels;

        // Encoder: frames shrink by f[0], f[1], f[2] and f[3] in turn, alternating a learned
        // strided convolution and an average pool; with factors 2, 2, 2, 2, 1024 frames reach C5
        // as 64.
        const auto c1 = layer (slotC1, format::audioInputName);
        const auto c2 = layer (slotC2, learnedDown (0, c1, f[0]));
        const auto c3 = layer (slotC3, averagePool ("pool1", c2, f[1]));
        const auto c4 = layer (slotC4, learnedDown (1, c3, f[2]));
        const auto c5 = layer (slotC5, averagePool ("pool2", c4, f[3]));

        auto bottom = c5;
        if (layout.slots[slotOC].present)
        {
            // OC reworks the last J channels of C5's output; U5 reads them in their place.
            const auto module = rooted (format::layerModuleName (slotOC));
            // With J = 8, channels 0 to 119 are kept as they are and 120 to 127 go through OC; the
            // Concat puts OC's result back after them.
            const auto kept = slice (module + "/Slice", c5, 0, 15 * j, 1);
            const auto last = slice (module + "/Slice", c5, 15 * j, 16 * j, 1);
            const auto oc = layer (slotOC, last);
            bottom = builder.addNode ("Concat", module + "/Concat", { kept, oc }, { { "axis", int64_t (1) } });
        }
        else
        {
            passStateThrough (slotOC);
        }

        // Decoder: nearest and learned upsampling alternate, and each gate level pairs the
        // upsampled signal with an encoder output, c4 down to c1; the channel Concat in fuse needs
        // their frame counts to match.
        const auto u5 = layer (slotU5, nearestUp (slotU5, bottom, f[4]));
        const auto uc5 = layer (slotUC5, fuse (slotUC5, gate (0, u5, c4), u5));
        const auto u4 = layer (slotU4, learnedUp (0, uc5, f[5]));
        const auto uc4 = layer (slotUC4, fuse (slotUC4, gate (1, u4, c3), u4));
        const auto u3 = layer (slotU3, nearestUp (slotU3, uc4, f[6]));
        const auto uc3 = layer (slotUC3, fuse (slotUC3, gate (2, u3, c2), u3));
        const auto u2 = layer (slotU2, learnedUp (1, uc3, f[7]));
        const auto uc2 = layer (slotUC2, fuse (slotUC2, gate (3, u2, c1), u2));

        // Head: a kernel-1 convolution of UC2's output, written straight to the audio output name.
        builder.addNode (format::convOpType.reveal(), rooted (format::skippedModule.reveal(), "Conv"),
                         { uc2, format::headWeightName.reveal(), format::headBiasName.reveal() },
                         { { "kernel_shape", std::vector<int64_t> { 1 } } }, format::audioOutputName);

        declareOutputs();
    }

private:
    const NetworkLayout& layout;
    const NetworkWeights& weights;
    GraphBuilder builder;
    std::vector<std::string> intConstants;

    bool isStatic() const { return layout.options.staticWeights; }

    static std::string stateName (int slot) { return std::string (format::slotNames[(size_t) slot]) + format::stateSuffix; }
    static std::string stateOutputName (int slot) { return std::string (format::slotNames[(size_t) slot]) + format::stateOutputSuffix; }

    std::vector<Dimension> stateShape (int slot) const
    {
        const auto& s = layout.slots[(size_t) slot];
        // An absent slot keeps its state input and output with zero frames, so the model's inputs
        // and outputs name every slot whether it is present or not.
        return { channelsDim, int64_t (s.inChannels), int64_t (s.present ? s.stateFrames() : 0) };
    }

    void declareInputs()
    {
        for (int slot = 0; slot < slotCount; ++slot)
            builder.addInput (stateName (slot), stateShape (slot));

        // A static model carries the layer weights as initializers and takes a 1 x 2 conditioning
        // input instead; otherwise each layer tensor becomes a model input with its own shape.
        if (isStatic())
            builder.addInput (format::staticConditioningName, { int64_t (1), int64_t (2) });
        else
            for (const auto& t : weights.layers)
                builder.addInput (t.name, { t.shape.begin(), t.shape.end() });

        builder.addInput (format::audioInputName, { channelsDim, int64_t (layout.ioChannels), lengthDim });
    }

    void declareOutputs()
    {
        for (int slot = 0; slot < slotCount; ++slot)
            builder.addOutput (stateOutputName (slot), stateShape (slot));
        builder.addOutput (format::audioOutputName, { channelsDim, int64_t (layout.ioChannels), lengthDim });
    }

    void addFixedTensors()
    {
        for (const auto& t : weights.fixed)
            builder.addFloats (t.name, t.shape, t.values);

        // Stored under staticName, the same name tensorName returns in the static case, so the
        // convolutions find them.
        if (isStatic())
            for (const auto& t : weights.layers)
                builder.addFloats (staticName (t), t.shape, t.values);
    }

    static std::string staticName (const LayerTensor& t)
    {
        return std::string (format::slotNames[(size_t) t.slot]) + (t.pointwise ? format::pointwiseInfix : "")
             + (t.isBias ? format::staticBiasSuffix : format::staticWeightSuffix);
    }

    std::string tensorName (int slot, bool pointwise, bool isBias) const
    {
        // Linear search over the layer tensors; an empty name comes back when nothing matches.
        for (const auto& t : weights.layers)
            if (t.slot == slot && t.pointwise == pointwise && t.isBias == isBias)
                return isStatic() ? staticName (t) : t.name;
        return {};
    }

    /** An int64 initializer holding one value, shared by every node that needs it. */
    std::string intConstant (int64_t value)
    {
        // The name encodes the value: -2 gives "const_i64_m2", 15 gives "const_i64_15"; a value
        // already made returns its name with no second initializer.
        std::string name = "const_i64_";
        if (value < 0)
            name += 'm';
        name += std::to_string (value < 0 ? -value : value);
        for (const auto& existing : intConstants)
            if (existing == name)
                return name;
        intConstants.push_back (name);
        return builder.addInt64s (name, { 1 }, { value });
    }

    std::string slice (const std::string& nodeName, const std::string& input, int64_t start, int64_t end, int64_t axis)
    {
        return builder.addNode (format::sliceOpType, nodeName,
                                { input, intConstant (start), intConstant (end), intConstant (axis) });
    }

    std::string activation (const std::string& module, const std::string& input, Activation kind, int64_t channels)
    {
        switch (kind)
        {
            case Activation::tanh:
                return builder.addNode (format::tanhOpType, module + "/Tanh", { input });

            case Activation::split:
            {
                // tanh on the first floor (channels / 2) channels, x / (1 + e^-x) on the rest. Spelled
                // out: the runtime's own Sigmoid gives a result on this half that depends on its
                // position in the tensor, so the output would change with the chunk length.
                const auto half = channels / 2;
                // With 16 channels, channels 0 to 7 go through tanh and 8 to 15 through x / (1 +
                // e^-x).
                const auto first = slice (module + "/Slice", input, 0, half, 1);
                const auto second = slice (module + "/Slice", input, half, channels, 1);
                const auto tanhPart = builder.addNode (format::tanhOpType, module + "/Tanh", { first });
                const auto negated = builder.addNode ("Neg", module + "/Neg", { second });
                const auto exponent = builder.addNode ("Exp", module + "/Exp", { negated });
                // Every split activation adds the same float constant 1, made once by one().
                const auto denominator = builder.addNode ("Add", module + "/Add", { exponent, one() });
                const auto siluPart = builder.addNode ("Div", module + "/Div", { second, denominator });
                return builder.addNode ("Concat", module + "/Concat", { tanhPart, siluPart }, { { "axis", int64_t (1) } });
            }

            case Activation::none:
            default:
                return builder.addNode (format::identityActivationOpType.reveal(), module + "/Cast", { input },
                                        { { "to", int64_t (onnx::TensorProto_DataType_FLOAT) } });
        }
    }

    std::string one()
    {
        static const std::string name = "const_f32_one";
        // The name is static but hasOne belongs to the writer, so each graph gets the initializer
        // once.
        if (! hasOne)
        {
            builder.addFloats (name, { 1 }, { 1.0f });
            hasOne = true;
        }
        return name;
    }
    // Kept beside one() and set by its first call.
    bool hasOne = false;

    /** A causal convolution slot: its state (the last kernel - 1 input frames) goes before the
        input, the newest kernel - 1 frames of that become the new state. */
    std::string layer (int slot, const std::string& input)
    {
        const auto& s = layout.slots[(size_t) slot];
        const auto module = rooted (format::layerModuleName (slot));
        const auto k = (int64_t) s.kernel;

        // With kernel k the state holds k - 1 frames: the Concat gives k - 1 + L frames, the
        // unpadded Conv returns L, and the Slice from -(k - 1) to the end keeps the newest k - 1
        // as the next state. For k = 3 and L = 64, 66 frames go in, 64 come out, and frames 64 and
        // 65 are saved.
        auto padded = input;
        if (k > 1)
        {
            padded = builder.addNode ("Concat", module + "/state/Concat", { stateName (slot), input },
                                      { { "axis", int64_t (2) } });
            // The int64 maximum as the end means "to the last frame", whatever the length.
            builder.addNode (format::sliceOpType, module + "/state/Slice",
                             { padded, intConstant (-(k - 1)), intConstant (std::numeric_limits<int64_t>::max()), intConstant (2) },
                             {}, stateOutputName (slot));
        }
        else
        {
            // A kernel of 1 needs no earlier frames, so the state goes through unchanged.
            passStateThrough (slot);
        }

        auto y = builder.addNode (format::convOpType.reveal(), module + "/Conv",
                                  { padded, tensorName (slot, false, false), tensorName (slot, false, true) },
                                  { { "group", int64_t (s.group) }, { "kernel_shape", std::vector<int64_t> { k } } });
        // outChannels is what the split activation halves.
        y = activation (module, y, s.activation, s.outChannels);

        if (s.pointwiseOut > 0)
        {
            y = builder.addNode (format::convOpType.reveal(), module + "/pointwise/Conv",
                                 { y, tensorName (slot, true, false), tensorName (slot, true, true) },
                                 { { "kernel_shape", std::vector<int64_t> { 1 } } });
            // The pointwise stage's activation is split by pointwiseOut channels, the width this
            // convolution produces.
            y = activation (module + "/pointwise", y, s.pointwiseActivation, s.pointwiseOut);
        }
        return y;
    }

    /** A slot without state frames hands its (empty) state on unchanged. */
    void passStateThrough (int slot)
    {
        builder.addNode ("Identity", rooted (format::layerModuleName (slot), "state/Identity"),
                         { stateName (slot) }, {}, stateOutputName (slot));
    }

    std::string learnedDown (int index, const std::string& input, int64_t factor)
    {
        // fixed[0] and fixed[1] hold the down convolutions and fixed[2] and fixed[3] the up ones;
        // the group count is the weight's first dimension.
        const auto& w = weights.fixed[(size_t) index];
        // Kernel and stride both equal factor, so windows do not overlap and L frames become L /
        // factor.
        return builder.addNode (format::convOpType.reveal(), rooted (format::downModules[(size_t) index].reveal(), "Conv"),
                                { input, w.name },
                                { { "group", w.shape[0] },
                                  { "kernel_shape", std::vector<int64_t> { factor } },
                                  { "strides", std::vector<int64_t> { factor } } });
    }

    std::string averagePool (const std::string& module, const std::string& input, int64_t factor)
    {
        return builder.addNode (format::poolOpType.reveal(), rooted (module, "AveragePool"), { input },
                                { { "kernel_shape", std::vector<int64_t> { factor } },
                                  { "strides", std::vector<int64_t> { factor } } });
    }

    std::string nearestUp (int slot, const std::string& input, int64_t factor)
    {
        const auto module = format::layerModuleName (slot);
        // Scales 1, 1, factor: only the frame axis grows. With factor 2, output frames 0 and 1
        // read input frame 0, and frames 2 and 3 read frame 1.
        const auto scales = builder.addFloats (module + ".scales", { 3 }, { 1.0f, 1.0f, float (factor) });
        // Output frame t reads input frame floor (t / factor).
        return builder.addNode (format::upsampleOpType.reveal(), rooted (module, "Resize"), { input, "", scales },
                                { { "mode", std::string ("nearest") },
                                  { "coordinate_transformation_mode", std::string ("asymmetric") },
                                  { "nearest_mode", std::string ("floor") } });
    }

    std::string learnedUp (int index, const std::string& input, int64_t factor)
    {
        const auto& w = weights.fixed[(size_t) (2 + index)];
        // A transposed convolution with kernel equal to stride gives each input frame factor
        // output frames: L becomes L * factor.
        return builder.addNode (format::upConvOpType.reveal(), rooted (format::upModules[(size_t) index].reveal(), "upsample/ConvTranspose"),
                                { input, w.name },
                                { { "group", w.shape[0] },
                                  { "kernel_shape", std::vector<int64_t> { factor } },
                                  { "strides", std::vector<int64_t> { factor } } });
    }

    /** Attention gate: x x sigmoid (w3 . leaky (w1 g + b1 + w2 x + b2) + b3). */
    std::string gate (int level, const std::string& g, const std::string& x)
    {
        const auto module = rooted (format::gateLevelNames[(size_t) level].reveal());
        const auto name = [level] (int tensor) { return format::gateTensorName (level, tensor); };
        const std::vector<Attribute> pointwise { { "kernel_shape", std::vector<int64_t> { 1 } } };

        // g is the upsampled decoder signal and x the encoder output; both go through kernel-1
        // convolutions and their sum through LeakyRelu with slope 0.1.
        const auto fromG = builder.addNode (format::convOpType.reveal(), module + "/w_g/Conv", { g, name (format::gateW1), name (format::gateB1) }, pointwise);
        const auto fromX = builder.addNode (format::convOpType.reveal(), module + "/w_x/Conv", { x, name (format::gateW2), name (format::gateB2) }, pointwise);
        const auto sum = builder.addNode ("Add", module + "/Add", { fromG, fromX });
        const auto leaky = builder.addNode ("LeakyRelu", module + "/LeakyRelu", { sum }, { { "alpha", 0.1f } });
        const auto psi = builder.addNode (format::convOpType.reveal(), module + "/psi/Conv", { leaky, name (format::gateW3), name (format::gateB3) }, pointwise);
        // One Sigmoid node, which the runtime folds into the projection's convolution: four nodes
        // fewer per gate to run, and to allocate for, in every chunk.
        const auto sigmoid = builder.addNode ("Sigmoid", module + "/Sigmoid", { psi });
        // The weight from psi scales x channel by channel where psi has one channel, and element
        // by element otherwise, by broadcasting.
        return builder.addNode ("Mul", module + "/Mul", { x, sigmoid });
    }

    std::string fuse (int slot, const std::string& gated, const std::string& decoded)
    {
        // Channels are joined gated first, decoded second; the slot's weights must expect that
        // order.
        return builder.addNode ("Concat", rooted (format::layerModuleName (slot), "Concat"), { gated, decoded },
                                { { "axis", int64_t (1) } });
    }
};
} // namespace

onnx::ModelProto buildEffectModel (const NetworkLayout& layout, const NetworkWeights& weights)
{
    onnx::ModelProto model;
    initialiseModel (model, "pellucida_effect");
    // The writer is a temporary holding references to layout and weights; it lives only for write.
    EffectGraphWriter (layout, weights, *model.mutable_graph()).write();
    return model;
}
} // namespace Pellucida::modelgen
