/*
 * Checks the reference computation of generated models against ONNX Runtime's CPU run, and then
 * tests the reference's own behaviour on its own. ReferenceModel takes the effect model's bytes
 * through the program's reader in a fixed order: parse the description, read the fixed tensors,
 * then prepare the network for a largest chunk. Its run method wraps one chunk for all streams,
 * with the state updated in place. copyState moves state between the reference's per-stream layout
 * and the CPU model's per-slot tensors, so that both sides can start from the same state and their
 * final states can be compared.
 */
#include "GeneratedModels.h"
#include "TestSignals.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "gpu/model/OnnxReader.h"
#include "gpu/model/ReferenceNetwork.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
/** A generated model read by the program's own reader, on the reference computation. */
struct ReferenceModel
{
    // Each step runs only if the ones before it succeeded, through `ok &&`, so a failed parse
    // leaves `ok` false and skips the rest; the tests then stop on `ASSERT_TRUE (reference.ok)`.
    explicit ReferenceModel (const std::vector<uint8_t>& effectModel, int32_t maxFrames, ReferenceOptions options = {})
    {
        std::string error;
        ok = parseOnnxModel (effectModel.data(), effectModel.size(), desc, &error);
        EXPECT_TRUE (ok) << error;
        ok = ok && readFixedTensors (effectModel.data(), effectModel.size(), desc, fixed, &error);
        EXPECT_TRUE (ok) << error;
        ok = ok && network.prepare (desc, fixed, maxFrames, options, &error);
        EXPECT_TRUE (ok) << error;
        // Run-time weights: small random values, unless a test sets the hypernetwork's.
        weights = desc.isStatic ? desc.staticWeights : noise ((size_t) network.weightFloats(), 77, 0.2f);
    }

    /** Runs one chunk of every stream with the same weights. */
    std::vector<float> run (const std::vector<float>& input, int32_t streams, int32_t frames, std::vector<float>& state)
    {
        // Every output starts at -99, so a frame the network never writes shows up as a large
        // difference rather than passing by chance.
        std::vector<float> output (input.size(), -99.0f);
        // One weight pointer per stream, all pointing at the same block, since `chunk.weights` is
        // read as an array of per-stream pointers.
        std::vector<const float*> perStream ((size_t) streams, weights.data());
        ReferenceChunk chunk;
        chunk.streams = streams;
        chunk.frames = frames;
        chunk.weights = perStream.data();
        chunk.input = input.data();
        chunk.output = output.data();
        // Input and output state share one buffer, so the state is updated in place and carries
        // over to the next call.
        chunk.stateIn = state.data();
        chunk.stateOut = state.data();
        EXPECT_TRUE (network.process (chunk));
        return output;
    }

    bool ok = false;
    ModelDesc desc;
    FixedTensors fixed;
    ReferenceNetwork network;
    std::vector<float> weights;
};

// Loads the ONNX Runtime library before each case and stops that case with the loader's reason if
// it cannot be loaded.
class OnnxRuntimeAgreement : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (Pellucida::OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY))
            << Pellucida::OnnxRuntimeLibrary::failureReason();
    }
};

// One instance per generated variant, each named after its variant.
INSTANTIATE_TEST_SUITE_P (ReferenceNetwork, OnnxRuntimeAgreement, ::testing::ValuesIn (generatedVariants()),
                          [] (const auto& info) { return info.param.name; });

/** Moves state between the reference layout (stream after stream, each present layer in slot
    order) and the CPU model's state tensors, found through `stateInputIndex`. */
void copyState (const ModelDesc& desc, int32_t streams, Pellucida::OrtAudioModel& cpu, std::vector<float>& reference,
                bool toCpu)
{
    // z is the stride between streams in the reference layout: stream s's floats for a slot start
    // at s * z + stateOffset (slot).
    const auto z = desc.stateFloatsPerStream();
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        // A negative index means the CPU model has no state tensor for this slot, so there is
        // nothing to move.
        const auto k = desc.stateInputIndex[(size_t) slot];
        if (k < 0)
            continue;
        const auto m = desc.stateFloats (slot);
        ASSERT_EQ (cpu.getStateElementCount (k), streams * m) << "slot " << slot;
        // The CPU tensor is stream-major, m floats per stream: with m = 6, stream 1's floats are
        // tensor[6..11] and reference[z + offset .. z + offset + 5].
        std::vector<float> tensor ((size_t) (streams * m) + 1);
        // Reading back fetches the CPU tensor before the loop fills the reference; writing fills
        // the tensor in the loop and stores it afterwards.
        if (! toCpu)
        {
            ASSERT_TRUE (cpu.readState (k, tensor.data()));
        }
        for (int32_t s = 0; s < streams; ++s)
            for (int64_t i = 0; i < m; ++i)
            {
                auto& there = reference[(size_t) (s * z + desc.stateOffset (slot) + i)];
                auto& here = tensor[(size_t) (s * m + i)];
                (toCpu ? here : there) = (toCpu ? there : here);
            }
        if (toCpu)
        {
            ASSERT_TRUE (cpu.writeState (k, tensor.data()));
        }
    }
}
} // namespace

