// Chunk processing through the GPU path, with the reference computation as the GPU: priming,
// latency, a miss filled by the CPU, degradation, the user's switch, leaving the path, a failed
// configuration and offline rendering.
#include "EngineGpuTestSupport.h"
#include "tests/core/base/ThreadTestSupport.h"

#include "core/model/OrtAudioModel.h"
#include "gpu/runtime/GpuInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

using namespace Pellucida;
using namespace Pellucida::enginegputest;

namespace
{
TEST (EngineGpuPath, aBackendThatDeliversEveryChunkCarriesAllOutputAfterPriming)
{
    const auto input = noise (256 * 60, 1);
    Rig cpuOnly (false, 256, false);
    const auto expected = cpuOnly.run (input, 256);
    EXPECT_EQ (cpuOnly.e.getCurrentLatency(), 256);
    EXPECT_EQ (cpuOnly.e.getEngineState(), EngineState::gpuOff);

    Rig rig (false);
    EXPECT_EQ (rig.e.getCurrentLatency(), 256 * 2 + 256);
    const auto got = rig.run (input, 256);
    EXPECT_TRUE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256 * 2 + 256);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuActive);
    // Two chunks of countdown and two deliveries prime the pipeline; every later chunk is GPU output.
    EXPECT_EQ (rig.e.gpuChunks.load(), 60u - 3u);
    // The same audio as the CPU path, two chunks later (once the CPU model's warm-up state,
    // which the GPU does not share, has left the network's memory).
    EXPECT_LE (maxDifference (got, expected, 512, 256 * 8), 1e-4);
}

TEST (EngineGpuPath, aMissedChunkComesFromTheCpuAndTheOutputStaysTheCpuPathsOutput)
{
    const auto input = noise (256 * 80, 2);
    Rig cpuOnly (true, 256, false);
    const auto expected = cpuOnly.run (input, 256);

    Rig rig (true);
    std::vector<float> got;
    for (int b = 0; b < 80; ++b)
    {
        if (b == 40)
            referenceBackend->failNextRuns = 1;
        rig.block (input.data() + b * 256, 256, got);
    }
    EXPECT_EQ (referenceBackend->failNextRuns.load(), 0);
    EXPECT_TRUE (rig.e.gpu->client->instance->synchronous.load());
    EXPECT_GE (rig.e.resyncCount.load(), 1u);
    EXPECT_EQ (rig.e.resyncFailures.load(), 0u);
    // Offline rendering waits for every chunk and gives the CPU path's samples.
    EXPECT_LE (maxDifference (got, expected, 512, 256 * 20), 1e-4);
    EXPECT_GT (rig.e.gpuChunks.load(), 50u);
}

TEST (EngineGpuPath, aDegradedClientGivesCpuOutputWithUnchangedLatency)
{
    const auto input = noise (256 * 120, 3);
    Rig cpuOnly (false, 256, false);
    const auto expected = cpuOnly.run (input, 256);

    Rig rig (false);
    referenceBackend->failAllRuns = true;
    std::vector<float> got;
    for (int b = 0; b < 120; ++b)
        rig.block (input.data() + b * 256, 256, got);
    referenceBackend->failAllRuns = false;
    EXPECT_TRUE (rig.e.gpu->client->degraded);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuFallback);
    EXPECT_EQ (rig.e.getCurrentLatency(), 256 * 2 + 256);
    // No block of zeros: after the first misses the CPU runs every aligned chunk.
    EXPECT_LE (maxDifference (got, expected, 512, 256 * 100), 1e-4);
}

