// The network's causal memory as computed from a description, against what the reference
// computation of the same structure actually remembers.
#include "GeneratedModels.h"
#include "TestSignals.h"

#include "gpu/model/CausalMemory.h"
#include "gpu/model/FixedTensors.h"
#include "gpu/model/OnnxReader.h"
#include "gpu/model/ReferenceNetwork.h"

#include <algorithm>
#include <iostream>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
/** J = 4, factors 4, 4, 4, 4, OC present, kernel 3 in every slot but C5 and OC. */
ModelDesc shippedShape (int32_t c5AndOcKernel)
{
    ModelDesc desc;
    desc.baseChannels = 4;
    for (auto& layer : desc.layers)
        layer.kernel = 3;
    desc.layers[4].kernel = c5AndOcKernel;
    desc.layers[5].kernel = c5AndOcKernel;
    return desc;
}

struct Structure
{
    const char* name;
    ModelOptions options;
};

ModelOptions longMemory (ModelOptions options, int kernel)
{
    options.layers[slotC5].kernel = kernel;
    options.layers[slotOC].kernel = kernel;
    return options;
}

ModelOptions mixed()
{
    // Factors of every size, kernels 1 to 5, no OC, a separable fusion layer.
    ModelOptions options;
    options.downFactors = { 2, 4, 8, 4 };
    options.withOutputLayer = false;
    for (int slot = 0; slot < slotCount; ++slot)
        options.layers[(size_t) slot].kernel = 1 + (slot * 3) % 5;
    options.layers[slotUC3].separable = true;
    return options;
}

/** How many samples back from the last output sample that an impulse at sample p changes
    lies p, for every p of one block (the memory of the output samples is the least and the
    largest of these). The network runs on zeros with zero biases, so the output is exactly
    zero wherever the impulse does not reach. */
std::vector<int64_t> impulseReach (const std::vector<uint8_t>& effectModel, int64_t bound)
{
    ModelDesc desc;
    FixedTensors fixed;
    ReferenceNetwork network;
    std::string error;
    EXPECT_TRUE (parseOnnxModel (effectModel.data(), effectModel.size(), desc, &error)) << error;
    EXPECT_TRUE (readFixedTensors (effectModel.data(), effectModel.size(), desc, fixed, &error)) << error;
    std::fill (fixed.values[29].begin(), fixed.values[29].end(), 0.0f);    // the head's bias
    const auto d = (int32_t) desc.blockMultiple();
    EXPECT_TRUE (network.prepare (desc, fixed, d, {}, &error)) << error;

    auto weights = noise ((size_t) network.weightFloats(), 3, 0.6f);
    int64_t offset = 0;
    for (const auto& t : desc.tensors)
    {
        if (t.isBias)
            std::fill_n (weights.begin() + offset, t.floatCount, 0.0f);
        offset += t.floatCount;
    }
    const float* perStream[] = { weights.data() };

    std::vector<int64_t> reach;
    std::vector<float> state ((size_t) desc.stateFloatsPerStream()), input ((size_t) d), output ((size_t) d);
    for (int64_t phase = 0; phase < d; ++phase)
    {
        const int64_t impulse = d + phase;
        std::fill (state.begin(), state.end(), 0.0f);
        int64_t last = -1;
        for (int64_t start = 0; start < impulse + bound + 2 * d; start += d)
        {
            std::fill (input.begin(), input.end(), 0.0f);
            if (impulse >= start && impulse < start + d)
                input[(size_t) (impulse - start)] = 1.0f;
            ReferenceChunk chunk;
            chunk.frames = d;
            chunk.weights = perStream;
            chunk.input = input.data();
            chunk.output = output.data();
            chunk.stateIn = state.data();
            chunk.stateOut = state.data();
            EXPECT_TRUE (network.process (chunk));
            for (int64_t i = 0; i < d; ++i)
                if (output[(size_t) i] != 0.0f)
                    last = start + i;
        }
        reach.push_back (last - impulse);
    }
    return reach;
}
} // namespace

TEST (CausalMemory, TodaysShapeAndLongBottomKernelsInSamples)
{
    // Kernel 3 everywhere: 2 frames per layer and level, (1 + 4 + 16 + 64) x 2 in the encoder,
    // 256 x 2 for C5 and for OC, (64 + 64 + 16 + 16 + 4 + 4 + 1 + 1) x 2 in the decoder; a
    // sample late in its block of 256 reaches 255 samples further.
    const auto today = causalMemoryFrames (shippedShape (3));
    EXPECT_EQ (today.shortest, 170 + 512 + 512 + 340);
    EXPECT_EQ (today.longest, today.shortest + 255);

    // 33 taps in C5 and OC: 32 frames of 256 samples each.
    const auto longer = causalMemoryFrames (shippedShape (33));
    EXPECT_EQ (longer.shortest, 170 + 32 * 256 * 2 + 340);
    EXPECT_EQ (longer.longest, longer.shortest + 255);

    // At every native rate the shortest memory spans at least 150 ms.
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        std::cout << "[ memory   ] " << rate << " Hz: " << (double) today.shortest * 1000.0 / rate << " to "
                  << (double) today.longest * 1000.0 / rate << " ms today, " << (double) longer.shortest * 1000.0 / rate
                  << " to " << (double) longer.longest * 1000.0 / rate << " ms with 33 taps\n";
        EXPECT_GE ((double) longer.shortest / rate, 0.150) << rate;
    }
}

TEST (CausalMemory, WithoutOcTheBottomKeepsOnlyC5sHistory)
{
    auto desc = shippedShape (33);
    const auto with = causalMemoryFrames (desc);
    desc.layers[5].present = false;
    const auto without = causalMemoryFrames (desc);
    EXPECT_EQ (with.shortest - without.shortest, 32 * 256);
    EXPECT_EQ (with.longest - without.longest, 32 * 256);
}

TEST (CausalMemory, EqualsHowFarAnImpulseReachesThroughTheReferenceComputation)
{
    // The memory depends on kernels and factors only; J = 2 keeps the runs short.
    const Structure structures[] = {
        { "kernel 3", [] { ModelOptions o; o.baseChannels = 2; return o; }() },
        { "C5 and OC with 33 taps", [] { ModelOptions o; o.baseChannels = 2; return longMemory (o, 33); }() },
        { "mixed kernels and factors", [] { auto o = mixed(); o.baseChannels = 2; return o; }() },
    };
    for (const auto& s : structures)
    {
        SCOPED_TRACE (s.name);
        const auto pair = makeRandomPair (s.options, 17);
        ModelDesc desc;
        ASSERT_TRUE (parseOnnxModel (pair.effectModel.data(), pair.effectModel.size(), desc));
        const auto memory = causalMemoryFrames (desc);

        const auto reach = impulseReach (pair.effectModel, memory.longest);
        ASSERT_FALSE (reach.empty());
        EXPECT_EQ (*std::min_element (reach.begin(), reach.end()), memory.shortest);
        EXPECT_EQ (*std::max_element (reach.begin(), reach.end()), memory.longest);
    }
}