TEST_P (OnnxRuntimeAgreement, OutputAndStateEqualOnnxRuntimesChunkByChunk)
{
    const auto& variant = GetParam();
    const auto pair = variant.make();
    constexpr int32_t streams = 2;

    ReferenceModel reference (pair.effectModel, 4096);
    ASSERT_TRUE (reference.ok);
    const auto& desc = reference.desc;
    // The block length; every chunk length used below is a multiple of it.
    const auto d = (int32_t) desc.blockMultiple();
    const auto io = desc.ioChannels;

    Pellucida::OrtHyperModel hyper (pair.hyperModel.data(), pair.hyperModel.size());
    Pellucida::OrtAudioModel cpu (pair.effectModel.data(), pair.effectModel.size());
    cpu.setChannels (streams);

    // The engine's weights: the hypernetwork's outputs for one conditioning. A static model
    // takes its own stored weights.
    const float conditioning[2] = { 1.0f, 0.7f };
    const float* hyperInputs[] = { conditioning };
    // The hypernetwork's outputs are copied into its weight tensors; those tensors feed the CPU
    // model directly and, laid end to end in output order, the reference.
    const auto outputs = hyper.run (hyperInputs);
    auto& weights = hyper.getWeightTensors();
    for (size_t i = 0; i < outputs.size(); ++i)
        std::copy_n (outputs[i].data, weights[i].size(), weights[i].begin());
    if (! desc.isStatic)
    {
        reference.weights.clear();
        for (const auto& w : weights)
            reference.weights.insert (reference.weights.end(), w.begin(), w.end());
        // The concatenated length must equal what the prepared network reads, or the two sides
        // would use different weights.
        ASSERT_EQ ((int64_t) reference.weights.size(), reference.network.weightFloats());
    }

    // Both start from the same non-zero state, given in the reference layout.
    auto state = noise ((size_t) (streams * desc.stateFloatsPerStream()), 5, 0.3f);
    // The same noisy state goes into the CPU model's tensors and stays in `state` for the
    // reference.
    copyState (desc, streams, cpu, state, true);

    // Several chunks, the first one block long: when C5 keeps more than one frame of history,
    // its level-4 chunk is shorter than its history.
    std::vector<int32_t> lengths { d, std::min (2 * d, 4096), d, std::min (3 * d, 4096) };
    if (d < 256)
        lengths.push_back (512);
    // A variant that names its own chunk lengths replaces the whole list.
    if (! variant.chunkLengths.empty())
        lengths = variant.chunkLengths;

    double largestOutput = 0.0, largestMagnitude = 0.0;
    uint32_t seed = 40;
    for (const auto length : lengths)
    {
        SCOPED_TRACE (length);
        // The seed goes up by one per chunk, so each chunk gets different input.
        const auto input = noise ((size_t) (streams * io * length), seed++, 0.8f);
        // Both sides carry their state from chunk to chunk: the CPU model inside itself, the
        // reference in `state`.
        const auto expected = cpu.run (input, weights, length);
        const auto got = reference.run (input, streams, length, state);
        ASSERT_EQ (expected.size(), got.size());
        const auto difference = maxDifference (expected.data(), got.data(), got.size());
        EXPECT_LE (difference, 1e-4);
        largestOutput = std::max (largestOutput, difference);
        for (const auto v : got)
            largestMagnitude = std::max (largestMagnitude, (double) std::abs (v));
    }

    // After the last chunk the CPU state is read back into the reference layout, so the two can be
    // compared element by element.
    std::vector<float> cpuState (state.size(), 0.0f);
    copyState (desc, streams, cpu, cpuState, false);
    const auto stateDifference = maxDifference (cpuState.data(), state.data(), state.size());
    EXPECT_LE (stateDifference, 1e-4);

    std::cout << "[ agree    ] " << variant.name << ": D " << d << ", C5 kernel " << desc.layers[4].kernel
              << ", output up to " << largestMagnitude << ", largest difference "
              << largestOutput << " (output), " << stateDifference << " (state)\n";
}

