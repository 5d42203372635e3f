/*
 * Runs the Vulkan backend on the CPU Vulkan device against ReferenceNetwork: generated models are
 * parsed, loaded on both sides, fed seeded noise in batched passes, and outputs and states must
 * agree within 1e-4. Twin keeps a reference copy of one backend instance's weights and state, so
 * each backend pass has to be mirrored by exactly one reference call, in the same order, for the
 * states to stay in step. StaticModel gives the later tests one loaded static mono model and
 * unloads it on destruction. Those tests cover refused block lengths, the state history of recent
 * passes, weight updates, and state reads while other threads create instances.
 */
#include "GeneratedModels.h"
#include "TestSignals.h"
#include "LavapipeBackend.h"

#include "gpu/kernels/Tiles.h"
#include "gpu/model/FixedTensors.h"
#include "gpu/model/OnnxReader.h"
#include "gpu/model/ReferenceNetwork.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <atomic>
#include <set>
#include <thread>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
/** The chunk lengths the agreement test runs for a variant with block multiple d. */
std::vector<int32_t> chunkLengths (const Variant& variant, int32_t d)
{
    // A variant's own list wins. Otherwise the list is D, 2D capped at 4096, then D again, so one
    // length follows a different one; for D 64 it is 64, 128, 64, 512, and for D 4096 it is 4096
    // three times.
    if (! variant.chunkLengths.empty())
        return variant.chunkLengths;
    std::vector<int32_t> lengths { d, std::min (2 * d, 4096), d };
    if (d < 256)
        lengths.push_back (512);
    return lengths;
}

/** One instance on the backend and its twin on the reference computation. */
struct Twin
{
    // Backend instance id; stays -1 until createInstance succeeds.
    int32_t id = -1;
    int32_t streams = 1;
    // The same floats given to updateWeights; the reference uses them for every stream of this
    // instance.
    std::vector<float> weights;
    // Streams one after another; advanced in place by each reference call, so it tracks the
    // backend instance's state.
    std::vector<float> state;

    /** Runs the reference for one chunk of every stream (stream after stream in `input`). */
    std::vector<float> reference (ReferenceNetwork& network, const std::vector<float>& input, int32_t frames)
    {
        std::vector<float> output (input.size());
        // All streams of one instance share one weight block, so the pointer array repeats
        // weights.data().
        std::vector<const float*> perStream ((size_t) streams, weights.data());
        ReferenceChunk chunk;
        chunk.streams = streams;
        chunk.frames = frames;
        chunk.weights = perStream.data();
        chunk.input = input.data();
        chunk.output = output.data();
        // stateIn and stateOut are the same buffer, so each call leaves the twin's state ready for
        // the next chunk.
        chunk.stateIn = state.data();
        chunk.stateOut = state.data();
        // EXPECT rather than ASSERT: gtest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_TRUE (network.process (chunk));
        return output;
    }
};

/** A generated model read by the reader, loaded on the backend and prepared on the reference. */
struct LoadedModel
{
    explicit LoadedModel (const std::vector<uint8_t>& bytes) : onnx (bytes)
    {
        std::string error;
        // The three steps short-circuit, so error holds the text of the first that failed; the
        // reference is prepared for chunks of up to 4096 frames, the cap chunkLengths puts on 2D.
        ok = parseOnnxModel (onnx.data(), onnx.size(), desc, &error) && readFixedTensors (onnx.data(), onnx.size(), desc, fixed, &error)
             && network.prepare (desc, fixed, 4096, {}, &error);
        EXPECT_TRUE (ok) << error;
    }

    // Kept after parsing because loadModel takes the same bytes again.
    std::vector<uint8_t> onnx;
    bool ok = false;
    ModelDesc desc;
    FixedTensors fixed;
    ReferenceNetwork network;
};

class VulkanAgreement : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        std::string error;
        // A null backend fails SetUp with the reason in error, and the test body does not run.
        backend = lavapipeBackend (&error);
        ASSERT_NE (backend, nullptr) << error;
    }

    Backend* backend = nullptr;
};
} // namespace

