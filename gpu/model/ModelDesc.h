#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pellucida::gpu
{
class GpuInstance;

/** One of the fourteen convolution layer slots of the effect network. */
struct LayerDesc
{
    /** Only OC may be absent in a parsed model. */
    bool present = true;
    /** Input channels of the first convolution: group x the weight's second dimension. */
    int32_t inChannels = 0;
    /** Output channels of the first convolution. */
    int32_t outChannels = 0;
    /** Taps of the first convolution. */
    int32_t kernel = 1;
    int32_t group = 1;
    /** After the first convolution: 0 tanh, 1 split (tanh on the first floor (out / 2)
        channels, SiLU on the rest), any other value none. */
    int32_t activation = 0;
    /** 0 for a plain layer; for a separable layer (depthwise first convolution) the output
        channels of the one-tap pointwise convolution that follows. */
    int32_t pointwiseOut = 0;
    /** Activation after the pointwise convolution, coded like `activation`. */
    int32_t pointwiseActivation = 0;

    int32_t effectiveOutChannels() const noexcept { return pointwiseOut > 0 ? pointwiseOut : outChannels; }
};

/** A layer weight or bias tensor in the order a weight update delivers them (or the static
    weights hold them). */
struct TensorRef
{
    int32_t slot = 0;
    /** 0 for the layer's first convolution, 1 for the pointwise convolution. */
    uint8_t pointwise = 0;
    uint8_t isBias = 0;
    /** kernel x (inChannels / group) x outChannels for a weight (outChannels x pointwiseOut
        for the pointwise one), the convolution's output channels for a bias. */
    int64_t floatCount = 0;
};

/** The effect network as the GPU side sees it: a five-level causal 1-D U-Net whose topology is
    fixed; a model chooses the base width J, the stream layout, kernels, activations, separable
    layers and resampling factors.

    Slots: 0 C1, 1 C2, 2 C3, 3 C4, 4 C5, 5 OC, 6 U5, 7 UC5, 8 U4, 9 UC4, 10 U3, 11 UC3, 12 U2,
    13 UC2. */
struct ModelDesc
{
    static constexpr int slotCount = 14;

    /** J, the output channels of C1. */
    int32_t baseChannels = 0;
    /** Input channels of C1: 1 or 2. */
    int32_t ioChannels = 1;
    std::array<LayerDesc, slotCount> layers {};
    /** f0..f3 (encoder, top level down: learned, pooling, learned, pooling), then f4..f7
        (decoder, bottom up: nearest, learned, nearest, learned). */
    std::array<int32_t, 8> resampleFactors { 4, 4, 4, 4, 4, 4, 4, 4 };
    /** True when the layer weights are stored in the model (`staticWeights`). */
    bool isStatic = false;
    std::vector<TensorRef> tensors;
    /** A static model's layer weights, concatenated in `tensors` order. */
    std::vector<float> staticWeights;
    /** Per slot, the index of its state among the model's "_s" inputs; -1 for none. */
    std::array<int32_t, slotCount> stateInputIndex { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };

    /** The backend model slot acquired for this description; -1 for none. Never copied. */
    int32_t modelSlot = -1;
    /** The instance created with this description (owned by its client). Never copied. */
    GpuInstance* instance = nullptr;

    ModelDesc() = default;
    ModelDesc (const ModelDesc& other);
    /** Copies every field but `modelSlot` and `instance`, which keep their values. */
    ModelDesc& operator= (const ModelDesc& other);

    /** D = f0 x f1 x f2 x f3: every block has a length that is a positive multiple of it. */
    int64_t blockMultiple() const noexcept;

    /** Frames of a slot's input and output are the block's frames divided by this. Slots out of
        range give 1. */
    int64_t frameDivisor (int slot) const noexcept;

    /** Floats of state the slot carries per stream: (kernel - 1) x inChannels when present,
        else 0. */
    int64_t stateFloats (int slot) const noexcept;

    /** Where the slot's state starts in a stream's state vector. */
    int64_t stateOffset (int slot) const noexcept;

    /** Sum over the present layers of (kernel - 1) x inChannels. */
    int64_t stateFloatsPerStream() const noexcept;

    /** The network's causal memory in samples of its input: the recurrent state after a block
        ending at sample B (a multiple of the block multiple) depends on the input from sample
        B - causalMemorySamples() on and on nothing older. Running the network from a zero state
        over at least this many samples before B, in blocks that start at multiples of the block
        multiple, therefore gives exactly the state it has after B in an unbroken stream. It
        follows from every layer's kernel at its level's frame divisor and from the decoder's
        up-sampling, whose output frames reach back to the start of the coarser frame they
        repeat (frames are aligned with the block); a description without state (every kernel
        1) gives 0. */
    int64_t causalMemorySamples() const noexcept;

    /** Sum of `floatCount` over `tensors`. */
    int64_t dynamicWeightCount() const noexcept;

    /** The slot's input and effective output channels in the fixed topology for this J and
        ioChannels. */
    std::array<int64_t, 2> topologyChannels (int slot) const noexcept;
};
} // namespace Pellucida::gpu
