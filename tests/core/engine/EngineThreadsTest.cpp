// The engine's threads together: its periodic tick on a thread of its own (woken by parameter
// changes) against the audio thread, in real time and in offline rendering, where the audio
// thread has pending work done on the background worker and waits for it.
#include "TestEngine.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace Pellucida;
using namespace Pellucida::enginetest;

namespace
{
// What the processor's parameter listener does for a new reduction (from any thread).
void setReduction (PellucidaCompressor& engine, float value)
{
    engine.reduction = value;
    engine.weightsStale = true;
    engine.periodicRunner.wake();
}

// An engine whose tick runs on its own thread from the start, as in a processor: its first tick
// (the 48 kHz load) races with whatever the test does next.
struct ThreadedEngine : TestEngine
{
    explicit ThreadedEngine (const std::string& folder) : TestEngine (folder)
    {
        engine.periodicRunner.start ([this] { engine.engineTick(); });
    }
    ~ThreadedEngine() { engine.periodicRunner.stop(); }
};
} // namespace

class EngineThreadsTest : public ::testing::Test
{
protected:
    void SetUp() override { loadRuntime(); }
};

// Offline, right after construction and preparation at a rate whose pair the first tick does not
// load, with the tick running on its own thread and woken by every change: every block is
// processed, and each chunk has the gain of the reduction set before its block, exactly.
TEST_F (EngineThreadsTest, AnOfflineRenderWaitsForTheTicksWorkAndFollowsEveryChange)
{
    const ModelFolder models (gainPair());
    ThreadedEngine t (models.path());
    t.engine.setOfflineMode (true);
    t.engine.prepareEngine (44100, 512, 2);

    const auto input = std::vector<std::vector<float>> { noise (512 * 120, 3), noise (512 * 120, 4) };
    std::vector<float> reductions;
    const auto run = stream (
        input, [&] (juce::AudioBuffer<float>& b) { return t.process (b, 44100); }, [] (int) { return 512; },
        [&] (int index) {
            const float r = (float) (index % 7) / 6.0f;
            reductions.push_back (r);
            setReduction (t.engine, r);
        });

    EXPECT_TRUE (std::all_of (run.processed.begin(), run.processed.end(), [] (bool p) { return p; }));
    std::vector<std::vector<float>> expected = input;
    for (auto& channel : expected)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] *= modelgen::gainModelGain (0.0f, reductions[i / 512]);
    EXPECT_TRUE (isDelayed (run.output, expected, 256, 256 + 45));
    EXPECT_EQ (t.engine.tickFailures.load(), 0u) << t.engine.lastTickError();
}

// Real time: the audio thread streams at the pace of the sample rate while another thread moves
// the reduction every millisecond and wakes the tick, which computes the new weights without the
// engine mutex; the audio thread copies each new set in between two chunks. Every chunk comes
// out whole with the gain of one of the reductions used, and no chunk ever finds the mutex held:
// every block is processed. PELLUCIDA_PACED_BLOCKS sets how many blocks run (400, about two
// seconds; the figure of 10 000 blocks was measured with it).
TEST_F (EngineThreadsTest, TheTicksWeightUpdatesNeverMixIntoARealTimeChunkNorKeepItWaiting)
{
    const ModelFolder models (gainPair());
    ThreadedEngine t (models.path());
    const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (! t.engine.audioModelPresent.load() && std::chrono::steady_clock::now() < loaded)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (t.engine.audioModelPresent.load());
    t.engine.prepareEngine (48000, 256, 2);

    const std::vector<float> values { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    const float initial = t.engine.reduction.load(); // the weights the load made
    std::atomic<bool> done { false };
    std::thread knob ([&] {
        for (size_t i = 0; ! done.load(); ++i)
        {
            setReduction (t.engine, values[i % values.size()]);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    const char* count = std::getenv ("PELLUCIDA_PACED_BLOCKS");
    const size_t blocks = count != nullptr ? (size_t) std::max (std::atoi (count), 10) : 400;
    const auto input = std::vector<std::vector<float>> { noise (256 * blocks, 5) };
    int unprocessed = 0;
    auto next = std::chrono::steady_clock::now();
    const auto run = stream (
        input,
        [&] (juce::AudioBuffer<float>& b) {
            std::this_thread::sleep_until (next);
            next += std::chrono::microseconds (5333);
            const bool processed = t.process (b, 48000);
            unprocessed += processed ? 0 : 1;
            return processed;
        },
        [] (int) { return 256; }, [] (int) {});
    done = true;
    knob.join();

    // Block k outputs chunk k - 1 (256 samples of latency); skip the first blocks of the stream.
    int mixed = 0, checked = 0;
    for (size_t block = 4; block < run.processed.size(); ++block)
    {
        if (! run.processed[block])
            continue;
        ++checked;
        const size_t at = block * 256;
        const float ratio = run.output[0][at] / input[0][at - 256];
        bool known = std::abs (ratio - modelgen::gainModelGain (0.0f, initial)) < 1.0e-5f;
        for (const float r : values)
            known = known || std::abs (ratio - modelgen::gainModelGain (0.0f, r)) < 1.0e-5f;
        bool whole = true;
        for (size_t i = at; i < at + 256; ++i)
            whole = whole && std::abs (run.output[0][i] - input[0][i - 256] * ratio) <= 1.0e-5f;
        mixed += known && whole ? 0 : 1;
    }
    std::printf ("[ paced    ] %zu blocks under continuous automation: %u busy chunks, %d unprocessed blocks\n", blocks,
                 t.engine.busyChunks.load(), unprocessed);
    EXPECT_EQ (mixed, 0);
    EXPECT_EQ (checked, (int) blocks - 4);
    EXPECT_EQ (t.engine.busyChunks.load(), 0u);
    EXPECT_EQ (unprocessed, 0);
    EXPECT_EQ (t.engine.tickFailures.load(), 0u) << t.engine.lastTickError();
}
