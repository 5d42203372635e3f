// The CUDA backend's host logic on a CPU device: set-up and its failure texts, model loading,
// instance records, pointer tables, pass checks, weight updates, state read-back, chains and
// launch geometry.

#include "CudaTestSupport.h"

#include "gpu/cuda/KernelBodies.h"
#include "gpu/cuda/KernelGeometry.h"

#include <atomic>
#include <thread>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
// Builds a random effect model with four levels that each down-sample by 2, the given kernel in
// every slot and 2 base channels. The seed is fixed at 3 and only the effect model of the pair is
// kept.
std::vector<uint8_t> smallModel (bool isStatic = false, int kernel = 3)
{
    auto options = withFactors ({ 2, 2, 2, 2 }, kernel, true, isStatic);
    options.baseChannels = 2;
    return makeRandomPair (options, 3).effectModel;
}
} // namespace

//==============================================================================
struct SetupCase
{
    const char* name;
    // Puts the fake device into one failure state before set-up runs.
    std::function<void (FakeCudaDevice&)> arrange;
    // The exact text initCudaDevice must report. Empty means set-up is expected to succeed.
    std::string reason;
};

TEST (CudaBackendSetup, FailsWithTheStepsReasonAndLeavesNothingBehind)
{
    // Only the compute-stream and probe texts carry this driver and runtime suffix. The read-back
    // stream text at failStreamNumber 2 does not.
    const std::string versions = " (driver 13000 runtime 13000)";
    const std::vector<SetupCase> cases {
        { "device count", [] (auto& d) { d.deviceCountError = 35; }, "cudaGetDeviceCount: fake error 35 (35)" },
        { "no device", [] (auto& d) { d.devices = 0; }, "no CUDA device" },
        { "properties", [] (auto& d) { d.propertiesError = 3; }, "cudaGetDeviceProperties: fake error 3 (3)" },
        { "capability 6.0", [] (auto& d) { d.deviceProperties.major = 6, d.deviceProperties.minor = 0; }, "compute capability < 6.1" },
        { "capability 5.2", [] (auto& d) { d.deviceProperties.major = 5, d.deviceProperties.minor = 2; }, "compute capability < 6.1" },
        { "set device", [] (auto& d) { d.setDeviceError = 101; }, "cudaSetDevice: fake error 101 (101)" },
        { "compute stream", [] (auto& d) { d.failStreamNumber = 0; }, "stream create" + versions + ": fake error 2 (2)" },
        { "read-back stream", [] (auto& d) { d.failStreamNumber = 2; }, "stream create: fake error 2 (2)" },
        { "event", [] (auto& d) { d.eventError = 5; }, "event create: fake error 5 (5)" },
        { "probe memory", [] (auto& d) { d.failAllocationsAfter = 0; }, "cudaMalloc: fake error 2 (2)" },
        { "probe value", [] (auto& d) { d.probeValue = 0; }, "probe on Fake GPU sm_75" + versions + ": no error (0)" },
        { "probe launch", [] (auto& d) { d.pendingError = 209; }, "probe on Fake GPU sm_75" + versions + ": fake error 209 (209)" },
        { "capability 6.1", [] (auto& d) { d.deviceProperties.major = 6, d.deviceProperties.minor = 1; }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new device per case, because the backend takes ownership of it by move.
        auto device = std::make_unique<FakeCudaDevice>();
        c.arrange (*device);
        // The tally is taken before the move, so the counters can still be read after the backend
        // and its device are gone.
        auto tally = device->tally;
        std::string reason;
        {
            // The inner scope ends the backend's life before the live counts are checked below.
            CudaBackend backend (std::move (device));
            // Success is expected exactly when the expected reason is empty.
            EXPECT_EQ (backend.initCudaDevice (reason), c.reason.empty());
            EXPECT_EQ (reason, c.reason);
        }
        EXPECT_EQ (tally->liveAllocations, 0);
        EXPECT_EQ (tally->liveStreams, 0);
        EXPECT_EQ (tally->liveEvents, 0);
    }
}

TEST (CudaBackendSetup, ReportsTheDevice)
{
    // 30 is the multiprocessor count reported back below.
    FakeBackend fake (30);
    EXPECT_EQ (fake.backend->name(), "CUDA");
    EXPECT_EQ (fake.backend->deviceName(), "Fake GPU");
    EXPECT_EQ (fake.backend->deviceMultiprocessors(), 30);
    EXPECT_EQ (fake.backend->maxInFlight(), 2);
    EXPECT_EQ (fake.tally->liveAllocations, 0); // the probe's flag is freed
    float* host = fake.backend->allocHost (16);
    ASSERT_NE (host, nullptr);
    host[15] = 1.0f;
    fake.backend->freeHost (host);
    // Freeing a null host pointer must be accepted.
    fake.backend->freeHost (nullptr);
}

//==============================================================================
TEST (CudaBackendModels, RefusesModelsItCannotRunAndFreesWhatItAllocated)
{
    const auto bytes = smallModel();
    // Parses the bytes once. Each case below edits copies of this description.
    TestModel model (bytes, 256);
    ASSERT_TRUE (model.ok);

    // Decodes the model, deletes the first initializer named after the given fixed tensor, and
    // re-encodes it. The break stops after one deletion, since removing an entry shifts the
    // indices after it.
    auto withoutInitializer = [&bytes] (int fixedIndex) {
        auto proto = decode (bytes);
        auto* list = proto.mutable_graph()->mutable_initializer();
        for (int i = 0; i < list->size(); ++i)
            if (list->Get (i).name() == format::fixedTensorName (fixedIndex))
            {
                list->DeleteSubrange (i, 1);
                break;
            }
        return encode (proto);
    };

    struct Case
    {
        const char* name;
        // Each edit damages the description, the bytes or the fake device so that loadModel must
        // refuse.
        std::function<void (ModelDesc&, std::vector<uint8_t>&, FakeCudaDevice&)> edit;
    };
    const std::vector<Case> cases {
        { "two io channels", [] (auto& d, auto&, auto&) { d.ioChannels = 2; } },
        { "bytes that do not decode", [] (auto&, auto& b, auto&) { b.assign (10, 0xff); } },
        { "missing down-sampler", [&] (auto&, auto& b, auto&) { b = withoutInitializer (0); } },
        { "missing gate tensor", [&] (auto&, auto& b, auto&) { b = withoutInitializer (4 + 6 * 2 + 3); } },
        { "missing head bias", [&] (auto&, auto& b, auto&) { b = withoutInitializer (format::fixedTensorCount - 1); } },
        { "separable encoder layer", [] (auto& d, auto&, auto&) {
              // Gives encoder layer 1 a separable layout: the pointwise part takes the old output
              // count, and group and output count become the input count.
              auto& l = d.layers[1];
              l.pointwiseOut = l.outChannels;
              l.group = l.outChannels = l.inChannels; } },
        { "up-sampling by 3", [] (auto& d, auto&, auto&) { d.resampleFactors[6] = 3; } },
        { "static weights short", [] (auto& d, auto&, auto&) { d.isStatic = true; d.staticWeights.assign (5, 0.0f); } },
        { "no device memory", [] (auto&, auto&, auto& device) { device.failAllocationsAfter = device.allocations; } },
        { "no memory for static weights", [] (auto& d, auto&, auto& device) {
              // The static weights here are of the right size, so the refusal comes only from
              // memory. The limit of allocations + 1 lets one allocation through and fails the
              // second.
              d.isStatic = true;
              d.staticWeights.assign ((size_t) d.dynamicWeightCount(), 0.5f);
              device.failAllocationsAfter = device.allocations + 1; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh backend per case, so the live count afterwards reflects only this attempt.
        FakeBackend fake;
        // Copies, so one case's edits never reach the next.
        auto desc = model.desc;
        auto modelBytes = bytes;
        c.edit (desc, modelBytes, *fake.device);
        // A negative slot is the refusal, and every allocation made before it must have been
        // freed.
        EXPECT_LT (fake.backend->loadModel (desc, modelBytes.data(), modelBytes.size()), 0);
        EXPECT_EQ (fake.tally->liveAllocations, 0);
    }
}

// Loads return the lowest free slot: 0, then 1. Unloading 0 a second time, or unloading 7 or -1,
// must do nothing. The next load then takes slot 0 again.
TEST (CudaBackendModels, SlotsAreReusedAndEverythingIsFreedWithTheBackend)
{
    const auto bytes = smallModel();
    TestModel model (bytes, 256);
    auto fake = std::make_unique<FakeBackend>();
    auto& backend = *fake->backend;
    EXPECT_EQ (model.load (backend), 0);
    EXPECT_EQ (model.load (backend), 1);
    backend.unloadModel (0);
    backend.unloadModel (0);
    backend.unloadModel (7);
    backend.unloadModel (-1);
    EXPECT_EQ (model.load (backend), 0);

    CudaModel record;
    ASSERT_TRUE (backend.modelRecord (0, record));
    const auto& d = model.desc;
    EXPECT_EQ (record.dynamicWeightCount, d.dynamicWeightCount());
    // stateOffset has one more entry than there are slots. Its last entry is the total state
    // floats per stream.
    EXPECT_EQ (record.stateOffset.back(), d.stateFloatsPerStream());
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
        EXPECT_EQ (record.stateOffset[(size_t) slot], d.stateOffset (slot)) << slot;
    // With factors 2, 2, 2, 2 the running product of factors gives strides 1, 2, 4, 8, 16.
    EXPECT_EQ (record.levelStride, (std::array<int32_t, 5> { 1, 2, 4, 8, 16 }));
    // Fixed weights in order: resamplers, four gates, head.
    const int64_t j = d.baseChannels;
    // With j = 2 this offset is 4.
    EXPECT_EQ (record.downWeights2, j * 2);
    // With j = 2: 4 + 4 × 2 × 2 = 20.
    EXPECT_EQ (record.upWeights1, j * 2 + 4 * j * 2);
    // The fixed-weight buffer holds exactly headBias + 1 floats, so the head bias is its last
    // float.
    EXPECT_EQ (fake->device->allocationSize (record.fixedWeights), size_t (record.headBias + 1) * sizeof (float));

    // A pass and instances, then the backend goes: nothing stays allocated.
    const int32_t id = backend.createInstance (0, 2);
    backend.createInstance (1, 1);
    std::vector<float> in (2 * 64, 0.1f), out (in.size());
    // 128 input samples are two streams of 64.
    EXPECT_TRUE (runBlocks (backend, { { id, 2 } }, in, out, 64));
    // Keeps the tally, because fake.reset destroys the backend and the device together.
    auto tally = fake->tally;
    fake.reset();
    EXPECT_EQ (tally->liveAllocations, 0);
    EXPECT_EQ (tally->liveStreams, 0);
    EXPECT_EQ (tally->liveEvents, 0);
}

//==============================================================================
TEST (CudaBackendInstances, ChecksItsArgumentsAndReusesRecords)
{
    const auto bytes = smallModel();
    TestModel model (bytes, 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t slot = model.load (backend);
    ASSERT_EQ (slot, 0);

    // Refused: 0 streams, 3 streams, unloaded slot 1 and negative slot -1.
    for (auto [s, streams] : std::vector<std::pair<int32_t, int32_t>> { { 0, 0 }, { 0, 3 }, { 1, 1 }, { -1, 1 } })
        EXPECT_EQ (backend.createInstance (s, streams), -1) << s << " " << streams;

    const int32_t first = backend.createInstance (slot, 1), second = backend.createInstance (slot, 2),
                  third = backend.createInstance (slot, 1);
    // Ids are handed out in order from 0.
    EXPECT_EQ (std::vector<int32_t> ({ first, second, third }), std::vector<int32_t> ({ 0, 1, 2 }));

    // New device memory holds garbage; a new instance starts from zero state.
    const auto z = model.stateFloats();
    ASSERT_GT (z, 0);
    // Filled with -1 so the read-back visibly overwrites it. The buffer holds two streams' worth,
    // since instance second has 2 streams.
    std::vector<float> state ((size_t) (2 * z), -1.0f);
    ASSERT_TRUE (backend.readState (second, state.data(), 0, 100, nullptr));
    EXPECT_EQ (state, std::vector<float> ((size_t) (2 * z), 0.0f));
    // Age 1 is refused while the instance has run no pass.
    EXPECT_FALSE (backend.readState (second, state.data(), 1, 100, nullptr));

    const int before = fake.tally->liveAllocations;
    backend.destroyInstance (second);
    backend.destroyInstance (second);
    backend.destroyInstance (99);
    // Destroying a two-stream instance frees 2 × 4 + 2 = 10 allocations. Destroying it again, or
    // destroying the unknown id 99, frees nothing more.
    EXPECT_EQ (fake.tally->liveAllocations, before - (2 * 4 + 2));
    EXPECT_EQ (backend.passesOf (second), -1);
    EXPECT_FALSE (backend.readState (second, state.data(), 0, 100, nullptr));
    EXPECT_FALSE (backend.uploadState (second, state.data()));
    EXPECT_FALSE (backend.updateWeights (second, state.data(), 1));

    // The freed id is reused first, then numbering continues at 3.
    EXPECT_EQ (backend.createInstance (slot, 2), second);
    EXPECT_EQ (backend.createInstance (slot, 1), 3);

    // Out of device memory half-way: nothing of the attempt stays.
    const int live = fake.tally->liveAllocations;
    // Five more allocations succeed and then they fail, cutting off a two-stream instance
    // part-way, since it needs 10.
    fake.device->failAllocationsAfter = fake.device->allocations + 5;
    EXPECT_EQ (backend.createInstance (slot, 2), -1);
    // Everything allocated by the failed attempt has been released.
    EXPECT_EQ (fake.tally->liveAllocations, live);
}

// With kernel 1 no layer carries state. Uploads, resets, read-backs and passes must still succeed,
// but without queuing any zero-size copy or copying to memory the fake device does not know.
TEST (CudaBackendInstances, StateWithoutHistoryNeverQueuesAnEmptyCopy)
{
    // Kernel 1 everywhere: no layer carries state.
    TestModel model (smallModel (false, 1), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t id = backend.createInstance (model.load (backend), 2);
    ASSERT_GE (id, 0);
    // One float with a marker value. It must still be 5 afterwards, because there is no state to
    // write into it.
    float state[1] = { 5.0f };
    EXPECT_TRUE (backend.uploadState (id, state));
    backend.resetState (id);
    std::vector<float> in (128, 0.2f), out (128);
    EXPECT_TRUE (runBlocks (backend, { { id, 2 } }, in, out, 64));
    EXPECT_TRUE (backend.readState (id, state, 0, 100, nullptr));
    // Time-out -1 only queues the read-back. The poll below completes it.
    EXPECT_TRUE (backend.readState (id, state, 1, -1, nullptr));
    EXPECT_TRUE (backend.poll (0));
    EXPECT_EQ (state[0], 5.0f);
    EXPECT_EQ (fake.device->zeroSizeCopies, 0);
    EXPECT_EQ (fake.device->copiesToUnknownMemory, 0);
}

//==============================================================================
TEST (CudaBackendPasses, RefusesBadPassesWithoutRunningAnything)
{
    // other is built with the static flag, so a and b belong to different models.
    TestModel model (smallModel(), 256), other (smallModel (true), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t a = backend.createInstance (model.load (backend), 1);
    const int32_t b = backend.createInstance (other.load (backend), 1);
    // An id that is destroyed at once, used as a stale entry below.
    const int32_t gone = backend.createInstance (0, 1);
    backend.destroyInstance (gone);
    std::vector<float> in (2 * 64, 0.1f), out (in.size());

    // Every case must fail before any launch and leave instance a at zero passes. 24 is not a
    // multiple of 16. a and b come from different models. A chain link may not have two streams.
    const std::vector<std::pair<const char*, std::function<bool()>>> cases {
        { "length not a multiple of 16", [&] { return runBlocks (backend, { { a, 1 } }, in, out, 24); } },
        { "length zero", [&] { return runBlocks (backend, { { a, 1 } }, in, out, 0); } },
        { "two models", [&] { return runBlocks (backend, { { a, 1 }, { b, 1 } }, in, out, 32); } },
        { "destroyed instance", [&] { return runBlocks (backend, { { a, 1 }, { gone, 1 } }, in, out, 32); } },
        { "no entries", [&] { return backend.run (nullptr, 1, 32); } },
        { "chain with a two-stream link", [&] {
              const int32_t two = backend.createInstance (0, 2);
              const ChainStage stages[] = { { a, 1.0f }, { two, 1.0f } };
              return backend.runChain (stages, 2, in.data(), out.data(), 32); } },
    };
    for (const auto& [name, call] : cases)
    {
        SCOPED_TRACE (name);
        // Cleared so each case sees only its own launches.
        fake.device->launches.clear();
        EXPECT_FALSE (call());
        EXPECT_TRUE (fake.device->launches.empty());
        EXPECT_EQ (backend.passesOf (a), 0);
    }

    // A launch error: no output may be used and the state does not advance.
    fake.device->pendingError = 700;
    // A pending launch error fails the pass without counting it. The following pass runs and
    // becomes the first counted.
    EXPECT_FALSE (runBlocks (backend, { { a, 1 } }, in, out, 32));
    EXPECT_EQ (backend.passesOf (a), 0);
    EXPECT_TRUE (runBlocks (backend, { { a, 1 } }, in, out, 32));
    EXPECT_EQ (backend.passesOf (a), 1);
}

TEST (CudaBackendPasses, BatchGroupsRunInOrderAndEachKeepsItsOwnResult)
{
    TestModel model (smallModel (true), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t slot = model.load (backend);
    const int32_t a = backend.createInstance (slot, 2), b = backend.createInstance (slot, 1);

    const auto in = noise (3 * 32, 14, 0.5f);
    std::vector<float> outA (64, 0.0f), outB (32, 0.0f);
    const float* inA[] = { in.data(), in.data() + 32 };
    const float* inB[] = { in.data() + 64 };
    float* toA[] = { outA.data(), outA.data() + 32 };
    float* toB[] = { outB.data() };
    const BatchEntry entryA { a, inA, toA }, entryB { b, inB, toB };
    // The middle group asks for 24 frames, which is not a multiple of 16. Its ok flag starts true,
    // and runBatch must set it false while the groups on either side still run.
    BatchGroup groups[] = { { &entryA, 1, 32, false }, { &entryB, 1, 24, true }, { &entryB, 1, 32, false } };
    backend.runBatch (groups, 3);
    EXPECT_TRUE (groups[0].ok);
    EXPECT_FALSE (groups[1].ok);
    EXPECT_TRUE (groups[2].ok);
    EXPECT_EQ (backend.passesOf (a), 1);
    // b counts one pass, because only its 32-frame group ran.
    EXPECT_EQ (backend.passesOf (b), 1);

    // Reference for three streams: a's two streams and b's one, all starting from zero. The failed
    // group left b's state untouched, so b's one good pass matches a fresh first pass.
    std::vector<float> state ((size_t) (3 * model.stateFloats()), 0.0f);
    const auto* w = model.desc.staticWeights.data();
    const auto expected = model.run (in, { w, w, w }, 32, state);
    EXPECT_LE (maxDifference (outA.data(), expected.data(), 64), 1e-4);
    EXPECT_LE (maxDifference (outB.data(), expected.data() + 64, 32), 1e-4);
}

TEST (CudaBackendPasses, PointerTableIsSizedBeforeItsFirstUseAndGrowsWithTheStreams)
{
    TestModel model (smallModel(), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t slot = model.load (backend);
    // No table exists before the first run.
    EXPECT_EQ (backend.pointerTableEntries(), 0);

    std::vector<std::pair<int32_t, int32_t>> instances;
    for (int i = 0; i < 33; ++i)
        instances.push_back ({ backend.createInstance (slot, 2), 2 });
    // 66 blocks of 16 samples, each block the same ramp, so every stream sees the same input.
    std::vector<float> in (66 * 16), out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float (i % 16) * 0.05f - 0.4f;

    ASSERT_TRUE (runBlocks (backend, { instances[0] }, in, out, 16));
    // The first run with one two-stream instance sizes the table to 64.
    EXPECT_EQ (backend.pointerTableEntries(), 64);
    // Instance 0's two streams on their first pass.
    const std::vector<float> firstTwo (out.begin(), out.begin() + 32);

    ASSERT_TRUE (runBlocks (backend, instances, in, out, 16));
    // 33 instances of 2 streams need 66 entries, so the table grows to exactly that.
    EXPECT_EQ (backend.pointerTableEntries(), 66);
    EXPECT_EQ (fake.device->copiesToUnknownMemory, 0);

    // Every instance but the first saw this block first; all use the model's random weights
    // (all zero here: run-time weights before an update), so all streams agree.
    for (int g = 2; g < 66; ++g)
        EXPECT_EQ (std::vector<float> (out.begin() + g * 16, out.begin() + (g + 1) * 16),
                   std::vector<float> (firstTwo.begin() + (g % 2) * 16, firstTwo.begin() + (g % 2 + 1) * 16))
            << g;
}

TEST (CudaBackendPasses, WeightsTakeEffectAtTheNextPassOnly)
{
    TestModel model (smallModel(), 256), fixedModel (smallModel (true), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t id = backend.createInstance (model.load (backend), 1);
    const int32_t staticId = backend.createInstance (fixedModel.load (backend), 1);

    const auto w1 = noise ((size_t) model.weightFloats(), 1, 0.3f), w2 = noise ((size_t) model.weightFloats(), 2, 0.3f);
    // A count one short of the weight size is refused, and so is a null pointer.
    EXPECT_FALSE (backend.updateWeights (id, w1.data(), w1.size() - 1));
    EXPECT_FALSE (backend.updateWeights (id, nullptr, w1.size()));
    ASSERT_TRUE (backend.updateWeights (id, w1.data(), w1.size()));

    const size_t launchesBefore = fake.device->launches.size();
    const int liveBefore = fake.tally->liveAllocations;
    // On a static model an update is accepted but does nothing: no launch and no allocation, even
    // with a count of 3.
    EXPECT_TRUE (backend.updateWeights (staticId, w1.data(), 3));
    EXPECT_EQ (fake.device->launches.size(), launchesBefore);
    EXPECT_EQ (fake.tally->liveAllocations, liveBefore);

    // One reference state is carried through both passes, so the second check includes the history
    // of the first.
    std::vector<float> state ((size_t) model.stateFloats(), 0.0f);
    const auto in1 = noise (32, 5, 0.5f), in2 = noise (32, 6, 0.5f);
    std::vector<float> out (32);
    ASSERT_TRUE (runBlocks (backend, { { id, 1 } }, in1, out, 32));
    EXPECT_LE (maxDifference (out.data(), model.run (in1, { w1.data() }, 32, state).data(), 32), 1e-4);

    // New weights before the second pass must show up in that pass, and must match a reference
    // that uses w2 only for it.
    ASSERT_TRUE (backend.updateWeights (id, w2.data(), w2.size()));
    ASSERT_TRUE (runBlocks (backend, { { id, 1 } }, in2, out, 32));
    EXPECT_LE (maxDifference (out.data(), model.run (in2, { w2.data() }, 32, state).data(), 32), 1e-4);
}

TEST (CudaBackendPasses, ChainFeedsEachScaledOutputToTheNextLink)
{
    TestModel model (smallModel (true), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t slot = model.load (backend);
    const int32_t first = backend.createInstance (slot, 1), second = backend.createInstance (slot, 1);

    const auto in = noise (64, 8, 0.5f);
    std::vector<float> out (64);
    const ChainStage stages[] = { { first, 0.5f }, { second, 2.0f } };
    // Both links have one stream and share one model.
    ASSERT_TRUE (backend.runChain (stages, 2, in.data(), out.data(), 64));

    std::vector<float> s1 ((size_t) model.stateFloats(), 0.0f), s2 = s1;
    const std::vector<const float*> w { model.desc.staticWeights.data() };
    // The reference runs the first link, scales its output by 0.5, and feeds that to the second
    // link, each from its own zero state.
    auto middle = model.run (in, w, 64, s1);
    for (auto& v : middle)
        v *= 0.5f;
    EXPECT_LE (maxDifference (out.data(), model.run (middle, w, 64, s2).data(), 64), 1e-4);
    // Each link counts one pass.
    EXPECT_EQ (backend.passesOf (first), 1);
    EXPECT_EQ (backend.passesOf (second), 1);
}

//==============================================================================
TEST (CudaBackendReadback, TimeOutsCountMillisecondsAndPollCompletesThePendingCopy)
{
    TestModel model (smallModel(), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t id = backend.createInstance (model.load (backend), 1);
    std::vector<float> state ((size_t) model.stateFloats());
    double elapsed = -1.0;

    // Checks come first and still report the time taken.
    EXPECT_FALSE (backend.readState (id, nullptr, 0, 10, &elapsed));
    EXPECT_GE (elapsed, 0.0);
    // Age 3 is refused on an instance that has run no pass, and the unknown id 42 is refused.
    EXPECT_FALSE (backend.readState (id, state.data(), 3, 10, nullptr));
    EXPECT_FALSE (backend.readState (42, state.data(), 0, 10, nullptr));

    // A copy that does not complete: the wait ends after the limit in milliseconds.
    fake.device->eventStatus = CudaDevice::notReady;
    EXPECT_FALSE (backend.readState (id, state.data(), 0, 20, &elapsed));
    EXPECT_GE (elapsed, 20000.0);
    EXPECT_LT (elapsed, 2.0e6);
    // While the copy is pending poll returns false. Once the event reports 0, the same poll
    // completes it.
    EXPECT_FALSE (backend.poll (5));
    fake.device->eventStatus = 0;
    EXPECT_TRUE (backend.poll (5));

    // Queued without waiting, completed by poll.
    EXPECT_TRUE (backend.readState (id, state.data(), 0, -1, nullptr));
    EXPECT_TRUE (backend.poll (0));
    EXPECT_TRUE (backend.poll (0));

    // A device error ends the read-back.
    fake.device->eventStatus = 999;
    EXPECT_FALSE (backend.readState (id, state.data(), 0, 10, nullptr));
    fake.device->eventStatus = 0;
    EXPECT_TRUE (backend.poll (0));
    EXPECT_TRUE (backend.readState (id, state.data(), 0, 10, nullptr));
}

TEST (CudaBackendReadback, SnapshotsOfThePassesBeforeAndAfterUploadAndReset)
{
    TestModel model (smallModel(), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t id = backend.createInstance (model.load (backend), 1);
    const auto z = (size_t) model.stateFloats();
    const auto weights = noise ((size_t) model.weightFloats(), 4, 0.3f);
    ASSERT_TRUE (backend.updateWeights (id, weights.data(), weights.size()));

    // The reference state is advanced with the same inputs and weights. states[k] is the state
    // after k passes.
    std::vector<float> reference (z, 0.0f), got (z);
    std::vector<std::vector<float>> states { reference };
    for (uint32_t pass = 0; pass < 2; ++pass)
    {
        const auto in = noise (32, 20 + pass, 0.6f);
        std::vector<float> out (32);
        ASSERT_TRUE (runBlocks (backend, { { id, 1 } }, in, out, 32));
        model.run (in, { weights.data() }, 32, reference);
        states.push_back (reference);
    }
    // Age 2 right after the second pass: the state before the first, all zero.
    ASSERT_TRUE (backend.readState (id, got.data(), 2, 10, nullptr));
    EXPECT_EQ (got, std::vector<float> (z, 0.0f));
    ASSERT_TRUE (backend.readState (id, got.data(), 1, 10, nullptr));
    EXPECT_LE (maxDifference (got.data(), states[1].data(), z), 1e-6);

    // An uploaded state is what the next pass starts from; the pass count stays.
    const auto uploaded = noise (z, 9, 0.4f);
    // The upload replaces the current state exactly, with no rounding, but does not count as a
    // pass.
    ASSERT_TRUE (backend.uploadState (id, uploaded.data()));
    ASSERT_TRUE (backend.readState (id, got.data(), 0, 10, nullptr));
    EXPECT_EQ (got, uploaded);
    EXPECT_EQ (backend.passesOf (id), 2);
    backend.resetState (id);
    // After a reset, even the snapshot one pass back reads zero.
    ASSERT_TRUE (backend.readState (id, got.data(), 1, 10, nullptr));
    EXPECT_EQ (got, std::vector<float> (z, 0.0f));
}

TEST (CudaBackendReadback, LooksUpInstancesWhileAnotherThreadCreatesThem)
{
    TestModel model (smallModel(), 256);
    FakeBackend fake;
    auto& backend = *fake.backend;
    const int32_t slot = model.load (backend);
    const int32_t id = backend.createInstance (slot, 2);
    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };
    // Reads instance id with time-out 0 in a loop while the main thread creates 600 more
    // instances. Growing the instance records must never make this lookup fail.
    std::thread reader ([&] {
        std::vector<float> state ((size_t) (2 * model.stateFloats()));
        while (! done)
            if (! backend.readState (id, state.data(), 0, 0, nullptr))
                ++failures;
    });
    for (int i = 0; i < 600; ++i)
        ASSERT_GE (backend.createInstance (slot, 1), 0);
    done = true;
    reader.join();
    EXPECT_EQ (failures.load(), 0);
}

//==============================================================================
TEST (CudaKernelGeometry, LaunchesCoverEveryOutputForEachTileWidth)
{
    struct Case
    {
        // Inputs to chooseTiles. The last one is the multiprocessor count.
        int32_t in, out, kernel, frames, streams, multiprocessors;
        // Expected tile width, chunk and number of splits.
        int32_t tile, chunk, splits;
        // In every expected value the first field is ceil(frames / tile) × splits. For example,
        // 100 frames with tile 8 gives 13. The second field is the stream count, and the last is
        // (tile + kernel − 1) × chunk × 4 plus the same 8320.
        LaunchGeometry geometry;
    };
    const std::vector<Case> cases {
        // Split across 8 blocks, reduced by kk2.
        { 8, 8, 1, 64, 1, 30, 32, 1, 8, { 16, 1, 1, 256, 32 * 4 + 8320 } },
        { 16, 40, 3, 20, 2, 1, 16, 16, 1, { 2, 2, 2, 256, 18 * 16 * 4 + 8320 } },
        { 512, 64, 3, 100, 2, 1, 8, 512, 1, { 13, 2, 2, 256, 10 * 512 * 4 + 8320 } },
        { 4, 4, 5, 12, 1, 1, 8, 4, 1, { 2, 1, 1, 256, 12 * 4 * 4 + 8320 } },
    };
    for (const auto& c : cases)
    {
        // 45056 is passed unchanged for every case.
        const auto tiles = chooseTiles (c.in, c.out, c.kernel, c.frames, c.streams, c.multiprocessors, 45056);
        SCOPED_TRACE (c.tile);
        EXPECT_EQ (tiles.tile, c.tile);
        EXPECT_EQ (tiles.chunk, c.chunk);
        EXPECT_EQ (tiles.splits, c.splits);
        EXPECT_EQ (geometry::convolution (tiles, c.out, c.kernel, c.frames, c.streams), c.geometry);
    }

    // Many of these take ceil(elements / 128) blocks of 128. For example, 8 × 64 = 512 gives 4, 6
    // × 100 = 600 gives 5, 24 × 100 = 2400 gives 19, 300 gives 3 and 129 gives 2. The second field
    // follows the stream count.
    EXPECT_EQ (geometry::reduceSplits (8, 64, 1), (LaunchGeometry { 4, 1, 1, 128, 0 }));
    EXPECT_EQ (geometry::depthwise (6, 100, 2), (LaunchGeometry { 5, 2, 1, 128, 0 }));
    EXPECT_EQ (geometry::state (6, 4, 2), (LaunchGeometry { 1, 2, 1, 128, 0 }));
    EXPECT_EQ (geometry::downsample (3, 10, 4, 1), (LaunchGeometry { 1, 1, 1, 128, 0 }));
    EXPECT_EQ (geometry::gateHidden (12, 100, 2), (LaunchGeometry { 4, 2, 2, 256, 0 }));
    EXPECT_EQ (geometry::gateOutput (24, 100, 2), (LaunchGeometry { 19, 2, 1, 128, 0 }));
    EXPECT_EQ (geometry::head (300, 3), (LaunchGeometry { 3, 3, 1, 128, 0 }));
    EXPECT_EQ (geometry::scale (129), (LaunchGeometry { 2, 1, 1, 128, 0 }));
    // The probe runs as a single thread.
    EXPECT_EQ (geometry::probe(), (LaunchGeometry { 1, 1, 1, 1, 0 }));
}

TEST (CudaKernelBodies, SplitActivationAndDownsamplingEdges)
{
    // Kind 1 on 5 channels: tanh below channel 2, SiLU from there.
    for (int32_t c = 0; c < 5; ++c)
    {
        const float v = 0.7f;
        // Kind 1 on 5 channels: tanh for channels 0 and 1, SiLU from channel 2 on.
        const float expected = c < 2 ? std::tanh (v) : v / (1.0f + std::exp (-v));
        EXPECT_FLOAT_EQ (kernels::activate (1, c, 5, v), expected) << c;
    }
    // Kind 2 passes the value through unchanged, negatives included.
    EXPECT_EQ (kernels::activate (2, 0, 5, -3.0f), -3.0f);

    // T = 10, F = 4: two frames, the last two inputs are not read.
    std::vector<float> x { 1, 2, 3, 4, 5, 6, 7, 8, 100, 100 }, y (3, -1.0f);
    // Runs the element body for 128 indices, many more than there are outputs. Indices past the
    // last frame must write nothing.
    for (int64_t i = 0; i < 128; ++i)
        kernels::downsampleElement (x.data(), 1, 10, 4, nullptr, y.data(), 0, i);
    // (1 + 2 + 3 + 4) / 4 = 2.5 and (5 + 6 + 7 + 8) / 4 = 6.5. The third output keeps its -1
    // because 10 samples make only two whole frames of 4.
    EXPECT_EQ (y, (std::vector<float> { 2.5f, 6.5f, -1.0f }));
}