// One test per generated variant, named after the variant.
INSTANTIATE_TEST_SUITE_P (Lavapipe, VulkanAgreement, ::testing::ValuesIn (generatedVariants()),
                          [] (const auto& info) { return info.param.name; });

TEST_P (VulkanAgreement, BatchedInstancesEqualTheReferenceChunkByChunk)
{
    const auto pair = GetParam().make();
    LoadedModel model (pair.effectModel);
    ASSERT_TRUE (model.ok);
    const auto& desc = model.desc;
    const int32_t slot = backend->loadModel (desc, model.onnx.data(), model.onnx.size());
    if (desc.ioChannels != 1)
    {
        // The GPU path runs one audio channel per stream; a stereo-input model stays on the CPU.
        EXPECT_LT (slot, 0);
        return;
    }
    ASSERT_GE (slot, 0);

    // A stereo instance starting from an uploaded state and a mono one from zero, with their
    // own weights, batched into every pass.
    const auto perStream = desc.stateFloatsPerStream();
    // Instance 0 takes two streams; instance 1 keeps the default one.
    Twin twins[2];
    twins[0].streams = 2;
    for (int i = 0; i < 2; ++i)
    {
        auto& twin = twins[i];
        twin.id = backend->createInstance (slot, twin.streams);
        ASSERT_GE (twin.id, 0);
        // A static model carries its own weights; otherwise each instance gets its own noise
        // (seeds 77 and 78), sized to the reference's weight count.
        twin.weights = desc.isStatic ? desc.staticWeights : noise ((size_t) model.network.weightFloats(), 77 + (uint32_t) i, 0.25f);
        EXPECT_TRUE (backend->updateWeights (twin.id, twin.weights.data(), twin.weights.size()));
        twin.state.assign ((size_t) (twin.streams * perStream), 0.0f);
    }
    // Only the stereo instance starts from nonzero state, so the upload path is checked while the
    // mono one shows the zero start.
    twins[0].state = noise (twins[0].state.size(), 5, 0.3f);
    auto upload = twins[0].state;
    // The upload buffer, like the later reads, holds one float more than the state; only the state
    // floats are ever compared.
    upload.push_back (0.0f);
    ASSERT_TRUE (backend->uploadState (twins[0].id, upload.data()));

    // Every chunk length run below comes from D; the refusal test shows a length that is not a
    // multiple of it fails.
    const auto d = (int32_t) desc.blockMultiple();
    double largest = 0.0;
    // Incremented per instance per chunk, so no two inputs repeat.
    uint32_t seed = 40;
    for (const auto length : chunkLengths (GetParam(), d))
    {
        SCOPED_TRACE (length);
        std::vector<std::vector<float>> inputs, outputs, expected;
        std::vector<BatchEntry> entries;
        std::vector<std::vector<const float*>> in (2);
        std::vector<std::vector<float*>> out (2);
        for (auto& twin : twins)
        {
            inputs.push_back (noise ((size_t) (twin.streams * length), seed++, 0.8f));
            // Filled with -99 so any sample the pass leaves unwritten fails the comparison.
            outputs.emplace_back ((size_t) (twin.streams * length), -99.0f);
            // The reference runs before the backend pass and advances the twin's state once per
            // chunk, matching the one pass below.
            expected.push_back (twin.reference (model.network, inputs.back(), length));
        }
        for (size_t i = 0; i < 2; ++i)
        {
            for (int32_t s = 0; s < twins[i].streams; ++s)
            {
                // Streams sit one after another in each flat buffer, so stream s starts at s ×
                // length.
                in[i].push_back (inputs[i].data() + s * length);
                out[i].push_back (outputs[i].data() + s * length);
            }
            // in and out hold one vector per instance, sized before the loop and left alone
            // afterwards, so the pointers stored in entries stay valid through run.
            entries.push_back ({ twins[i].id, in[i].data(), out[i].data() });
        }
        // Both instances share one pass of length frames.
        ASSERT_TRUE (backend->run (entries.data(), 2, length));
        for (size_t i = 0; i < 2; ++i)
        {
            const auto difference = maxDifference (outputs[i].data(), expected[i].data(), outputs[i].size());
            EXPECT_LT (difference, 1e-4) << "instance " << i;
            largest = std::max (largest, difference);
        }
    }

    for (auto& twin : twins)
    {
        // The -99 fill and the extra float match the upload layout; the comparison covers only the
        // state floats, against the twin state advanced through every chunk.
        std::vector<float> state (twin.state.size() + 1, -99.0f);
        // Age 0 is the newest state, as the snapshot test below shows.
        ASSERT_TRUE (backend->readState (twin.id, state.data(), 0, 0, nullptr));
        EXPECT_LT (maxDifference (state.data(), twin.state.data(), twin.state.size()), 1e-4);
        backend->destroyInstance (twin.id);
    }
    backend->unloadModel (slot);
    std::cout << "[ vulkan   ] " << GetParam().name << ": D " << d << ", largest difference " << largest << "\n";
}

