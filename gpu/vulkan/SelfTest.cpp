/*
 * Runs a fixed numerical check of the convolution and gate shaders against double-precision CPU
 * formulas. buildImage fills one float buffer with pseudo-random inputs, state and weights at
 * fixed offsets. runSelfTest uploads that buffer with a six-entry address table written over its
 * first floats, dispatches the pipelines and reads the whole buffer back. compareConvolution and
 * compareGate then recompute every output and state value into one Comparison. The offsets below
 * must stay consistent with each other and with the strides in the push blocks, because the
 * shaders reach everything through them.
 */
#include "gpu/vulkan/SelfTest.h"

#include "gpu/vulkan/PushBlocks.h"
#include "gpu/vulkan/VulkanDevice.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Pellucida::gpu
{
namespace
{
// The test image, in floats.
constexpr int imageFloats = 19065;
// The six 64-bit table addresses fill floats 0 to 11, so the input starts at 12.
constexpr int inputAt = 12;            // 2 streams x 5 channels x 48 frames
constexpr int stateInAt = 492;         // per stream 5 channels x 2 frames
// stateOutAt is stateInAt plus 2 streams x 10 floats; each stream's state-out slice starts 10
// floats after the previous one.
constexpr int stateOutAt = 512;
constexpr int weightsAt = 532;         // 40 x 5 x 3, then 40 biases
constexpr int outputAt = 1172;         // 2 x 40 x 48
constexpr int scratchAt = 5012;        // split and gate partial sums
constexpr int gateGAt = 12692;         // 2 x 24 x 40
constexpr int gateXAt = 14612;
constexpr int gateWeightsAt = 16532;   // w1, b1, w2, b2, w3, b3
constexpr int gateOutAt = 17145;

constexpr int streams = 2, inChannels = 5, outChannels = 40, taps = 3, frames = 48;
constexpr int gateChannels = 24, gateHidden = 12, gateFrames = 40;
// Offsets inside the gate weights: w1 and w2 are 12 x 24 = 288 floats each, b1, b2 and w3 are 12
// each, and b3 is one value, 613 floats in all ending at index 17144.
constexpr int w1At = 0, b1At = 288, w2At = 300, b2At = 588, w3At = 600, b3At = 612;

constexpr double tolerance = 0.0001;

std::vector<float> buildImage()
{
    std::vector<float> image (imageFloats, 0.0f);
    // A fixed-seed linear congruential generator makes the image the same on every run; each draw
    // takes 16 bits of the state and maps them into [-0.5, 0.5].
    uint32_t a = 12345;
    auto draw = [&a]
    {
        a = a * 1664525u + 1013904223u;
        return float ((a >> 8) & 0xFFFFu) / 65535.0f - 0.5f;
    };
    // Fills input and state-in (12 to 511), then the convolution weights and biases scaled by 0.6
    // (532 to 1171), then gate g, x and every gate weight but b3, then b3; state-out, output,
    // scratch and gate output stay zero.
    for (int i = 12; i <= 511; ++i)
        image[(size_t) i] = draw();
    for (int i = 532; i <= 1171; ++i)
        image[(size_t) i] = draw() * 0.6f;
    for (int i = 12692; i <= 17143; ++i)
        image[(size_t) i] = draw();
    image[17144] = draw();
    return image;
}

/** Keeps the largest difference; a device value that is not finite makes it infinite. */
struct Comparison
{
    double largest = 0.0;

    void add (double reference, float device)
    {
        if (! std::isfinite (device))
        {
            largest = std::numeric_limits<double>::infinity();
            return;
        }
        const double difference = std::abs (reference - double (device));
        if (difference > largest)
            largest = difference;
    }
};

void compareConvolution (const std::vector<float>& image, const float* device, Comparison& comparison)
{
    const float* w = image.data() + weightsAt;
    const float* bias = w + outChannels * inChannels * taps;
    for (int s = 0; s < streams; ++s)
    {
        // tau is a frame relative to the block; a negative tau reads the previous block's last
        // taps - 1 frames from the state-in slice, so tau -2 maps to state index 0 and tau -1 to
        // index 1.
        auto in = [&] (int c, int tau) -> double
        {
            if (tau >= 0)
                return image[(size_t) (inputAt + (s * inChannels + c) * frames + tau)];
            return image[(size_t) (stateInAt + s * inChannels * (taps - 1) + c * (taps - 1) + tau + taps - 1)];
        };
        for (int o = 0; o < outChannels; ++o)
            for (int t = 0; t < frames; ++t)
            {
                double v = bias[o];
                for (int c = 0; c < inChannels; ++c)
                    for (int k = 0; k < taps; ++k)
                        v += double (w[(o * inChannels + c) * taps + k]) * in (c, t - (taps - 1) + k);
                // Reference activation for kind 1: tanh on the first 20 output channels and v
                // times sigmoid(v) on the other 20.
                const double y = o < outChannels / 2 ? std::tanh (v) : v / (1.0 + std::exp (-v));
                comparison.add (y, device[outputAt + (s * outChannels + o) * frames + t]);
            }
        // The new state must equal the block's last taps - 1 input frames, here frames 46 and 47.
        for (int c = 0; c < inChannels; ++c)
            for (int j = 0; j < taps - 1; ++j)
                comparison.add (in (c, frames - (taps - 1) + j),
                                device[stateOutAt + s * inChannels * (taps - 1) + c * (taps - 1) + j]);
    }
}

void compareGate (const std::vector<float>& image, const float* device, Comparison& comparison)
{
    const float* p = image.data() + gateWeightsAt;
    for (int s = 0; s < streams; ++s)
        for (int t = 0; t < gateFrames; ++t)
        {
            auto g = [&] (int c) { return double (image[(size_t) (gateGAt + (s * gateChannels + c) * gateFrames + t)]); };
            auto x = [&] (int c) { return double (image[(size_t) (gateXAt + (s * gateChannels + c) * gateFrames + t)]); };
            // psi starts from the output bias; each hidden unit adds both projections and their
            // biases, passes a leaky ReLU with slope 0.1 and is weighted by w3.
            double psi = p[b3At];
            for (int h = 0; h < gateHidden; ++h)
            {
                double a = double (p[b1At + h]) + double (p[b2At + h]);
                for (int c = 0; c < gateChannels; ++c)
                    a += double (p[w1At + h * gateChannels + c]) * g (c) + double (p[w2At + h * gateChannels + c]) * x (c);
                psi += double (p[w3At + h]) * (a > 0.0 ? a : 0.1 * a);
            }
            for (int c = 0; c < gateChannels; ++c)
                comparison.add (x (c) / (1.0 + std::exp (-psi)), device[gateOutAt + (s * gateChannels + c) * gateFrames + t]);
        }
}

VkDeviceAddress at (const VulkanBuffer& buffer, int floatIndex)
{
    // Four bytes per float.
    return buffer.address + VkDeviceAddress (floatIndex) * 4;
}
} // namespace

bool runSelfTest (VulkanDevice& device, double& maxError)
{
    // Reset first so an early failure reports zero.
    maxError = 0.0;
    const auto image = buildImage();
    const VkDeviceSize bytes = image.size() * sizeof (float);

    VulkanBuffer onDevice, onHost;
    if (! device.createBuffer (onDevice, bytes, false) || ! device.createBuffer (onHost, bytes, true))
    {
        device.destroyBuffer (onDevice);
        device.destroyBuffer (onHost);
        return false;
    }

    // withTable is what gets uploaded, since the table overwrites floats 0 to 11; image stays as
    // it was for the CPU reference.
    auto withTable = image;
    // Per stream in order: state-in, weight set, state-out; both streams share one weight set, and
    // each stream's state slice is 10 floats (5 channels x 2 frames).
    const uint64_t table[6] { at (onDevice, stateInAt), at (onDevice, stateInAt + 10), at (onDevice, weightsAt),
                              at (onDevice, weightsAt), at (onDevice, stateOutAt), at (onDevice, stateOutAt + 10) };
    std::memcpy (withTable.data(), table, sizeof (table));

    LayerBlock conv;
    conv.srcA = at (onDevice, inputAt);
    conv.table = onDevice.address;
    conv.split = at (onDevice, scratchAt);
    conv.dst = at (onDevice, outputAt);
    conv.aChannels = inChannels;
    conv.aFrames = frames;
    conv.aStride = inChannels * frames;
    conv.packed = packLayerModes (0, 0, 0, 0, 1);
    conv.inChannels = inChannels;
    conv.outChannels = outChannels;
    conv.kernel = taps;
    conv.frames = frames;
    // Offsets are floats from the weight-set address in the table; the biases follow the 40 x 5 x
    // 3 = 600 weights.
    conv.biasOffset = outChannels * inChannels * taps;
    conv.streams = streams;

    GateBlock gate;
    gate.g = at (onDevice, gateGAt);
    gate.x = at (onDevice, gateXAt);
    gate.fixedBase = at (onDevice, gateWeightsAt);
    gate.dst = at (onDevice, gateOutAt);
    gate.partial = at (onDevice, scratchAt);
    gate.channels = gateChannels;
    gate.hidden = gateHidden;
    gate.frames = gateFrames;
    gate.w1 = w1At, gate.b1 = b1At, gate.w2 = w2At, gate.b2 = b2At, gate.w3 = w3At, gate.b3 = b3At;
    gate.streams = streams;
    // Twelve hidden units in groups of eight give 2 groups.
    gate.groups = (gateHidden + 7) / 8;

    Comparison comparison;
    bool completed = true;
    // Both runs use the same conv block; only its tiling fields change, and the second run writes
    // over the same output area with a different split.
    for (int run = 0; run < 2 && completed; ++run)
    {
        // The buffer is uploaded again before each run, so run 1 starts from the original state-in
        // and zeroed outputs rather than from run 0's results.
        std::memcpy (onHost.mapped, withTable.data(), bytes);
        if (! device.beginCommands())
        {
            completed = false;
            break;
        }
        const VkBufferCopy whole { 0, 0, bytes };
        device.copy (onHost, onDevice, &whole, 1);
        device.transferToComputeBarrier();

        if (run == 0)
        {
            // Run 0: a single split with two time tiles over the 48 frames.
            conv.chunk = 5, conv.splits = 1, conv.timeTiles = 2;
            device.dispatch (Pipeline::tiled32, &conv, sizeof (conv), 2, 2, 2);
        }
        else
        {
            // Run 1: two input-channel groups whose partial sums go to scratch, after which the
            // reduction dispatch combines them into the output.
            conv.chunk = 3, conv.splits = 2, conv.timeTiles = 6;
            device.dispatch (Pipeline::tiled8, &conv, sizeof (conv), 12, 2, 2);
            device.dispatch (Pipeline::splitReduction, &conv, sizeof (conv), 15, 2, 1);
        }
        // Capture and then store write each stream's new state to its state-out slice, which
        // compareConvolution checks.
        device.dispatch (Pipeline::stateCapture, &conv, sizeof (conv), 1, 2, 1);
        device.dispatch (Pipeline::stateStore, &conv, sizeof (conv), 1, 2, 1);
        if (run == 1)
        {
            // The gate runs only in the second pass, after the convolution, and uses the same
            // scratch area for its partial sums.
            device.dispatch (Pipeline::gateProjection, &gate, sizeof (gate), 2, 2, 2);
            device.dispatch (Pipeline::gateApply, &gate, sizeof (gate), 8, 2, 1);
        }
        device.computeToTransferBarrier();
        device.copy (onDevice, onHost, &whole, 1);
        if (! device.submitAndWait())
        {
            completed = false;
            break;
        }

        const auto* result = static_cast<const float*> (onHost.mapped);
        compareConvolution (image, result, comparison);
        if (run == 1)
            compareGate (image, result, comparison);
    }

    device.destroyBuffer (onDevice);
    device.destroyBuffer (onHost);
    maxError = comparison.largest;
    // Both conditions are needed, because a run that stops early leaves values uncompared, so the
    // largest difference alone could pass.
    return completed && maxError < tolerance;
}
} // namespace Pellucida::gpu
