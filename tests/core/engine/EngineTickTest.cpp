// The engine's tick: which pair loads when, weights, the rate alert, failures of the models.
#include "TestEngine.h"
#include "tests/core/base/ThreadTestSupport.h"

#include <chrono>
#include <mutex>
#include <thread>

using namespace Pellucida;
using namespace Pellucida::enginetest;
using Pellucida::test::Gate;

namespace
{
bool processSilence (TestEngine& t, double rate, int channels = 1, int n = 256)
{
    juce::AudioBuffer<float> buffer (channels, n);
    buffer.clear();
    return t.process (buffer, rate);
}
} // namespace

class EngineTickTest : public ::testing::Test
{
protected:
    void SetUp() override { loadRuntime(); }
};

// The first tick loads the 48 kHz pair whatever the host rate; the first block at 44.1 kHz asks
// for its own pair, which the next tick loads. At 48 kHz the first pair is the right one.
TEST_F (EngineTickTest, StartUpLoadsThe48kPairFirstThenTheHostRatesPair)
{
    const ModelFolder models (passthroughPair());
    struct Case { double rate; bool secondLoad; };
    for (const auto& c : { Case { 44100, true }, Case { 48000, false } })
    {
        TestEngine t (models.path());
        t.tick();
        EXPECT_EQ (t.engine.gpuModelKey, 48000);
        ASSERT_TRUE (t.engine.audioModelPresent.load());
        t.engine.prepareEngine (c.rate, 256, 2);

        EXPECT_EQ (processSilence (t, c.rate), ! c.secondLoad) << c.rate;
        EXPECT_EQ (t.engine.reloadModelsPending.load(), c.secondLoad) << c.rate;
        t.tick();
        EXPECT_EQ (t.engine.gpuModelKey, (int) c.rate);
        EXPECT_TRUE (processSilence (t, c.rate)) << c.rate;
        EXPECT_EQ (t.engine.tickFailures.load(), 0u);
    }
}

// Without the 48 kHz effect network nothing loads: blocks stay unprocessed, nothing crashes, no
// message or alert. A rate of another family still loads its pair.
TEST_F (EngineTickTest, AMissingEffectNetworkLeavesTheEngineUnprocessedWithoutAMessage)
{
    const ModelFolder models (passthroughPair());
    ASSERT_TRUE (models.file ("style.rsc").deleteFile());
    TestEngine t (models.path());
    t.tick();
    t.engine.prepareEngine (48000, 256, 2);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FALSE (processSilence (t, 48000));
        t.tick();
    }
    EXPECT_FALSE (t.engine.audioModelPresent.load());
    EXPECT_TRUE (t.engine.isLoading());
    EXPECT_EQ (t.alerts, 0);
    EXPECT_EQ (t.engine.tickFailures.load(), 0u) << t.engine.lastTickError();

    t.engine.prepareEngine (96000, 256, 2);
    EXPECT_FALSE (processSilence (t, 96000));
    t.tick();
    EXPECT_TRUE (processSilence (t, 96000));
}

// A model the runtime rejects is recorded once; the tick does not try it again on every run,
// and the audio stays unprocessed.
TEST_F (EngineTickTest, AModelTheRuntimeRejectsIsRecordedAndNotRetried)
{
    auto broken = passthroughPair();
    broken.effectModel.assign (4000, 0x5a);
    const ModelFolder models (broken);
    TestEngine t (models.path());
    t.engine.prepareEngine (48000, 256, 2);
    for (int i = 0; i < 10; ++i)
    {
        t.tick();
        EXPECT_FALSE (processSilence (t, 48000));
    }
    EXPECT_EQ (t.engine.tickFailures.load(), 1u);
    EXPECT_NE (t.engine.lastTickError().find ("model loading"), std::string::npos) << t.engine.lastTickError();
    EXPECT_FALSE (t.engine.audioModelPresent.load());
}

// A new reduction is noticed by the next block and the weights are recomputed by the next tick;
// every chunk after it has the gain model's new gain, every chunk before the old one.
TEST_F (EngineTickTest, ANewReductionReachesTheModelWithinOneTick)
{
    const ModelFolder models (gainPair());
    TestEngine t (models.path());
    t.engine.reduction = 0.2f;
    ASSERT_TRUE (t.start (48000, 256, 1));
    const auto input = noise (256 * 30, 61);
    const auto run = stream (
        std::vector<std::vector<float>> { input }, [&] (juce::AudioBuffer<float>& b) { return t.process (b, 48000); },
        [] (int) { return 256; },
        [&] (int index) {
            if (index == 10)
                t.engine.reduction = 0.9f; // as the parameter listener writes it
            if (index == 11)
                t.tick();
        });

    EXPECT_FLOAT_EQ (t.engine.weightsConditioning[1].load(), 0.9f);
    std::vector<float> expected (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        expected[i] = input[i] * modelgen::gainModelGain (0.0f, i < 256 * 11 ? 0.2f : 0.9f);
    EXPECT_TRUE (isDelayed (run.output, { expected }, 256, 256 + 50));
}

// An unsupported rate processes nothing and asks for the alert once, however many blocks and
// ticks follow; a following 48 kHz preparation processes again, and a later 32 kHz alerts again.
TEST_F (EngineTickTest, AnUnsupportedRateAsksForTheAlertOnce)
{
    const ModelFolder models (passthroughPair());
    TestEngine t (models.path());
    t.tick();
    t.engine.prepareEngine (32000, 512, 2);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_FALSE (processSilence (t, 32000, 2, 512));
        t.tick();
    }
    EXPECT_EQ (t.alerts, 1);

    t.engine.prepareEngine (48000, 512, 2);
    bool processed = false;
    for (int i = 0; i < 3 && ! processed; ++i)
    {
        processed = processSilence (t, 48000, 2, 512);
        t.tick();
    }
    EXPECT_TRUE (processed);
    EXPECT_EQ (t.alerts, 1);

    // A later switch back to 32 kHz is a new unsupported period: the alert comes again, once.
    t.engine.prepareEngine (32000, 512, 2);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE (processSilence (t, 32000, 2, 512));
        t.tick();
    }
    EXPECT_EQ (t.alerts, 2);
}

