// Several audio threads hand blocks to the worker at real-time pace while it runs passes: no
// block is lost or duplicated, and every delivered output is the reference computation of its
// own block. Meant to run under ThreadSanitizer too (scripts/tsan).
#include "RuntimeFixture.h"

#include <atomic>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
struct StreamResult
{
    int delivered = 0;
    int wrong = 0;
    int discontinuities = 0;
    bool finalStateMatches = false;
};

/** One audio thread: `blocks` blocks of `length` samples every block period, pipeline depth 2. */
StreamResult runStream (GpuRuntime& runtime, int32_t index, int32_t blocks, int32_t length, double sampleRate)
{
    StreamResult result;
    GpuEngineClient client (runtime);
    client.setSampleRate (sampleRate);
    client.setPipelineDepth (2);
    if (! client.configure (1, smallModel().data(), smallModel().size(), 1, 4096))
        return result;

    // The expected output of every block, computed in order on the reference computation.
    ReferenceRun reference (smallModel());
    std::vector<std::vector<float>> inputs, expected;
    for (int32_t b = 0; b < blocks; ++b)
    {
        inputs.push_back (noise ((size_t) length, 1000u * (uint32_t) index + (uint32_t) b));
        expected.push_back (reference.run (inputs.back(), length));
    }

    std::vector<float> out ((size_t) length);
    float* outs[1] = { out.data() };
    const auto period = std::chrono::nanoseconds ((int64_t) ((double) length * 1.0e9 / sampleRate));
    auto next = std::chrono::steady_clock::now();
    for (int32_t b = 0; b < blocks; ++b)
    {
        const float* ins[1] = { inputs[(size_t) b].data() };
        if (client.process (ins, outs, length))
        {
            // Call b + 1 (1-based) delivers block b - 1 (1-based), i.e. inputs[b - 2].
            ++result.delivered;
            if (b < 2 || ! near (out, expected[(size_t) b - 2]))
                ++result.wrong;
        }
        next += period;
        std::this_thread::sleep_until (next);
    }
    result.discontinuities = client.getFirstValidBlock() > 1 ? 1 : 0;

    // Every block ran exactly once and in order: once the last pass is done, the GPU state
    // after the last block is the reference state after all of them.
    if (waitForPass (*client.instance))
    {
        std::vector<float> state (client.getStateSize());
        for (int attempt = 0; attempt < 100 && ! result.finalStateMatches; ++attempt)
        {
            if (client.copyStateAfter ((uint64_t) blocks, state.data(), 100, nullptr))
                result.finalStateMatches = near (state, reference.state);
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }
    return result;
}

TEST (HandOver, audioThreadsAtRealTimePaceAgainstTheWorker)
{
    ReferenceRuntime rr;
    // A little launch cost per pass, so that passes overlap with the next pushes.
    rr.backend->passDelayUs.store (300);
    constexpr int threads = 4;
    constexpr int32_t blocks = 100;
    constexpr int32_t length = 256;
    // Real time is 48 kHz unless this build computes too slowly for it (a sanitizer build):
    // then the blocks come at the pace of a lower rate that the worker can serve.
    ReferenceRun probe (smallModel());
    const auto input = noise ((size_t) length, 1);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
        probe.run (input, length);
    const double blockSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count() / 10.0;
    const double sampleRate = std::min (48000.0, (double) length / (4.0 * threads * blockSeconds + 0.0005));

    std::vector<StreamResult> results (threads);
    std::vector<std::thread> audio;
    for (int t = 0; t < threads; ++t)
        audio.emplace_back ([&, t] { results[(size_t) t] = runStream (*rr.runtime, t, blocks, length, sampleRate); });
    for (auto& thread : audio)
        thread.join();

    for (int t = 0; t < threads; ++t)
    {
        const auto& r = results[(size_t) t];
        EXPECT_EQ (r.wrong, 0) << "thread " << t;
        EXPECT_EQ (r.discontinuities, 0) << "thread " << t;
        EXPECT_GT (r.delivered, 0) << "thread " << t;
        EXPECT_TRUE (r.finalStateMatches) << "thread " << t;
    }
    EXPECT_GT (rr.runtime->passCount.load(), 0u);
}

TEST (HandOver, blocksGatheredWhileTheWorkerIsBusyComeBackFromOnePass)
{
    ReferenceRuntime rr;
    GpuEngineClient client (*rr.runtime);
    client.setPipelineDepth (2);
    ASSERT_TRUE (client.configure (1, smallModel().data(), smallModel().size(), 1, 512));
    ReferenceRun reference (smallModel());
    std::vector<std::vector<float>> expected;
    std::vector<float> out (32);
    float* outs[1] = { out.data() };
    auto push = [&] (uint32_t seed) {
        auto in = noise (32, seed);
        expected.push_back (reference.run (in, 32));
        const float* ins[1] = { in.data() };
        return client.process (ins, outs, 32);
    };
    {
        // The worker cannot take anything while a pass would hold this mutex.
        std::lock_guard<std::mutex> busy (rr.runtime->workMutex);
        for (uint32_t b = 0; b < 3; ++b)
            EXPECT_FALSE (push (500 + b));
        // Three blocks of 32 gathered in input buffer 1.
        EXPECT_EQ (client.instance->stateWord.load(), (96 << 2) | (3 << 16) | 2);
    }
    ASSERT_TRUE (waitForPass (*client.instance));
    EXPECT_EQ (rr.backend->runCount.load(), 1);
    ASSERT_TRUE (push (503)); // delivers block 2
    EXPECT_TRUE (near (out, expected[1]));
    ASSERT_TRUE (waitForPass (*client.instance));
    ASSERT_TRUE (push (504)); // block 3, the last of that pass's buffer
    EXPECT_TRUE (near (out, expected[2]));
    EXPECT_FALSE (client.instance->outputReady[0].load() && client.instance->outputBlockCount[0] == 3);
    EXPECT_EQ (client.getFirstValidBlock(), 0u);

    // A block of another length cannot join waiting blocks: it replaces them.
    {
        std::lock_guard<std::mutex> busy (rr.runtime->workMutex);
        push (505);
        push (506);
        std::vector<float> other (64);
        const float* ins[1] = { other.data() };
        float* wide[1] = { other.data() };
        client.process (ins, wide, 64);
        EXPECT_EQ (client.getFirstValidBlock(), 8u);
    }
}
} // namespace
