#include "gpu/model/ModelDesc.h"

#include <gtest/gtest.h>

using namespace Pellucida::gpu;

namespace
{
/** A description of the fixed topology with J = 4, mono, every kernel 3, no OC. */
ModelDesc plainDesc()
{
    ModelDesc d;
    d.baseChannels = 4;
    d.ioChannels = 1;
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        auto& layer = d.layers[(size_t) slot];
        const auto channels = d.topologyChannels (slot);
        layer.present = slot != 5;
        layer.inChannels = (int32_t) channels[0];
        layer.outChannels = (int32_t) channels[1];
        layer.kernel = 3;
    }
    return d;
}
} // namespace

TEST (ModelDesc, FreshDescriptionHasBlockMultiple256AndNoState)
{
    const ModelDesc d;
    EXPECT_EQ (d.baseChannels, 0);
    EXPECT_EQ (d.ioChannels, 1);
    EXPECT_EQ (d.blockMultiple(), 256);
    EXPECT_EQ (d.stateFloatsPerStream(), 0);
    EXPECT_EQ (d.dynamicWeightCount(), 0);
    EXPECT_FALSE (d.isStatic);
    EXPECT_EQ (d.modelSlot, -1);
    EXPECT_EQ (d.instance, nullptr);
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        const auto& layer = d.layers[(size_t) slot];
        EXPECT_TRUE (layer.present);
        EXPECT_EQ (layer.inChannels, 0);
        EXPECT_EQ (layer.kernel, 1);
        EXPECT_EQ (layer.group, 1);
        EXPECT_EQ (d.stateInputIndex[(size_t) slot], -1);
    }
}

TEST (ModelDesc, AssignmentKeepsTheTargetsModelSlotAndInstance)
{
    auto source = plainDesc();
    source.modelSlot = 3;
    source.instance = reinterpret_cast<GpuInstance*> (uintptr_t (0x40));
    source.tensors.push_back ({ 2, 1, 1, 12 });
    source.staticWeights = { 1.0f, 2.0f };
    source.stateInputIndex[4] = 7;

    ModelDesc target;
    target.modelSlot = 8;
    target.instance = reinterpret_cast<GpuInstance*> (uintptr_t (0x80));
    target = source;
    EXPECT_EQ (target.modelSlot, 8);
    EXPECT_EQ (target.instance, reinterpret_cast<GpuInstance*> (uintptr_t (0x80)));
    EXPECT_EQ (target.baseChannels, 4);
    EXPECT_EQ (target.tensors.size(), 1u);
    EXPECT_EQ (target.tensors[0].floatCount, 12);
    EXPECT_EQ (target.staticWeights, source.staticWeights);
    EXPECT_EQ (target.stateInputIndex[4], 7);
    EXPECT_EQ (target.layers[5].present, false);

    // The vectors are copies.
    source.staticWeights[0] = 9.0f;
    EXPECT_EQ (target.staticWeights[0], 1.0f);

    const ModelDesc copy (source);
    EXPECT_EQ (copy.modelSlot, -1);
    EXPECT_EQ (copy.instance, nullptr);
    EXPECT_EQ (copy.staticWeights, source.staticWeights);
}

TEST (ModelDesc, BlockMultipleAndFrameDivisorsFollowTheFactors)
{
    ModelDesc d;
    d.resampleFactors = { 2, 2, 2, 2, 2, 2, 2, 2 };
    EXPECT_EQ (d.blockMultiple(), 16);
    d.resampleFactors = { 8, 8, 8, 8, 8, 8, 8, 8 };
    EXPECT_EQ (d.blockMultiple(), 4096);

    d.resampleFactors = { 2, 4, 8, 4, 4, 8, 4, 2 };
    const int64_t expected[14] = { 1, 2, 8, 64, 256, 256, 64, 64, 8, 8, 2, 2, 1, 1 };
    for (int slot = 0; slot < 14; ++slot)
        EXPECT_EQ (d.frameDivisor (slot), expected[slot]) << slot;
}

TEST (ModelDesc, StateLayoutSumsThePresentLayersInSlotOrder)
{
    auto d = plainDesc();
    // Without OC, U5 reads all 16J channels and OC holds nothing.
    int64_t offset = 0;
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        EXPECT_EQ (d.stateOffset (slot), offset) << slot;
        const int64_t floats = slot == 5 ? 0 : 2 * d.topologyChannels (slot)[0];
        EXPECT_EQ (d.stateFloats (slot), floats) << slot;
        offset += floats;
    }
    EXPECT_EQ (d.stateFloatsPerStream(), offset);
    EXPECT_EQ (d.layers[6].inChannels, 64);

    // A separable UC4 with kernel 3 on 8J channels: 2 x 8J floats, none for its pointwise
    // convolution.
    auto separable = d;
    auto& uc4 = separable.layers[9];
    uc4.group = uc4.inChannels;
    uc4.outChannels = uc4.inChannels;
    uc4.pointwiseOut = 16;
    EXPECT_EQ (separable.stateFloats (9), 2 * 32);
    EXPECT_EQ (separable.stateFloatsPerStream(), d.stateFloatsPerStream());

    // A one-tap layer has no state.
    d.layers[3].kernel = 1;
    EXPECT_EQ (d.stateFloats (3), 0);
    EXPECT_EQ (d.stateOffset (4), d.stateOffset (3));
}

TEST (ModelDesc, CausalMemoryAddsEachKernelAtItsLevelAndTheDecodersUpSampling)
{
    struct Case
    {
        const char* name;
        ModelDesc desc;
        int64_t samples;
    };
    auto only = [] (int slot, int32_t kernel, std::array<int32_t, 4> factors = { 4, 4, 4, 4 }) {
        ModelDesc d;
        d.layers[(size_t) slot].kernel = kernel;
        d.resampleFactors = { factors[0], factors[1], factors[2], factors[3], factors[3], factors[2], factors[1], factors[0] };
        return d;
    };
    auto withoutOc = [] (ModelDesc d) {
        d.layers[5].present = false;
        return d;
    };
    const Case cases[] = {
        { "no state anywhere", ModelDesc(), 0 },
        { "C1 with three taps", only (0, 3), 2 },
        { "C3 with two taps: one frame of 16 samples", only (2, 2), 16 },
        { "C5 with three taps: two frames of 256", only (4, 3), 512 },
        { "OC with two taps reads C5's frames", only (5, 2), 256 },
        { "an absent OC has no memory", withoutOc (only (5, 4)), 0 },
        // UC2's one frame of state is U2's last output, which repeats frames up to the start of
        // the coarsest frame: 1 + 3 + 12 + 48 + 192 samples.
        { "UC2 with two taps", only (13, 2), 256 },
        { "UC2 with factors of 2", only (13, 2, { 2, 2, 2, 2 }), 16 },
        // The frame before the last of level 3 repeats the last level-4 frame: back to its start.
        { "U5 with two taps, factors of 8", only (6, 2, { 8, 8, 8, 8 }), 4096 },
        { "UC2 with six taps: still within the last coarse frame", only (13, 6), 256 },
        // Every kernel 3, OC absent: C5's state alone reaches 2 + 2 x (4 + 16 + 64) + 2 x 256 = 682
        // samples back; the decoder's reaches further, through whole coarse frames.
        { "every kernel 3", plainDesc(), 1194 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.desc.causalMemorySamples(), c.samples) << c.name;
}