TEST (VulkanBackend, TheAgreementTestUsesEveryTileWidthAndSplitLaunches)
{
    // Three streams per pass, the budget of a 32 KiB device: over the generated mono models
    // and their chunk lengths the layers get tiles of 8, 16 and 32 frames and split launches.
    std::set<int32_t> tiles;
    bool split = false;
    for (const auto& variant : generatedVariants())
    {
        const auto pair = variant.make();
        ModelDesc desc;
        ASSERT_TRUE (parseOnnxModel (pair.effectModel.data(), pair.effectModel.size(), desc));
        if (desc.ioChannels != 1)
            continue;
        for (const int32_t length : chunkLengths (variant, (int32_t) desc.blockMultiple()))
            for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
            {
                const auto& layer = desc.layers[(size_t) slot];
                // Layers that are absent or that have a pointwise output are left out of the
                // count.
                if (! layer.present || layer.pointwiseOut > 0)
                    continue;
                const auto t = chooseTiles (layer.inChannels, layer.outChannels, layer.kernel,
                                            (int32_t) (length / desc.frameDivisor (slot)), 3, 32, 32768);
                tiles.insert (t.tile);
                split = split || t.splits > 1;
            }
    }
    // Fails when a change to the generated variants or to chooseTiles leaves a tile width or split
    // launches unexercised by the agreement test.
    EXPECT_EQ (tiles, (std::set<int32_t> { 8, 16, 32 }));
    EXPECT_TRUE (split);
}

namespace
{
/** A static mono model with block multiple 256 and state in every layer, loaded on the shared
    backend. */
struct StaticModel
{
    StaticModel()
    {
        backend = lavapipeBackend (&error);
        // Without a backend the members stay empty and slot stays -1; each test asserts on backend
        // before using them.
        if (backend == nullptr)
            return;
        auto options = withFactors ({ 4, 4, 4, 4 }, 3, true, true);
        options.baseChannels = 2;
        // Seed 3 fixes the random model, so every StaticModel holds the same one.
        bytes = makeRandomPair (options, 3).effectModel;
        EXPECT_TRUE (parseOnnxModel (bytes.data(), bytes.size(), desc));
        slot = backend->loadModel (desc, bytes.data(), bytes.size());
    }
    ~StaticModel()
    {
        if (backend != nullptr)
            backend->unloadModel (slot);
    }

    /** One pass of a mono instance over `frames` samples. */
    bool run (int32_t id, int32_t frames, uint32_t seed)
    {
        // Kept as a member so the snapshot test can feed the same samples to the reference.
        input = noise ((size_t) frames, seed, 0.5f);
        output.assign ((size_t) frames, 0.0f);
        const float* in[1] = { input.data() };
        float* out[1] = { output.data() };
        const BatchEntry entry { id, in, out };
        return backend->run (&entry, 1, frames);
    }

    std::string error;
    Backend* backend = nullptr;
    std::vector<uint8_t> bytes;
    ModelDesc desc;
    int32_t slot = -1;
    std::vector<float> input, output;
};
} // namespace

