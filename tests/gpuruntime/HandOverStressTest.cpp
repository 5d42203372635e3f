// Several audio threads hand blocks to the worker at real-time pace while it runs passes: the
// worker runs every accepted block once and in order, except where the hand-over's rules drop or
// reset, and every delivered output is the reference computation of its own block over exactly
// the blocks the worker ran before it. Meant to run under ThreadSanitizer too (scripts/tsan).
//
// On a busy machine a result may come late, and what the hand-over then allows is checked, not
// ruled out: a late result is a miss (the CPU computes that block); a 16th block that finds 15
// waiting replaces them (they never run, and the first valid block marks the place); a retry
// after degradation starts from zero state. Anything else (a block run twice or out of order, a
// drop nobody marked, the output of another block) makes an output or the final state differ.
#include "RuntimeFixture.h"

#include <array>
#include <atomic>
#include <barrier>
#include <sstream>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
/** What one `process` call did, as the audio thread saw it around the call. */
struct Call
{
    size_t input = 0;            // index of the input handed over
    uint64_t acceptedBefore = 0; // blocks the instance had accepted before the call
    uint64_t acceptedAfter = 0;
    int32_t wordBefore = 0;      // the hand-over word before the call
    uint64_t resetBefore = 0;    // the instance's reset block before and after the call
    uint64_t resetAfter = 0;
    uint64_t validAfter = 0;     // first valid block after the call
    bool delivered = false;
    std::vector<float> output;   // when delivered
};

struct StreamResult
{
    int calls = 0;
    int delivered = 0;
    int wrong = 0;
    int drops = 0;   // replacements of 15 waiting blocks
    int resets = 0;  // retries after degradation
    std::vector<std::string> unexplained; // discontinuities the hand-over's rules do not explain
    bool finalStateMatches = false;

    std::string summary() const
    {
        std::ostringstream s;
        s << calls << " calls, " << delivered << " delivered, " << drops << " replacements, " << resets << " retries";
        for (const auto& u : unexplained)
            s << "; " << u;
        return s.str();
    }
};

/** Rebuilds the blocks the worker ran from the calls, runs them on the reference computation,
    and checks every delivered output against the output of its own block in that history.
    Returns the reference state after each accepted block (index = block number). */
std::vector<std::vector<float>> checkHistory (const std::vector<Call>& calls, const std::vector<std::vector<float>>& inputs,
                                              int32_t length, StreamResult& result)
{
    const uint64_t accepted = calls.empty() ? 0 : calls.back().acceptedAfter;
    std::vector<size_t> inputOf (accepted + 1, 0);
    std::vector<bool> dropped (accepted + 2, false), zeroBefore (accepted + 2, false);
    uint64_t valid = 0;
    for (const auto& call : calls)
    {
        if (call.acceptedAfter == call.acceptedBefore + 1)
            inputOf[call.acceptedAfter] = call.input;
        else if (call.acceptedAfter != call.acceptedBefore)
            result.unexplained.push_back ("a call accepted " + std::to_string (call.acceptedAfter - call.acceptedBefore) + " blocks");

        if (call.resetAfter != call.resetBefore)
        {
            // A retry after degradation: the next pass starts from zero state. The client paused
            // for its back-off, so the worker has long run everything handed over before.
            ++result.resets;
            if (call.wordBefore != 0)
                result.unexplained.push_back ("a retry found a block still waiting (word " + std::to_string (call.wordBefore) + ")");
            zeroBefore[std::min (call.resetAfter + 1, accepted + 1)] = true;
            if (call.validAfter != call.resetAfter + 1)
                result.unexplained.push_back ("a retry at block " + std::to_string (call.resetAfter + 1) + " left the first valid block at "
                                              + std::to_string (call.validAfter));
        }
        else if (call.validAfter != valid)
        {
            // Only a 16th block of the same length that finds 15 waiting replaces them.
            const int32_t w = call.wordBefore;
            const bool fifteenWaiting = (w & (GpuInstance::takenBit | GpuInstance::claimBit)) == 0 && ((w >> 16) & 0xf) == 15
                                        && ((w >> 2) & 0x3fff) == 15 * length;
            if (fifteenWaiting && call.validAfter == call.acceptedAfter && call.acceptedAfter > 15)
            {
                ++result.drops;
                for (uint64_t b = call.validAfter - 15; b < call.validAfter; ++b)
                    dropped[b] = true;
            }
            else
                result.unexplained.push_back ("first valid block " + std::to_string (valid) + " -> " + std::to_string (call.validAfter)
                                              + " at block " + std::to_string (call.acceptedAfter) + " (word before "
                                              + std::to_string (w) + ")");
        }
        valid = call.validAfter;
    }

    // The worker's history: every accepted block in order, less the dropped ones.
    ReferenceRun gpu (smallModel());
    std::vector<std::vector<float>> outputs (accepted + 1), states (accepted + 1);
    for (uint64_t b = 1; b <= accepted; ++b)
    {
        if (zeroBefore[b])
            std::fill (gpu.state.begin(), gpu.state.end(), 0.0f);
        if (dropped[b])
            continue;
        outputs[b] = gpu.run (inputs[inputOf[b]], length);
        states[b] = gpu.state;
    }

    for (const auto& call : calls)
    {
        if (! call.delivered)
            continue;
        ++result.delivered;
        // Pipeline depth 2: the output is that of the block accepted before the last one.
        const uint64_t want = call.acceptedBefore >= 1 ? call.acceptedBefore - 1 : 0;
        if (want == 0 || outputs[want].empty() || ! near (call.output, outputs[want]))
            ++result.wrong;
    }
    return states;
}