TEST (EngineGpuPath, switchingTheGpuOffAndOnResetsTheClientAndReportsOffMeanwhile)
{
    const auto input = noise (256 * 40, 4);
    Rig rig (false);
    std::vector<float> got;
    for (int b = 0; b < 10; ++b)
        rig.block (input.data() + b * 256, 256, got);
    ASSERT_TRUE (rig.e.isGpuPathActive());

    rig.e.setGpuEnabled (false);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuOff);
    for (int b = 10; b < 20; ++b)
        rig.block (input.data() + b * 256, 256, got);
    EXPECT_FALSE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuOff);

    rig.e.gpu->client->backoffMs = 8000.0;
    rig.e.setGpuEnabled (true);
    rig.block (input.data() + 20 * 256, 256, got);
    // resetAll: the back-off restarts, the pipeline starts over and is primed again.
    EXPECT_EQ (rig.e.gpu->client->backoffMs, 1000.0);
    EXPECT_TRUE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 768);
    EXPECT_GE (rig.e.gpu->client->getFirstValidBlock(), 11u);
    for (int b = 21; b < 40; ++b)
        rig.block (input.data() + b * 256, 256, got);
    EXPECT_EQ (rig.e.getEngineState(), EngineState::gpuActive);
}

TEST (EngineGpuPath, aStereoInputWithDualMonoAndAOneStreamClientTakesTheCpuPath)
{
    Rig rig (false);
    const auto left = noise (256, 5), right = noise (256, 6);
    auto stereoBlock = [&] {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.copyFrom (0, 0, left.data(), 256);
        buffer.copyFrom (1, 0, right.data(), 256);
        return rig.e.processEngineBlock (buffer, rate);
    };
    EXPECT_FALSE (stereoBlock()); // asks the tick for the two-stream model
    rig.e.engineTick();
    ASSERT_FALSE (rig.e.channelSwitchPending.load());
    // A client of one stream, while the input is two streams.
    rig.e.configureGpu (1);
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE (stereoBlock());
    ASSERT_NE (rig.e.gpu, nullptr);
    EXPECT_EQ (rig.e.gpu->client->streams, 1);
    EXPECT_FALSE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256);

    // With a client of two streams the same input takes the GPU path.
    rig.e.configureGpu (2);
    for (int b = 0; b < 8; ++b)
        EXPECT_TRUE (stereoBlock());
    EXPECT_TRUE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 768);
}

// Leaving the GPU path because the host's block size changed: the CPU model, which did not follow
// the GPU's output, is caught up by replaying the network's whole memory from the history, so its
// output is the CPU path's from the first chunk on; and the one chunk at which the latency drops
// by two chunks fades from what the GPU path would have output to the CPU path's output.
TEST (EngineGpuPath, leavingOnABlockSizeChangeCatchesTheCpuUpAndFadesAcrossTheLatencyJump)
{
    const int gpuBlocks = 80, cpuBlocks = 30;
    const auto input = noise (256 * gpuBlocks + 512 * cpuBlocks, 9);
    auto runBlocks = [&] (Rig& rig) {
        std::vector<float> out;
        for (int b = 0; b < gpuBlocks; ++b)
            rig.block (input.data() + b * 256, 256, out);
        for (int b = 0; b < cpuBlocks; ++b)
            rig.block (input.data() + gpuBlocks * 256 + b * 512, 512, out);
        return out;
    };
    Rig cpuOnly (false, 256, false);
    const auto expected = runBlocks (cpuOnly);

    Rig rig (false);
    const auto got = runBlocks (rig);
    EXPECT_GT (rig.e.gpuChunks.load(), 40u) << "the GPU path carried the output before the change";
    EXPECT_FALSE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256);
    EXPECT_EQ (rig.e.catchUpFailures.load(), 0u);

    // The chunk that leaves the GPU path is output from 256 samples after the change on: its first
    // 256 samples fade from the GPU path's timing (two chunks later) to the CPU path's.
    const size_t change = 256 * (size_t) gpuBlocks + 256;
    double fadeError = 0.0;
    for (size_t i = 0; i < 256; ++i)
    {
        const size_t t = change + i;
        const double from = expected[t - 512], to = expected[t];
        fadeError = std::max (fadeError, std::abs (got[t] - (from + (to - from) * (double) (i + 1) / 256.0)));
    }
    EXPECT_LE (fadeError, 1e-4);
    // From there on, the CPU path's samples.
    EXPECT_LE (maxDifference (got, expected, 0, change + 256), 1e-4);
}

