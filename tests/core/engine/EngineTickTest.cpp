// The engine's tick: which pair loads when, weights, the rate alert, failures of the models.
#include "TestEngine.h"
#include "tests/core/base/ThreadTestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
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

// A 48 kHz pair that cannot be loaded, however it is damaged: blocks stay unprocessed and nothing
// crashes, but the engine no longer looks as if it were loading: it says why, naming the file by
// the path the system resolves it to, and tells a host that runs it, once, no sooner than the
// engine is prepared. A rate of another family still loads its pair, which ends the failure.
TEST_F (EngineTickTest, APairThatCannotBeLoadedSaysWhyOnceAndTheAudioPassesUnprocessed)
{
    struct Case
    {
        const char* name;
        std::function<void (const std::filesystem::path&)> damage;
        std::string resources; // the folder the engine reads, below the model folder
        std::string why;       // what the reason says is wrong ('@' the model folder; the start only, for the runtime's words)
    };
    // To `size` bytes, or to half its size when `size` is 0.
    const auto cut = [] (const char* name, std::uintmax_t size) {
        return [=] (const std::filesystem::path& f) {
            std::filesystem::resize_file (f / name, size > 0 ? size : std::filesystem::file_size (f / name) / 2);
        };
    };
    const auto remove = [] (std::vector<const char*> names) {
        return [names] (const std::filesystem::path& f) {
            for (const auto* name : names)
                std::filesystem::remove (f / name);
        };
    };
    const Case cases[] = {
        { "effect network missing", remove ({ "style.rsc" }), "", "@/style.rsc is missing" },
        { "hypernetwork missing", remove ({ "common2.rsc" }), "", "@/common2.rsc is missing" },
        { "both missing", remove ({ "common2.rsc", "style.rsc" }), "", "@/common2.rsc is missing; @/style.rsc is missing" },
        { "the folder missing", [] (const std::filesystem::path&) {}, "/Resources", "@/Resources is missing (the folder of the model files)" },
        { "effect network cut short", cut ("style.rsc", 0), "", "@/style.rsc is damaged: ONNX Runtime cannot read its model (" },
        { "hypernetwork cut to 5 bytes", cut ("common2.rsc", 5), "", "@/common2.rsc holds 5 bytes, too few for a model file" },
        { "a folder in its place",
          [] (const std::filesystem::path& f) {
              std::filesystem::remove (f / "style.rsc");
              std::filesystem::create_directory (f / "style.rsc");
          },
          "", "@/style.rsc is a folder, not a file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ModelFolder damaged (passthroughPair());
        c.damage (damaged.path());
        const auto folder = std::filesystem::canonical (damaged.path()).string();
        auto why = c.why;
        for (auto at = why.find ('@'); at != std::string::npos; at = why.find ('@', at + folder.size()))
            why.replace (at, 1, folder);

        TestEngine t (damaged.path() + c.resources);
        std::vector<std::string> reports;
        t.engine.reportModelFailure = [&] (const std::string& reason) { reports.push_back (reason); };
        t.tick();
        EXPECT_TRUE (reports.empty()) << "told before a host prepared the engine";
        t.engine.prepareEngine (48000, 256, 2);
        for (int i = 0; i < 5; ++i)
        {
            EXPECT_FALSE (processSilence (t, 48000));
            t.tick();
        }
        EXPECT_FALSE (t.engine.audioModelPresent.load());
        EXPECT_FALSE (t.engine.isLoading());
        EXPECT_TRUE (t.engine.modelsUnavailable());
        EXPECT_EQ (t.alerts, 0);

        const auto failure = t.engine.modelFailure();
        const std::string start = "the models for 48 and 24 kHz cannot be loaded: ";
        const std::string end = "; audio at those rates passes through unprocessed";
        EXPECT_TRUE (failure.starts_with (start + why)) << failure;
        EXPECT_TRUE (failure.ends_with (end)) << failure;
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (reports[0], failure);

        if (! c.resources.empty())
            continue; // no pair of any family there
        t.engine.prepareEngine (96000, 256, 2);
        EXPECT_FALSE (processSilence (t, 96000));
        EXPECT_TRUE (t.engine.isLoading());
        t.tick();
        EXPECT_TRUE (processSilence (t, 96000));
        EXPECT_EQ (t.engine.modelFailure(), "");
        EXPECT_FALSE (t.engine.modelsUnavailable());
        EXPECT_EQ (reports.size(), 1u);
    }
}

// A pair that fails to load after another loaded leaves that one processing, at any rate; the
// reason says so, and the engine is not unavailable.
TEST_F (EngineTickTest, APairThatCannotBeLoadedAfterAnotherLeavesThatOneProcessing)
{
    const ModelFolder models (passthroughPair());
    ASSERT_TRUE (models.file ("table.rsc").deleteFile());
    TestEngine t (models.path());
    std::vector<std::string> reports;
    t.engine.reportModelFailure = [&] (const std::string& reason) { reports.push_back (reason); };
    t.tick();
    ASSERT_TRUE (t.engine.audioModelPresent.load());
    t.engine.prepareEngine (44100, 256, 2);
    EXPECT_FALSE (processSilence (t, 44100));
    t.tick();
    t.tick();
    EXPECT_TRUE (processSilence (t, 44100));
    EXPECT_FALSE (t.engine.modelsUnavailable());
    EXPECT_EQ (t.engine.modelFailure(), "the models for 44.1 and 22.05 kHz cannot be loaded: "
                                            + std::filesystem::canonical (models.path()).string()
                                            + "/table.rsc is missing; the models for 48 and 24 kHz process audio at those "
                                              "rates in their place");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0], t.engine.modelFailure());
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

// Offline, an unsupported rate asks for its alert within the first block, without waiting for the
// engine's own thread: a short render can end, and its host unload the plug-in, before that
// thread runs once (on a busy machine the alert was then never shown). Still once.
TEST_F (EngineTickTest, OfflineAnUnsupportedRateAsksForTheAlertWithinItsFirstBlock)
{
    const ModelFolder models (passthroughPair());
    TestEngine t (models.path());
    t.engine.setOfflineMode (true);
    t.engine.prepareEngine (32000, 512, 2);
    EXPECT_FALSE (processSilence (t, 32000, 2, 512));
    EXPECT_EQ (t.alerts, 1) << "no tick has run";
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE (processSilence (t, 32000, 2, 512));
        t.tick();
    }
    EXPECT_EQ (t.alerts, 1);
    t.engine.setOfflineMode (false);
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
