#pragma once

#include "gpu/model/FixedTensors.h"
#include "gpu/model/ModelDesc.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Pellucida::gpu
{
/** tanh as the Vulkan shaders evaluate it: the odd Taylor polynomial with float32
    coefficients for |x| < 0.25, the sign of x for |x| > 10, else
    sign (x) (1 - e^(-2|x|)) / (1 + e^(-2|x|)). */
double vulkanTanh (double x) noexcept;

struct ReferenceOptions
{
    /** Evaluate tanh with `vulkanTanh` instead of exactly. */
    bool vulkanTanh = false;
};

/** One chunk for `ReferenceNetwork::process`. Tensors are planar: a stream's C channels x T
    frames hold value (c, t) at c x T + t, and stream s starts at s x C x T. */
struct ReferenceChunk
{
    int32_t streams = 1;
    /** T, a positive multiple of the block multiple, at most the prepared maximum. */
    int32_t frames = 0;
    /** Per stream, its layer weights: `weightFloats()` values in the order of the description's
        tensor list (for a static model, its `staticWeights`). */
    const float* const* weights = nullptr;
    /** streams x ioChannels x frames samples. */
    const float* input = nullptr;
    /** streams x ioChannels x frames samples. */
    float* output = nullptr;
    /** streams x stateFloatsPerStream: the state left by the previous chunk, in the layout of
        `ModelDesc` (per present slot in slot order, inChannels rows of kernel - 1 frames, oldest
        first). */
    const float* stateIn = nullptr;
    /** The state for the next chunk, same layout; may be the same buffer as `stateIn`. */
    float* stateOut = nullptr;
};

/** The effect network computed on the CPU in double precision, chunk by chunk with its
    recurrent state: the oracle for the GPU backends and a CPU stand-in for them.

    The computation per stream (streams never mix; each has its own weights and state):
    C1 on the input; learned down-sampling by f0; C2; average pooling by f1; C3; learned
    down-sampling by f2; C4; average pooling by f3; C5. With OC present, OC reads C5's last J
    channels and U5 reads C5's first 15J channels followed by OC's J output channels; without
    OC, U5 reads all 16J channels of C5. U5 (nearest up-sampling by f4), UC5 on [gate (U5, C4),
    U5], U4 (learned up-sampling by f5), UC4 on [gate (U4, C3), U4], U3 (nearest by f6), UC3 on
    [gate (U3, C2), U3], U2 (learned by f7), UC2 on [gate (U2, C1), U2], then the head.
    Every layer is a causal convolution whose frames before the chunk come from the state; a
    separable layer is a depthwise convolution (which alone carries state) followed by a
    one-tap pointwise one. Values are rounded to float only at the interface.

    prepare may allocate; process never allocates, locks or waits. Not thread-safe: one
    caller at a time. */
class ReferenceNetwork
{
public:
    /** Checks the description (the fixed topology, groups, kernels, factors and a tensor list
        with one weight and one bias of the right size per convolution) and the fixed tensors,
        and sizes the scratch for chunks of up to `maxFrames` frames. False, with a reason in
        `error`, for anything the computation cannot run; the network then processes nothing. */
    bool prepare (const ModelDesc& desc, const FixedTensors& fixed, int32_t maxFrames,
                  ReferenceOptions options = {}, std::string* error = nullptr);

    /** Processes one chunk for every stream. False, with nothing written, when the network is
        not prepared, a pointer is missing or the frame count is not a positive multiple of the
        block multiple up to the prepared maximum. */
    bool process (const ReferenceChunk& chunk);

    bool isPrepared() const noexcept { return prepared; }
    /** Floats in one stream's weight set. */
    int64_t weightFloats() const noexcept { return weightCount; }
    /** Floats in one stream's state. */
    int64_t stateFloatsPerStream() const noexcept { return stateCount; }
    int32_t ioChannels() const noexcept { return desc.ioChannels; }
    int64_t blockMultiple() const noexcept { return desc.blockMultiple(); }

private:
    struct Source;
    struct Convolution
    {
        int64_t weightOffset = -1;
        int64_t biasOffset = -1;
    };

    void processStream (const float* weights, const float* input, float* output, const float* stateIn,
                        float* stateOut, int64_t frames);
    void runLayer (int slot, const Source& a, const Source& b, int64_t frames, const float* weights,
                   std::vector<double>& output, float* stateOut);
    void runGate (int level, const std::vector<double>& g, const std::vector<double>& x, int64_t frames,
                  std::vector<double>& output);
    double activate (int kind, int64_t channel, int64_t channels, double value) const noexcept;

    ModelDesc desc;
    FixedTensors fixed;
    ReferenceOptions options;
    bool prepared = false;
    int32_t maxFrames = 0;
    int64_t weightCount = 0;
    int64_t stateCount = 0;
    std::array<std::array<Convolution, 2>, ModelDesc::slotCount> convolutions {};

    // Scratch, sized by prepare.
    std::vector<double> oldState;
    std::vector<double> padded, depthwise;
    std::vector<double> psi;
    std::vector<double> audio, c1, d1, c2, p1, c3, d2, c4, p2, c5, oc;
    std::vector<double> u5, g5, uc5, u4, g4, uc4, u3, g3, uc3, u2, g2, uc2;
};
} // namespace Pellucida::gpu