//==============================================================================
TEST (ReferenceNetwork, ShortChunkShiftsTheOldStateAndAppendsTheNewFrame)
{
    // Kernel 4 everywhere, D = 256: a one-block chunk has one frame at level 4, and C5 keeps
    // three frames of history.
    const auto pair = makeRandomPair (withFactors ({ 2, 4, 8, 4 }, 4, true), 21);
    ReferenceModel reference (pair.effectModel, 1024);
    ASSERT_TRUE (reference.ok);
    const auto& desc = reference.desc;

    // Slot 4 holds three frames per input channel: for channel c, floats offset + 3c to offset +
    // 3c + 2, oldest first.
    auto state = noise ((size_t) desc.stateFloatsPerStream(), 8, 0.5f);
    const auto before = state;
    // One block is one frame at level 4, so each row should shift left by one frame and take the
    // new frame last.
    reference.run (noise (256, 9, 0.5f), 1, 256, state);

    const auto offset = desc.stateOffset (4);
    for (int64_t c = 0; c < desc.layers[4].inChannels; ++c)
    {
        const auto row = (size_t) (offset + 3 * c);
        EXPECT_EQ (state[row], before[row + 1]);
        EXPECT_EQ (state[row + 1], before[row + 2]);
        // The last float must be the new frame; random input and state make it differ from the old
        // last value.
        EXPECT_NE (state[row + 2], before[row + 2]);
    }
}

TEST (ReferenceNetwork, StreamsAreIndependentAndStateMayBeUpdatedInPlace)
{
    const auto pair = makeRandomPair (coverageOptions (0), 17);
    ReferenceModel reference (pair.effectModel, 512);
    ASSERT_TRUE (reference.ok);
    const auto z = (size_t) reference.desc.stateFloatsPerStream();

    const auto input = noise (2 * 512, 1, 0.5f);
    auto state = noise (2 * z, 2, 0.5f);
    // Both streams in one call, with the state updated in place.
    const auto both = reference.run (input, 2, 512, state);

    // Stream 1 alone, from its own part of the state, with separate state buffers.
    const std::vector<float> input1 (input.begin() + 512, input.end());
    // The same seed gives the same values as `state` had before the call above, which has since
    // been overwritten.
    const auto state1In = noise (2 * z, 2, 0.5f);
    // Only stream 1's part, with input and output state in separate buffers this time.
    std::vector<float> state1 (state1In.begin() + (std::ptrdiff_t) z, state1In.end());
    std::vector<float> state1Out (z, 0.0f), output1 (512, 0.0f);
    const float* w = reference.weights.data();
    ReferenceChunk chunk;
    chunk.frames = 512;
    chunk.weights = &w;
    chunk.input = input1.data();
    chunk.output = output1.data();
    chunk.stateIn = state1.data();
    chunk.stateOut = state1Out.data();
    ASSERT_TRUE (reference.network.process (chunk));

    // Bit-for-bit equal: stream 1 must not depend on stream 0 or on whether its state is updated
    // in place.
    EXPECT_TRUE (std::equal (output1.begin(), output1.end(), both.begin() + 512));
    EXPECT_TRUE (std::equal (state1Out.begin(), state1Out.end(), state.begin() + (std::ptrdiff_t) z));
}

TEST (ReferenceNetwork, VulkanTanhFollowsItsThreeRegions)
{
    // Polynomial below 0.25, within float rounding of tanh.
    for (double x : { 0.0, 1e-8, 0.1, -0.2, 0.2499 })
        EXPECT_NEAR (vulkanTanh (x), std::tanh (x), 2e-7) << x;
    // The exponential form at 0.25 and at 10, exactly as written.
    for (double x : { 0.25, -0.25, 3.0, 10.0, -10.0 })
    {
        const double e = std::exp (-2.0 * std::abs (x));
        // Exact equality with this formula, so the expression must stay the same term for term.
        EXPECT_EQ (vulkanTanh (x), (x < 0 ? -1.0 : 1.0) * (1.0 - e) / (1.0 + e)) << x;
    }
    // Above 10 exactly the sign.
    EXPECT_EQ (vulkanTanh (10.000001), 1.0);
    EXPECT_EQ (vulkanTanh (-50.0), -1.0);
}

