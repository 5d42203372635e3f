#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/** The literals of the effect network's ONNX format, shared by the model generator that
    writes the models and the program's own ONNX reader and GPU backends that read them.

    Module names, layer-name stems, head and fixed-tensor names and the op types the reader
    interprets by length are kept as `HiddenText`: the text is encoded at compile time and
    only rebuilt at run time by `reveal`, so it never appears as plain text in the program.
    The op types are real ONNX operators, so ONNX Runtime runs the very graph that the reader
    interprets.

    How a model uses them (a node's module name is the first non-empty segment of its name
    split at '/', as in "/conv1/Conv"):
    - Layer slots: C1..C5 are modules "conv1".."conv5", OC is "oc_bottleneck", U5..U2 are
      "up5".."up2", UC5..UC2 are "decoder5".."decoder2". A layer's convolution is a "Conv"
      node; its activation is a "Tanh" node (kind 0), two "Slice" nodes splitting the channels
      (kind 1) or a float-to-float "Cast" node (kind 2, identity).
    - Learned down-sampling: a depthwise strided "Conv" in module "down1" (after C1) or
      "down2" (after C3), weights "down1.weight" / "down2.weight".
    - Average pooling: "AveragePool" (after C2 and after C4).
    - Nearest up-sampling: "Resize" whose third input holds the scales {1, 1, factor}.
    - Learned up-sampling: a depthwise "ConvTranspose" in module "up4" (before U4) or "up2"
      (before U2), weights "up4.upsample.weight" / "up2.upsample.weight".
    - Attention gates: "Conv" nodes in modules "att5", "att4", "att3", "att2" (gate levels
      0..3), skipped by the reader; tensors level + ".w_g.0.weight", ".w_g.0.bias" (w1, b1),
      ".w_x.0.weight", ".w_x.0.bias" (w2, b2), ".psi.0.weight", ".psi.0.bias" (w3, b3).
    - Output head: a "Conv" in module "out_proj", skipped by the reader; tensors
      "out_proj.weight" and "out_proj.bias".
    - Graph inputs: slot + "_s" (state), slot + "_k" / "_b" (dynamic weight and bias). */
namespace Pellucida::gpu::format
{
/** Byte every character of a hidden text is combined with. */
inline constexpr uint8_t hiddenTextMask = 0xA7;

/** The same byte, read at run time: decoding through it keeps the optimiser from folding the
    texts back into plain constants. */
extern const volatile uint8_t hiddenTextRuntimeMask;

/** A text of exactly N characters, stored encoded. A literal of another length does not
    compile. */
template <std::size_t N>
class HiddenText
{
public:
    consteval HiddenText (const char (&text)[N + 1])
    {
        for (std::size_t i = 0; i < N; ++i)
            stored[i] = uint8_t (uint8_t (text[i]) ^ hiddenTextMask);
    }

    static constexpr std::size_t length = N;

    /** The text itself. */
    std::string reveal() const
    {
        const uint8_t mask = hiddenTextRuntimeMask;
        std::string text (N, '\0');
        for (std::size_t i = 0; i < N; ++i)
            text[i] = char (stored[i] ^ mask);
        return text;
    }

    /** True when `text` is this text. */
    bool matches (std::string_view text) const noexcept
    {
        if (text.size() != N)
            return false;
        const uint8_t mask = hiddenTextRuntimeMask;
        for (std::size_t i = 0; i < N; ++i)
            if (uint8_t (uint8_t (text[i]) ^ mask) != stored[i])
                return false;
        return true;
    }