TEST (VulkanBackend, RefusesABlockThatIsNotAMultipleOfTheBlockMultiple)
{
    StaticModel m;
    ASSERT_NE (m.backend, nullptr) << m.error;
    ASSERT_GE (m.slot, 0);
    const auto id = m.backend->createInstance (m.slot, 1);
    ASSERT_GE (id, 0);
    // 384 and 128 are not multiples of 256 and are refused; 256 runs.
    EXPECT_FALSE (m.run (id, 384, 1));
    EXPECT_FALSE (m.run (id, 128, 1));
    EXPECT_TRUE (m.run (id, 256, 1));
    // A three-stream instance is refused, as is a slot index that was never loaded.
    EXPECT_EQ (m.backend->createInstance (m.slot, 3), -1);
    EXPECT_EQ (m.backend->createInstance (m.slot + 100, 1), -1);
    m.backend->destroyInstance (id);
}

TEST (VulkanBackend, StateSnapshotsKeepTheLastThreePasses)
{
    StaticModel m;
    ASSERT_NE (m.backend, nullptr) << m.error;
    ASSERT_GE (m.slot, 0);
    const auto id = m.backend->createInstance (m.slot, 1);
    ASSERT_GE (id, 0);
    const auto size = (size_t) m.desc.stateFloatsPerStream();
    ASSERT_GT (size, 0u);
    // Filled with -1 so a read that writes nothing is noticed.
    std::vector<float> state (size, -1.0f);

    // Before any pass: the zero state is age 0; nothing older exists.
    double elapsed = -1.0;
    EXPECT_TRUE (m.backend->readState (id, state.data(), 0, 0, &elapsed));
    EXPECT_GE (elapsed, 0.0);
    EXPECT_EQ (state, std::vector<float> (size, 0.0f));
    // Age 1 fails before any pass, since only the zero state exists.
    EXPECT_FALSE (m.backend->readState (id, state.data(), 1, 0, nullptr));

    FixedTensors fixed;
    ASSERT_TRUE (readFixedTensors (m.bytes.data(), m.bytes.size(), m.desc, fixed));
    ReferenceNetwork reference;
    // Prepared for the same 256-frame chunks the backend runs.
    ASSERT_TRUE (reference.prepare (m.desc, fixed, 256));
    std::vector<float> referenceState (size, 0.0f);
    std::vector<std::vector<float>> history;
    // Four passes, each mirrored by one reference call; history[k] is the state after pass k.
    for (uint32_t pass = 0; pass < 4; ++pass)
    {
        ASSERT_TRUE (m.run (id, 256, 10 + pass));
        std::vector<float> ignored (256);
        const float* weights[1] = { m.desc.staticWeights.data() };
        ReferenceChunk chunk;
        chunk.frames = 256;
        chunk.weights = weights;
        chunk.input = m.input.data();
        chunk.output = ignored.data();
        chunk.stateIn = referenceState.data();
        chunk.stateOut = referenceState.data();
        ASSERT_TRUE (reference.process (chunk));
        history.push_back (referenceState);
    }
    for (int32_t age = 0; age <= 2; ++age)
    {
        ASSERT_TRUE (m.backend->readState (id, state.data(), age, 0, nullptr)) << age;
        // Age a must equal the state after pass 3 - a: age 0 is the fourth pass, age 2 the second;
        // age 3, the first pass, is refused below.
        EXPECT_LT (maxDifference (state.data(), history[(size_t) (3 - age)].data(), size), 1e-4) << age;
    }
    EXPECT_FALSE (m.backend->readState (id, state.data(), 3, 0, nullptr));
    // A null destination and an unknown id are both refused.
    EXPECT_FALSE (m.backend->readState (id, nullptr, 0, 0, nullptr));
    EXPECT_FALSE (m.backend->readState (id + 1000, state.data(), 0, 0, nullptr));

    // A reset clears every slot; the counter stays, so the ages stay readable.
    m.backend->resetState (id);
    // Age 2 still reads after the reset and is zero.
    ASSERT_TRUE (m.backend->readState (id, state.data(), 2, 0, nullptr));
    EXPECT_EQ (state, std::vector<float> (size, 0.0f));
    m.backend->destroyInstance (id);
    // Once destroyed, the id no longer reads.
    EXPECT_FALSE (m.backend->readState (id, state.data(), 0, 0, nullptr));
}