// The GPU configuration fails with an exception (an allocation while the instance is set up),
// at a preparation and at a model load: neither reaches the caller, and the engine carries on
// with its models on the CPU path: never dry.
TEST (EngineGpuPath, aFailedGpuConfigurationLeavesTheEngineOnTheCpuPathWithItsModels)
{
    const auto input = noise (256 * 40, 8);
    Rig cpuOnly (false, 256, false);
    const auto expected = cpuOnly.run (input, 256);

    Rig rig (false);
    referenceBackend->throwOnNextCreate.store (1);
    EXPECT_NO_THROW (rig.e.prepareEngine (rate, 256, 2));
    referenceBackend->throwOnNextCreate.store (1);
    bool loaded = false;
    EXPECT_NO_THROW (loaded = rig.e.loadModels ((int32_t) rate));
    EXPECT_TRUE (loaded);
    EXPECT_TRUE (rig.e.audioModelPresent.load());
    EXPECT_EQ (rig.e.gpuConfigureFailures.load(), 2u);
    EXPECT_EQ (referenceBackend->throwOnNextCreate.load(), 0);

    const auto got = rig.run (input, 256); // every block processed (checked in block())
    EXPECT_FALSE (rig.e.isGpuPathActive());
    EXPECT_EQ (rig.e.getCurrentLatency(), 256);
    EXPECT_EQ (rig.e.gpu, nullptr);
    EXPECT_LE (maxDifference (got, expected, 0, 0), 1e-6);
}
} // namespace

// A preparation starts the next stream afresh on either path, whatever the last stream left.
// Offline, after a stream on the GPU path: a stream whose first block is shorter than the
// prepared size still starts on the GPU path with the latency reported at the preparation (the
// missing samples go in front as silence and the output skips as many), and so does one with a
// full first block; with the GPU switched off before the preparation, the stream runs on the CPU
// from its first chunk. Every block is processed, the latency never moves, and the output is the
// CPU path's at that latency.
TEST (EngineGpuPath, aPreparationStartsTheNextStreamAfreshOnEitherPath)
{
    struct Case
    {
        const char* name;
        bool gpuOn;
        int32_t firstBlock;
        int32_t latency;
    };
    const Case cases[] = {
        { "a first block shorter than prepared", true, 256, 2 * 512 + 256 },
        { "a full first block", true, 512, 2 * 512 + 256 },
        { "the GPU switched off", false, 256, 256 },
    };
    const auto first = noise (512 * 20, 31);
    const auto second = noise (512 * 40, 32);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto blocksOf = [&] (Rig& rig) {
            std::vector<float> out;
            std::vector<int32_t> latencies;
            size_t at = 0;
            for (int b = 0; at + 512 <= second.size(); ++b)
            {
                const int32_t n = b == 0 ? c.firstBlock : 512;
                rig.block (second.data() + at, n, out);
                latencies.push_back (rig.e.getCurrentLatency());
                at += (size_t) n;
            }
            return std::make_pair (out, latencies);
        };

        Rig cpuOnly (true, 512, false);
        const auto expected = blocksOf (cpuOnly).first;

        Rig rig (true, 512);
        std::vector<float> ignored;
        for (size_t at = 0; at < first.size(); at += 512)
            rig.block (first.data() + at, 512, ignored);
        ASSERT_TRUE (rig.e.isGpuPathActive());
        rig.e.setGpuEnabled (c.gpuOn);
        rig.e.prepareEngine (rate, 512, 2);
        EXPECT_EQ (rig.e.getCurrentLatency(), c.latency) << "reported at the preparation";
        const auto [got, latencies] = blocksOf (rig);

        EXPECT_TRUE (std::all_of (latencies.begin(), latencies.end(), [&] (int32_t l) { return l == c.latency; }));
        EXPECT_EQ (rig.e.isGpuPathActive(), c.gpuOn);
        EXPECT_EQ (rig.e.catchUpFailures.load(), 0u);
        EXPECT_LE (maxDifference (got, expected, (size_t) (c.latency - 256), 4096), 1e-4);
    }
}