/** One audio thread: `blocks` blocks of `length` samples every block period, pipeline depth 2. */
StreamResult runStream (GpuRuntime& runtime, std::barrier<>& together, int32_t index, int32_t blocks, int32_t length,
                        double sampleRate)
{
    StreamResult result;
    GpuEngineClient client (runtime);
    client.setSampleRate (sampleRate);
    client.setPipelineDepth (2);
    if (! client.configure (1, smallModel().data(), smallModel().size(), 1, 4096))
    {
        together.arrive_and_drop();
        return result;
    }
    GpuInstance& instance = *client.instance;

    std::vector<std::vector<float>> inputs;
    for (int32_t b = 0; b < blocks; ++b)
        inputs.push_back (noise ((size_t) length, 1000u * (uint32_t) index + (uint32_t) b));
    std::vector<Call> calls ((size_t) blocks);
    for (auto& call : calls)
        call.output.resize ((size_t) length);

    // The streams hand over blocks only while every client is configured and none is checking
    // its results yet: configuring and reading states take locks the worker needs too, and a
    // thread of a busy machine that is descheduled while holding one would hold the worker up.
    together.arrive_and_wait();
    const auto period = std::chrono::nanoseconds ((int64_t) ((double) length * 1.0e9 / sampleRate));
    // The streams' blocks come at different points of the period, so that passes often run
    // while another stream hands over its next block.
    auto next = std::chrono::steady_clock::now() + period * index / 4;
    std::this_thread::sleep_until (next);
    // The first stream hands over 16 blocks at once in the middle, as an audio thread that a
    // busy machine held back catches up: the 16th finds 15 waiting unless the worker took them
    // meanwhile and replaces them, and its own output comes back two calls later, at pace again.
    const size_t burstStart = index == 0 ? calls.size() / 3 : calls.size();
    const size_t burstEnd = burstStart + 16;
    for (size_t b = 0; b < calls.size(); ++b)
    {
        Call& call = calls[b];
        call.input = b;
        call.acceptedBefore = instance.submittedBlocks;
        call.wordBefore = instance.stateWord.load();
        call.resetBefore = instance.resetBlock.load();
        const float* ins[1] = { inputs[b].data() };
        float* outs[1] = { call.output.data() };
        call.delivered = client.process (ins, outs, length);
        call.acceptedAfter = instance.submittedBlocks;
        call.resetAfter = instance.resetBlock.load();
        call.validAfter = instance.firstValidBlock.load();
        if (b >= burstStart && b + 1 < burstEnd)
            continue;
        next = b + 1 == burstEnd ? std::chrono::steady_clock::now() + period : next + period;
        std::this_thread::sleep_until (next);
    }
    result.calls = (int) calls.size();
    together.arrive_and_wait();

    const auto states = checkHistory (calls, inputs, length, result);

    // Once the last pass is done, the GPU state after the last accepted block is the reference
    // state after that history.
    const uint64_t last = instance.submittedBlocks;
    if (last >= 1 && ! states[last].empty() && waitForPass (instance, std::chrono::seconds (30)))
    {
        std::vector<float> state (client.getStateSize());
        for (int attempt = 0; attempt < 100 && ! result.finalStateMatches; ++attempt)
        {
            if (client.copyStateAfter (last, state.data(), 100, nullptr))
                result.finalStateMatches = near (state, states[last]);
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
    std::barrier together (threads);
    for (int t = 0; t < threads; ++t)
        audio.emplace_back ([&, t] { results[(size_t) t] = runStream (*rr.runtime, together, t, blocks, length, sampleRate); });
    for (auto& thread : audio)
        thread.join();

    for (int t = 0; t < threads; ++t)
    {
        const auto& r = results[(size_t) t];
        EXPECT_EQ (r.wrong, 0) << "thread " << t << ": " << r.summary();
        EXPECT_TRUE (r.unexplained.empty()) << "thread " << t << ": " << r.summary();
        EXPECT_GT (r.delivered, 0) << "thread " << t << ": " << r.summary();
        EXPECT_TRUE (r.finalStateMatches) << "thread " << t << ": " << r.summary();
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
TEST (Worker, oneBatchedPassGroupsByModelThenLength)
{
    ReferenceRuntime rr;
    // Two models (keys 1 and 2); on model 1 two clients with blocks of 32 and one with 64.
    std::vector<std::unique_ptr<GpuEngineClient>> clients;
    const struct { int32_t key; bool stereoModel; int32_t length; } setup[] = {
        { 2, true, 32 }, { 1, false, 64 }, { 1, false, 32 }, { 1, false, 32 },
    };
    for (const auto& c : setup)
    {
        clients.push_back (std::make_unique<GpuEngineClient> (*rr.runtime));
        const auto& model = smallModel (c.stereoModel);
        ASSERT_TRUE (clients.back()->configure (c.key, model.data(), model.size(), 1, 256));
    }
    // The stereo model, configured first, has the lower slot; the instances registered in
    // another order than the one the pass runs them in.
    const int32_t low = clients[0]->modelDesc->modelSlot;
    const int32_t high = clients[1]->modelDesc->modelSlot;
    ASSERT_LT (low, high);
    {
        // Nothing is taken while a pass would hold this mutex: all four blocks wait together.
        std::lock_guard<std::mutex> busy (rr.runtime->workMutex);
        for (size_t i = 0; i < clients.size(); ++i)
        {
            const int32_t length = setup[i].length;
            std::vector<float> in ((size_t) length * 2, 0.1f), out ((size_t) length * 2);
            const float* ins[2] = { in.data(), in.data() + length };
            float* outs[2] = { out.data(), out.data() + length };
            clients[i]->process (ins, outs, length);
        }
    }
    for (auto& client : clients)
        ASSERT_TRUE (waitForPass (*client->instance));
    EXPECT_EQ (rr.backend->runCount.load(), 3);
    const auto batch = rr.backend->lastBatch();
    ASSERT_EQ (batch.size(), 3u);
    const std::array<std::array<int32_t, 3>, 3> expected { { { low, 1, 32 }, { high, 2, 32 }, { high, 1, 64 } } };
    for (size_t g = 0; g < 3; ++g)
    {
        EXPECT_EQ (batch[g].slot, expected[g][0]) << g;
        EXPECT_EQ (batch[g].count, expected[g][1]) << g;
        EXPECT_EQ (batch[g].length, expected[g][2]) << g;
    }
}
} // namespace