TEST (VulkanBackend, OnlyTheLastOfTwoWeightUpdatesTakesEffectAtTheNextPass)
{
    std::string error;
    auto* backend = lavapipeBackend (&error);
    ASSERT_NE (backend, nullptr) << error;
    auto options = withFactors ({ 2, 2, 2, 2 }, 2, false, false);
    options.baseChannels = 2;
    const auto bytes = makeRandomPair (options, 4).effectModel;
    LoadedModel model (bytes);
    ASSERT_TRUE (model.ok);
    const auto slot = backend->loadModel (model.desc, bytes.data(), bytes.size());
    ASSERT_GE (slot, 0);
    Twin twin;
    twin.id = backend->createInstance (slot, 1);
    ASSERT_GE (twin.id, 0);
    twin.state.assign ((size_t) model.desc.stateFloatsPerStream(), 0.0f);

    // Two weight sets of the same length; the twin keeps the second, so the reference runs only
    // with it.
    const auto first = noise ((size_t) model.network.weightFloats(), 1, 0.3f);
    twin.weights = noise (first.size(), 2, 0.3f);
    ASSERT_TRUE (backend->updateWeights (twin.id, first.data(), first.size()));
    ASSERT_TRUE (backend->updateWeights (twin.id, twin.weights.data(), twin.weights.size()));
    // One float short of the weight count is refused, and the test expects that refusal to leave
    // the second update in place.
    EXPECT_FALSE (backend->updateWeights (twin.id, first.data(), first.size() - 1));

    // Two passes check that the second weights hold beyond the first pass, with the state carried
    // between them.
    for (uint32_t pass = 0; pass < 2; ++pass)
    {
        const auto input = noise (64, 20 + pass, 0.5f);
        const auto expected = twin.reference (model.network, input, 64);
        std::vector<float> output (64);
        const float* in[1] = { input.data() };
        float* out[1] = { output.data() };
        const BatchEntry entry { twin.id, in, out };
        ASSERT_TRUE (backend->run (&entry, 1, 64));
        EXPECT_LT (maxDifference (output.data(), expected.data(), 64), 1e-4) << pass;
    }
    backend->destroyInstance (twin.id);
    backend->unloadModel (slot);
}

TEST (VulkanBackend, StateReadsStayValidWhileOtherThreadsCreateInstances)
{
    StaticModel m;
    ASSERT_NE (m.backend, nullptr) << m.error;
    ASSERT_GE (m.slot, 0);
    const auto id = m.backend->createInstance (m.slot, 1);
    ASSERT_GE (id, 0);
    const auto size = (size_t) m.desc.stateFloatsPerStream();

    // The state read takes no lock; the instance records must not move under it.
    std::atomic<bool> stop { false };
    std::atomic<int> failed { 0 }, reads { 0 };
    std::thread reader ([&] {
        std::vector<float> state (size);
        while (! stop.load())
        {
            // The instance never runs, so any failed read or nonzero value counts as a failure.
            if (! m.backend->readState (id, state.data(), 0, 0, nullptr) || state != std::vector<float> (size, 0.0f))
                ++failed;
            ++reads;
        }
    });
    std::vector<int32_t> created;
    // 150 two-stream instances are created while the reader loops.
    for (int i = 0; i < 150; ++i)
        created.push_back (m.backend->createInstance (m.slot, 2));
    // Keeps the reader going until it has done at least 100 reads.
    while (reads.load() < 100)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ (failed.load(), 0);
    for (const auto c : created)
    {
        // Checked after the reader has joined, so a failed creation does not stop the read loop.
        EXPECT_GE (c, 0);
        m.backend->destroyInstance (c);
    }
    m.backend->destroyInstance (id);
}
