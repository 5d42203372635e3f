// The engine's GPU path with a network whose bottom layers remember 32 frames of 256 samples
// (C5 and OC with 33 taps), the reference computation as the GPU: the GPU path gives the CPU
// path's audio, and a chunk the GPU missed is computed on the CPU from the GPU's state moved
// into the CPU model's layout.
#include "EngineGpuTestSupport.h"

#include "gpu/model/CausalMemory.h"
#include "gpu/runtime/GpuEngineClient.h"

using namespace Pellucida;
using namespace Pellucida::enginegputest;

namespace
{
constexpr int32_t chunk = 256;

/** The largest difference over chunks [from, to) of `got` (delayed by `delay` samples against
    `expected`). */
double difference (const std::vector<float>& got, const std::vector<float>& expected, size_t delay, int from, int to)
{
    double worst = 0.0;
    for (size_t t = (size_t) from * chunk; t < (size_t) to * chunk && t + delay < got.size(); ++t)
        worst = std::max (worst, std::abs ((double) got[t + delay] - (double) expected[t]));
    return worst;
}
} // namespace

TEST (EngineLongMemory, aMissedChunkAndTheShadowAfterItComeFromTheGpuStateOnTheCpu)
{
    constexpr int chunks = 180, missed = 90;
    const auto input = noise ((size_t) (chunks * chunk), 3);

    // Offline engines with those models, mono blocks of one chunk.
    Rig cpuOnly (true, chunk, false, longMemoryFolder());
    const auto expected = cpuOnly.run (input, chunk);

    Rig rig (true, chunk, true, longMemoryFolder());
    std::vector<float> got;
    for (int b = 0; b < chunks; ++b)
    {
        if (b == missed)
            referenceBackend->failNextRuns = 1;
        rig.block (input.data() + b * chunk, chunk, got);
    }
    EXPECT_EQ (referenceBackend->failNextRuns.load(), 0);
    EXPECT_GE (rig.e.resyncCount.load(), 1u);
    EXPECT_EQ (rig.e.resyncFailures.load(), 0u);
    ASSERT_NE (rig.e.gpu, nullptr);
    const auto memory = gpu::causalMemoryFrames (*rig.e.gpu->client->modelDesc);
    ASSERT_GT (memory.longest, 64 * chunk);

    // The CPU model's warm-up state, which the GPU does not share, leaves the network's memory
    // after `memory.longest` samples; from there on the GPU's output is the CPU path's, two
    // chunks later. The missed chunk and the CPU shadow after it start from the GPU's state
    // after the chunk before, moved into the CPU model's state tensors, and the shadow lasts until
    // the GPU has forgotten the missing chunk: the whole memory, not a fixed number of chunks.
    const auto settled = (int) (memory.longest / chunk) + 2;
    ASSERT_LT (settled, missed);
    ASSERT_LT (missed + settled + 4, chunks - 2);
    EXPECT_LE (difference (got, expected, 2 * chunk, settled, missed), 1e-4);
    EXPECT_LE (difference (got, expected, 2 * chunk, missed, chunks - 2), 1e-4);
}