    std::array<uint8_t, N> stored {};
};

//==============================================================================
// Op types the reader interprets.

inline constexpr HiddenText<11> poolOpType { "AveragePool" };
inline constexpr HiddenText<6> upsampleOpType { "Resize" };
inline constexpr HiddenText<4> convOpType { "Conv" };
inline constexpr HiddenText<13> upConvOpType { "ConvTranspose" };
/** Marks activation kind 2 (identity): a float-to-float cast. */
inline constexpr HiddenText<4> identityActivationOpType { "Cast" };

inline constexpr const char* constantOpType = "Constant";
inline constexpr const char* shapeOpType = "Shape";
inline constexpr const char* tanhOpType = "Tanh";
inline constexpr const char* sliceOpType = "Slice";

/** Attribute names read from nodes. */
inline constexpr const char* kernelShapeAttribute = "kernel_shape";
inline constexpr const char* stridesAttribute = "strides";
inline constexpr const char* groupAttribute = "group";

//==============================================================================
// Module names.

/** Learned down-sampling after C1 (factor f0) and after C3 (factor f2). */
inline constexpr std::array<HiddenText<5>, 2> downModules { { { "down1" }, { "down2" } } };
/** Learned up-sampling before U4 (factor f5) and before U2 (factor f7). */
inline constexpr std::array<HiddenText<3>, 2> upModules { { { "up4" }, { "up2" } } };
/** Modules starting with this are skipped (the attention gates). */
inline constexpr HiddenText<3> skipPrefix { "att" };
/** Skipped module: the output head. */
inline constexpr HiddenText<8> skippedModule { "out_proj" };

/** Layer module names: encoder stem + '1'..'5' (C1..C5), up-sampling stem + '2'..'5'
    (U2..U5), fusion stem + '2'..'5' (UC2..UC5), and OC's own name. */
inline constexpr HiddenText<4> encoderStem { "conv" };
inline constexpr HiddenText<2> upStem { "up" };
inline constexpr HiddenText<7> fusionStem { "decoder" };
inline constexpr HiddenText<13> outputLayerModule { "oc_bottleneck" };

//==============================================================================
// Fixed tensors (initializers of every effect model).

inline constexpr HiddenText<15> headWeightName { "out_proj.weight" };
inline constexpr HiddenText<13> headBiasName { "out_proj.bias" };

/** Weights of the learned down-samplers: after C1 (J x f0) and after C3 (4J x f2). */
inline constexpr std::array<HiddenText<12>, 2> downWeightNames { { { "down1.weight" }, { "down2.weight" } } };
/** Weights of the learned up-samplers: before U4 (8J x f5) and before U2 (2J x f7). */
inline constexpr std::array<HiddenText<19>, 2> upWeightNames { { { "up4.upsample.weight" }, { "up2.upsample.weight" } } };

/** Gate level parts: level 0 gates C4 by U5 (C = 8J), 1 C3 by U4, 2 C2 by U3, 3 C1 by U2. */
inline constexpr std::array<HiddenText<4>, 4> gateLevelNames { { { "att5" }, { "att4" }, { "att3" }, { "att2" } } };
/** Gate tensor parts of w1 (on the decoder tensor g), w2 (on the skip tensor x) and w3. */
inline constexpr std::array<HiddenText<13>, 3> gateWeightParts { { { ".w_g.0.weight" }, { ".w_x.0.weight" }, { ".psi.0.weight" } } };
/** Gate tensor parts of b1, b2 and b3. */
inline constexpr std::array<HiddenText<11>, 3> gateBiasParts { { { ".w_g.0.bias" }, { ".w_x.0.bias" }, { ".psi.0.bias" } } };

/** Gate tensors in the order the backends read them. */
enum GateTensor : int { gateW1 = 0, gateB1, gateW2, gateB2, gateW3, gateB3, gateTensorCount };

/** The name of one gate tensor: level 0..3, tensor 0..5 (`GateTensor`). Empty for indices
    out of range. */
std::string gateTensorName (int level, int tensor);

/** The fixed tensors in the backends' order: 0, 1 the down-samplers, 2, 3 the up-samplers,
    4 + 6 x level + tensor the gates, 28 the head weight, 29 the head bias. */
inline constexpr int fixedTensorCount = 30;

/** The name of fixed tensor `index` (see `fixedTensorCount`); empty out of range. */
std::string fixedTensorName (int index);

//==============================================================================
// Layer slots and graph inputs.

inline constexpr int slotCount = 14;

/** Slot names in slot order; slot + `stateSuffix` names a state input. */
inline constexpr std::array<const char*, slotCount> slotNames {
    "C1", "C2", "C3", "C4", "C5", "OC", "U5", "UC5", "U4", "UC4", "U3", "UC3", "U2", "UC2"
};

inline constexpr const char* stateSuffix = "_s";
inline constexpr const char* weightSuffix = "_k";
inline constexpr const char* biasSuffix = "_b";

/** The module name of a layer slot (for example "conv1" for C1, "decoder2" for UC2); empty
    for a slot out of range. */
std::string layerModuleName (int slot);

//==============================================================================
// Names only the generator relies on; readers find these tensors by position.

/** Infix of a separable slot's pointwise tensors: slot + "_pw" + "_k" / "_b". */
inline constexpr const char* pointwiseInfix = "_pw";
/** Suffix of the state outputs: slot + "_s_out". */
inline constexpr const char* stateOutputSuffix = "_s_out";
inline constexpr const char* audioInputName = "audio";
inline constexpr const char* audioOutputName = "audio_out";
/** The hypernetwork's input, {mode, reduction}. */
inline constexpr const char* conditioningName = "conditioning";
/** A static model's only weight input, unused, and the output of its hypernetwork, which
    passes the conditioning on. */
inline constexpr const char* staticConditioningName = "static_conditioning";
/** Static layer weights are initializers named slot [+ pointwiseInfix] + one of these. */
inline constexpr const char* staticWeightSuffix = ".weight";
inline constexpr const char* staticBiasSuffix = ".bias";
} // namespace Pellucida::gpu::format