// Offline, the weights follow the mode and reduction at the audio thread's chunks only: a tick
// that comes between two blocks (the engine's own thread, woken by the change) leaves them to the
// next chunk, which computes them itself, so a render does not depend on when the tick runs.
TEST_F (EngineTickTest, OfflineTheTickLeavesTheWeightsToTheNextChunk)
{
    const ModelFolder models (gainPair());
    TestEngine t (models.path());
    t.engine.reduction = 0.2f;
    t.engine.setOfflineMode (true);
    ASSERT_TRUE (t.start (48000, 256, 1));
    const auto input = noise (256 * 20, 63);
    const auto run = stream (
        std::vector<std::vector<float>> { input }, [&] (juce::AudioBuffer<float>& b) { return t.process (b, 48000); },
        [] (int) { return 256; },
        [&] (int index) {
            if (index != 10)
                return;
            t.engine.reduction = 0.9f;
            t.engine.weightsStale = true;
            t.tick();
            EXPECT_FLOAT_EQ (t.engine.weightsConditioning[1].load(), 0.2f) << "the tick installed weights offline";
        });

    EXPECT_FLOAT_EQ (t.engine.weightsConditioning[1].load(), 0.9f);
    std::vector<float> expected (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        expected[i] = input[i] * modelgen::gainModelGain (0.0f, i < 256 * 10 ? 0.2f : 0.9f);
    EXPECT_TRUE (isDelayed (run.output, { expected }, 256, 256 + 50));
}

// The tick switches the model's channel layout only while the audio thread stays away from the
// model: its acknowledgement lasts as long as it waits. An offline block that had the tick's
// steps run for it while it waited (here a reload of the pair, with no layout switch pending)
// leaves no acknowledgement behind, so a layout switch asked for while the audio thread is in
// its next block, inside a model run, waits until the block is over: no chunk runs one stream
// through a model switched to two channels under it.
TEST_F (EngineTickTest, ALayoutSwitchWaitsWhileTheAudioThreadIsInABlock)
{
    const ModelFolder models (gainPair());
    TestEngine t (models.path());
    t.engine.dualMono = false; // the stereo input summed into one stream
    t.engine.setOfflineMode (true);
    ASSERT_TRUE (t.start (48000, 256, 2));
    ASSERT_EQ (t.engine.audioModel->getChannelCount(), 1);

    t.engine.reloadModelsPending = true;
    ASSERT_FALSE (t.engine.channelSwitchPending.load());
    ASSERT_TRUE (processSilence (t, 48000, 2));
    ASSERT_FALSE (t.engine.reloadModelsPending.load()) << "the block did not have the reload done";
    EXPECT_FALSE (t.engine.channelSwitchAcknowledged.load()) << "an acknowledgement outlived the wait";
    ASSERT_TRUE (processSilence (t, 48000, 2)); // nothing is left for the next block to wait for

    // The next block's model run (on the background worker) waits for the engine mutex, held by
    // another thread; a tick that went for the switch would wait for it too, and get it at the
    // latest after 5 s.
    Gate locked, release;
    std::thread holder ([&] {
        const std::lock_guard<std::mutex> lock (t.engine.engineMutex);
        locked.open();
        release.waitFor (std::chrono::seconds (5));
    });
    locked.wait();
    bool processed = false;
    std::thread audio ([&] { processed = processSilence (t, 48000, 2); });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! t.engine.backgroundWorker.hasPendingJob() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    const bool inModelRun = t.engine.backgroundWorker.hasPendingJob();
    EXPECT_TRUE (inModelRun) << "the block's model run never came";
    EXPECT_TRUE (t.engine.audioInBlock.load());

    // Dual mono switched on from another thread while the audio thread is in that block.
    if (inModelRun)
    {
        t.engine.dualMono = true;
        t.engine.channelSwitchPending = true;
        t.tick();
        EXPECT_EQ (t.engine.audioModel->getChannelCount(), 1) << "switched under a running block";
    }
    release.open();
    holder.join();
    audio.join();
    EXPECT_TRUE (processed);
    EXPECT_FALSE (t.engine.audioInBlock.load());

    t.engine.dualMono = true;
    t.engine.channelSwitchPending = true;
    t.tick();
    EXPECT_EQ (t.engine.audioModel->getChannelCount(), 2);
}