// Leaving the GPU path when the GPU's state cannot be read (a failed device), on a network that
// remembers as much as the shipped ones: the CPU model is rebuilt from a zero state by replaying
// the network's whole memory in one run, on the engine's thread in real time (the chunks pass
// unprocessed meanwhile) and at once offline. Once it processes again, the output is the CPU
// path's, as if the CPU had followed the audio all along.
//
// How long the replay takes on the engine's own thread is the machine's business (a busy one
// may hold the thread back for many chunks): there every chunk that passes unprocessed must find
// a replay asked for or under way, and the blocks go on (up to 20 s of them) until the CPU path
// has processed ten in a row.
TEST (EngineLongMemory, aReplayOfTheWholeMemoryBringsTheCpuModelUpToDate)
{
    constexpr int gpuChunks = 120, cpuChunks = 40;
    const int maxChunks = gpuChunks + (int) (20.0 * rate / chunk);
    const auto input = noise ((size_t) maxChunks * chunk, 12);
    struct Case
    {
        const char* name;
        bool offline;
        bool ownThread; // the tick on the engine's own thread, as in a processor (else between blocks)
    };
    for (const auto& c : { Case { "real time", false, false }, Case { "real time, the engine's thread", false, true },
                           Case { "offline", true, false } })
    {
        SCOPED_TRACE (c.name);
        const bool offline = c.offline;
        Rig rig (offline, chunk, true, longMemoryFolder());
        if (c.ownThread)
            rig.e.periodicRunner.start ([&rig] { rig.e.engineTick(); });
        std::vector<float> got;
        std::vector<bool> processed;
        std::vector<bool> replayAfter { false }; // after each block, a replay asked for or under way
        int withoutReplay = 0; // chunks that passed unprocessed while no replay was asked for
        auto processedAtTheEnd = [&processed] (int n) {
            return (int) processed.size() >= n && std::all_of (processed.end() - n, processed.end(), [] (bool p) { return p; });
        };
        for (int b = 0; b < maxChunks && (b < gpuChunks + cpuChunks || ! processedAtTheEnd (10)); ++b)
        {
            if (b == gpuChunks)
            {
                ASSERT_TRUE (rig.e.isGpuPathActive());
                referenceBackend->failStateReads = true;
                rig.e.setGpuEnabled (false);
            }
            rig.pace (chunk);
            juce::AudioBuffer<float> buffer (1, chunk);
            buffer.copyFrom (0, 0, input.data() + b * chunk, chunk);
            processed.push_back (rig.e.processEngineBlock (buffer, rate));
            got.insert (got.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + chunk);
            // A chunk that passes unprocessed comes out in the next block: the replay must have been
            // asked for, or have been under way, when the block before was processed.
            if (! processed.back() && ! replayAfter.back())
                ++withoutReplay;
            replayAfter.push_back (rig.e.gpu != nullptr && rig.e.gpu->catchUp.state.load() != GpuBundle::CatchUp::idle);
            rig.waitForWorker();
            if (! c.ownThread)
                rig.e.engineTick();
        }
        rig.e.periodicRunner.stop();
        referenceBackend->failStateReads = false;
        const int chunks = (int) processed.size();

        EXPECT_EQ (rig.e.catchUpFailures.load(), 1u);
        EXPECT_GE (rig.e.backgroundCatchUps.load(), 1u);
        EXPECT_EQ (withoutReplay, 0) << "a chunk passed unprocessed while no replay was asked for or under way";
        // Real time: the chunk that left and those while the replay ran pass unprocessed (each
        // comes out in the next block); offline nothing does.
        int lastUnprocessed = gpuChunks - 1;
        for (int b = gpuChunks; b < chunks; ++b)
            if (! processed[(size_t) b])
                lastUnprocessed = b;
        EXPECT_TRUE (std::all_of (processed.begin(), processed.begin() + gpuChunks, [] (bool p) { return p; }));
        if (offline)
            EXPECT_EQ (lastUnprocessed, gpuChunks - 1);
        else if (! c.ownThread)
            EXPECT_LE (lastUnprocessed, gpuChunks + 4) << "unprocessed only while the replay ran";
        else
            EXPECT_TRUE (processedAtTheEnd (10)) << "the CPU path did not take over within " << chunks - gpuChunks << " chunks";

        // The block that left still outputs the GPU path's timing; from the next processed one on,
        // the CPU path's samples.
        Rig cpuOnly (offline, chunk, false, longMemoryFolder());
        std::vector<float> expected;
        for (int b = 0; b < chunks; ++b)
            cpuOnly.block (input.data() + b * chunk, chunk, expected);
        EXPECT_LE (difference (got, expected, 0, std::max (lastUnprocessed, gpuChunks) + 1, chunks), 1e-4);
    }
}