namespace
{
/** The GPU's state cannot be read for as long as it lives. */
struct StateReadsFail
{
    StateReadsFail() { referenceBackend->failStateReads = true; }
    ~StateReadsFail() { referenceBackend->failStateReads = false; }
};

/** One block in place, its output appended to `out` if given; true when the engine processed it. */
bool processBlock (Rig& rig, const float* in, int32_t n, std::vector<float>* out = nullptr)
{
    rig.pace (n);
    juce::AudioBuffer<float> buffer (1, n);
    buffer.copyFrom (0, 0, in, n);
    const bool processed = rig.e.processEngineBlock (buffer, rate);
    if (out != nullptr)
        out->insert (out->end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    rig.waitForWorker();
    return processed;
}

/** A real-time rig that ran on the GPU path and then left it (the user's switch) while the GPU's
    state could not be read: the CPU model has no state to start from, and the engine asks its
    thread to replay the history (the tick, which these rigs never run on their own). */
void leaveWithoutAState (Rig& rig, const std::vector<float>& input)
{
    for (int b = 0; b < 10; ++b)
        EXPECT_TRUE (processBlock (rig, input.data() + b * 256, 256));
    ASSERT_TRUE (rig.e.isGpuPathActive());
    rig.e.setGpuEnabled (false);
    processBlock (rig, input.data() + 10 * 256, 256); // its chunk passes unprocessed, output in the next block
    EXPECT_EQ (rig.e.catchUpFailures.load(), 1u);
    ASSERT_NE (rig.e.catchUpBundle.load(), nullptr) << "a replay is asked for";
}
} // namespace

// The GPU client whose history a replay was asked for is replaced (the host prepares again)
// before the tick ran the replay, and the host prepares once more: the client goes, and the
// replay with it, but nothing reaches it afterwards; the next tick runs no replay of it. Under
// AddressSanitizer a tick (or a preparation) that touched the freed client is reported.
TEST (EngineGpuPath, aClientReplacedWhileItsReplayWaitsIsFreedOnlyWhenNothingCanReachIt)
{
    const auto input = noise (256 * 30, 41);
    Rig rig (false);
    {
        const StateReadsFail failing;
        leaveWithoutAState (rig, input);
        if (HasFatalFailure())
            return;
        rig.e.prepareEngine (rate, 256, 2);
        processBlock (rig, input.data() + 11 * 256, 256); // installs the new client
        rig.e.prepareEngine (rate, 256, 2);
        rig.e.engineTick();
    }
    EXPECT_EQ (rig.e.backgroundCatchUps.load(), 0u) << "the replay went with its client";
    EXPECT_EQ (rig.e.catchUpBundle.load(), nullptr);
    // The engine carries on: the CPU path (the GPU is off) with its models.
    int unprocessed = 0;
    for (int b = 12; b < 30; ++b)
        unprocessed += processBlock (rig, input.data() + b * 256, 256) ? 0 : 1;
    EXPECT_LE (unprocessed, 1) << "at most the first block after the preparation";
    rig.e.engineTick();
}

// The host switches to offline rendering while a replay asked for in real time still waits for
// the tick, and the tick does not run (a busy machine): the rendering thread replays the history
// itself before its next chunk, so every offline block is processed.
TEST (EngineGpuPath, offlineAfterAFailedRealTimeLeaveProcessesEveryBlockWithTheTickHeldStill)
{
    const auto input = noise (256 * 52, 42);
    Rig rig (false);
    const StateReadsFail failing;
    leaveWithoutAState (rig, input);
    if (HasFatalFailure())
        return;
    rig.e.setOfflineMode (true);
    // The first offline block outputs the chunk that left in real time, which passed unprocessed
    // there; every chunk rendered offline is processed.
    EXPECT_FALSE (processBlock (rig, input.data() + 11 * 256, 256));
    int unprocessed = 0;
    for (int b = 12; b < 52; ++b)
        unprocessed += processBlock (rig, input.data() + b * 256, 256) ? 0 : 1;
    EXPECT_EQ (unprocessed, 0) << "of 40 offline blocks";
    EXPECT_EQ (rig.e.catchUpFailures.load(), 1u);
    EXPECT_GE (rig.e.backgroundCatchUps.load(), 1u);
}

namespace
{
/** The thread's result, once it is done; a thread that is not done within ten seconds ends the
    program with a message (it would otherwise hang the executable). */
template <typename Result>
Result finishWithin (std::future<Result>& done, const char* what)
{
    if (done.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        std::fprintf (stderr, "%s did not finish within 10 s\n", what);
        std::abort();
    }
    return done.get();
}
} // namespace

// The host renders offline while the replay asked for in real time is under way on the tick: the
// tick takes it just as the rendering thread comes to take it back, and is held before it runs
// it. The rendering thread waits until the tick's replay is done and goes on from its result: the
// block does not return while the replay is held, the network's memory is replayed once, and the
// render is the one whose thread took the replay back and ran it itself. (A block that went on
// without the tick's result would replay by itself and run its chunk, and the tick's replay,
// coming after, would put the model back to where the stream was a chunk before.)
TEST (EngineGpuPath, anOfflineBlockWaitsForTheReplayTheTickTookAndGoesOnFromItsResult)
{
    const auto input = noise (256 * 30, 43);
    const StateReadsFail failing;
    // Offline from block 11, which `first` renders; true when every later block was processed.
    auto render = [&] (Rig& rig, std::vector<float>& out, const std::function<void()>& first) {
        leaveWithoutAState (rig, input);
        if (::testing::Test::HasFatalFailure())
            return false;
        rig.e.setOfflineMode (true);
        first();
        int unprocessed = 0;
        for (int b = 12; b < 30; ++b)
            unprocessed += processBlock (rig, input.data() + b * 256, 256, &out) ? 0 : 1;
        return unprocessed == 0;
    };

    Rig reference (false);
    std::vector<float> expected;
    EXPECT_TRUE (render (reference, expected, [&] { processBlock (reference, input.data() + 11 * 256, 256, &expected); }));
    if (HasFatalFailure())
        return;

    Rig rig (false);
    std::vector<float> got;
    auto tickTakesTheReplay = [&] {
        test::Gate atTakeBack, tickTookIt, tickGoesOn;
        rig.e.offlineCatchUpSeam = [&] {
            atTakeBack.open();
            tickTookIt.waitFor (std::chrono::seconds (10));
        };
        rig.e.tickReplaySeam = [&] {
            tickTookIt.open();
            tickGoesOn.waitFor (std::chrono::seconds (10));
        };
        auto block = std::async (std::launch::async, [&] { return processBlock (rig, input.data() + 11 * 256, 256, &got); });
        EXPECT_TRUE (atTakeBack.waitFor (std::chrono::seconds (10))) << "the block came to take the replay back";
        auto tick = std::async (std::launch::async, [&] { rig.e.engineTick(); });
        EXPECT_TRUE (tickTookIt.waitFor (std::chrono::seconds (10))) << "the tick took the replay";
        const bool returnedMeanwhile = block.wait_for (std::chrono::milliseconds (200)) == std::future_status::ready;
        EXPECT_FALSE (returnedMeanwhile) << "the block returned before the tick had run the replay";
        tickGoesOn.open();
        finishWithin (tick, "the tick");
        finishWithin (block, "the offline block");
        rig.e.offlineCatchUpSeam = nullptr;
        rig.e.tickReplaySeam = nullptr;
        EXPECT_EQ (rig.e.backgroundCatchUps.load(), 1u) << "the network's memory replayed once";
    };
    EXPECT_TRUE (render (rig, got, tickTakesTheReplay));

    ASSERT_EQ (got.size(), expected.size());
    EXPECT_LE (maxDifference (got, expected, 0, 0), 1e-4) << "the render of a block that took the replay back";
}