TEST (ReferenceNetwork, VulkanTanhOptionChangesTheOutputOnlyWithinFloatRounding)
{
    const auto pair = makeRandomPair (coverageOptions (0), 3);
    ReferenceModel exact (pair.effectModel, 256);
    // The `true` option turns on vulkanTanh in the reference.
    ReferenceModel vulkan (pair.effectModel, 256, ReferenceOptions { true });
    ASSERT_TRUE (exact.ok && vulkan.ok);

    const auto input = noise (256, 4, 0.5f);
    auto stateA = std::vector<float> ((size_t) exact.desc.stateFloatsPerStream(), 0.0f);
    auto stateB = stateA;
    const auto a = exact.run (input, 1, 256, stateA);
    const auto b = vulkan.run (input, 1, 256, stateB);
    // The outputs must stay within 1e-5 of each other and still differ, which shows the option is
    // actually applied.
    EXPECT_LE (maxDifference (a.data(), b.data(), a.size()), 1e-5);
    EXPECT_NE (a, b);
}

TEST (ReferenceNetwork, RefusesWhatItCannotCompute)
{
    const auto pair = makeRandomPair (coverageOptions (0), 3);
    ReferenceModel good (pair.effectModel, 512);
    ASSERT_TRUE (good.ok);

    struct Case
    {
        const char* what;
        std::function<void (ModelDesc&)> edit;
        int32_t maxFrames;
    };
    // Each case edits a copy of the good description; prepare must fail, give a reason and leave
    // the network unprepared.
    const Case cases[] = {
        { "fresh description", [] (ModelDesc& d) { d = ModelDesc(); }, 512 },
        { "chunk not a multiple of D", [] (ModelDesc&) {}, 300 },
        { "a missing bias", [] (ModelDesc& d) { d.tensors.pop_back(); }, 512 },
        { "a tensor twice", [] (ModelDesc& d) { d.tensors.push_back (d.tensors.front()); }, 512 },
        { "a tensor of the wrong size", [] (ModelDesc& d) { d.tensors[0].floatCount += 1; }, 512 },
        { "C3 absent", [] (ModelDesc& d) { d.layers[2].present = false; }, 512 },
        { "plain layer with groups", [] (ModelDesc& d) { d.layers[1].group = 2; }, 512 },
        { "kernel 0", [] (ModelDesc& d) { d.layers[1].kernel = 0; }, 512 },
        { "factors that do not mirror", [] (ModelDesc& d) { d.resampleFactors[7] = 4; }, 512 },
        { "static weights short", [] (ModelDesc& d) { d.isStatic = true; }, 512 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto desc = good.desc;
        c.edit (desc);
        ReferenceNetwork network;
        std::string error;
        EXPECT_FALSE (network.prepare (desc, good.fixed, c.maxFrames, {}, &error));
        EXPECT_FALSE (error.empty());
        EXPECT_FALSE (network.isPrepared());
    }

    // A fixed tensor of the wrong size.
    auto fixed = good.fixed;
    // Removing one value from a fixed tensor must make prepare fail, here with no error string.
    fixed.values[5].pop_back();
    ReferenceNetwork network;
    EXPECT_FALSE (network.prepare (good.desc, fixed, 512, {}, nullptr));

    // Chunks it was not prepared for.
    std::vector<float> state ((size_t) good.desc.stateFloatsPerStream()), io (1024);
    const float* w = good.weights.data();
    ReferenceChunk chunk;
    chunk.weights = &w;
    chunk.input = io.data();
    chunk.output = io.data();
    chunk.stateIn = state.data();
    chunk.stateOut = state.data();
    // The network was prepared for 512 frames; it must refuse all of these lengths, and 768 and
    // 1024 are beyond that limit.
    for (int32_t frames : { 0, 128, 768, 1024 })
    {
        chunk.frames = frames;
        EXPECT_FALSE (good.network.process (chunk)) << frames;
    }
    // 256 frames with 1024 floats of buffer is an otherwise usable chunk, so refusing it here
    // comes down to the zero stream count.
    chunk.frames = 256;
    chunk.streams = 0;
    EXPECT_FALSE (good.network.process (chunk));
}
