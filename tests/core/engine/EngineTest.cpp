// The engine's block processing at the native rates, with generated models.
#include "TestEngine.h"

#include <limits>
#include <mutex>

using namespace Pellucida;
using namespace Pellucida::enginetest;

namespace
{
// The silence gate opens in 1 ms after a reset, so the first 1 ms of a fresh stream's output
// rises from 0; comparisons start after it.
int gateRise (double internalRate)
{
    return (int) std::ceil (internalRate * 0.001) + 1;
}

std::vector<std::vector<float>> noiseChannels (int channels, size_t length, int64_t seed)
{
    std::vector<std::vector<float>> signal;
    for (int c = 0; c < channels; ++c)
        signal.push_back (noise (length, seed + c));
    return signal;
}

Run streamThrough (TestEngine& t, const std::vector<std::vector<float>>& input, double rate, std::vector<int> blocks)
{
    return stream (
        input, [&] (juce::AudioBuffer<float>& b) { return t.process (b, rate); },
        [&] (int i) { return blocks[(size_t) i % blocks.size()]; }, [] (int) {});
}
} // namespace

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override { loadRuntime(); }
};

// With the passthrough model the output is the input delayed by exactly 256 samples at every
// native rate, mono, stereo dual mono and with blocks that do not divide the chunk.
TEST_F (EngineTest, PassthroughIsTheInputDelayedByExactly256AtTheNativeRates)
{
    const ModelFolder models (passthroughPair());
    struct Case { double rate; int channels; std::vector<int> blocks; };
    const Case cases[] = {
        { 44100, 1, { 512 } }, { 48000, 2, { 256 } }, { 88200, 2, { 100, 37, 1000 } }, { 96000, 1, { 333, 1, 4096 } },
    };
    for (const auto& c : cases)
    {
        TestEngine t (models.path());
        ASSERT_TRUE (t.start (c.rate, 4096, c.channels));
        EXPECT_EQ (t.engine.getCurrentLatency(), 256);
        const auto run = streamThrough (t, noiseChannels (c.channels, 20000, 3), c.rate, c.blocks);
        EXPECT_TRUE (std::all_of (run.processed.begin(), run.processed.end(), [] (bool p) { return p; })) << c.rate;
        EXPECT_TRUE (isDelayed (run.output, run.input, 256, 256 + (size_t) gateRise (c.rate))) << c.rate << " Hz";
        EXPECT_EQ (t.engine.failedChunks.load() + t.engine.busyChunks.load(), 0u);
    }
}

// The chunk length follows the block length, and a block that is not a whole number of chunks
// runs an early 256-sample chunk, so that the output never runs ahead of the processed audio.
TEST_F (EngineTest, BlockSizesChooseTheirChunkAndKeepTheLatency)
{
    const ModelFolder models (passthroughPair());
    struct Case { int block; int chunk; };
    const Case cases[] = { { 100, 256 }, { 1000, 768 }, { 4096, 4096 }, { 8192, 4096 }, { 5000, 4096 } };
    for (const auto& c : cases)
    {
        TestEngine t (models.path());
        ASSERT_TRUE (t.start (48000, c.block, 1));
        int firstChunk = 0;
        const auto run = stream (
            noiseChannels (1, 40000, 5),
            [&] (juce::AudioBuffer<float>& b) {
                const bool processed = t.process (b, 48000);
                if (firstChunk == 0)
                    firstChunk = t.engine.chunkSize;
                return processed;
            },
            [&] (int) { return c.block; }, [] (int) {});
        EXPECT_EQ (firstChunk, c.chunk) << "blocks of " << c.block;
        EXPECT_TRUE (isDelayed (run.output, run.input, 256, 256 + (size_t) gateRise (48000))) << "blocks of " << c.block;
    }
}

// Without dual mono both output channels carry the one processed stream: (L + R) x ln 2.
TEST_F (EngineTest, StereoWithoutDualMonoGivesBothChannelsTheScaledSum)
{
    const ModelFolder models (passthroughPair());
    TestEngine t (models.path());
    t.engine.dualMono = false;
    ASSERT_TRUE (t.start (48000, 512, 2));
    ASSERT_EQ (t.engine.audioModel->getChannelCount(), 1);
    const auto input = noiseChannels (2, 8192, 11);
    const auto run = streamThrough (t, input, 48000, { 512 });

    std::vector<float> sum (input[0].size());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = (input[0][i] + input[1][i]) * 0.6931472f;
    EXPECT_TRUE (isDelayed (run.output, { sum, sum }, 256, 256 + (size_t) gateRise (48000)));
}

// Input below the silence threshold counts as digital silence. The output is muted 0.05 s of
// internal samples after the last non-silent chunk has been output, falls to 0 within 10 ms,
// and opens again within 1 ms of the next non-silent output.
TEST_F (EngineTest, SilenceGateClosesAfter50msAndReopensWithin1ms)
{
    const ModelFolder models (passthroughPair());
    const double rate = 48000;
    TestEngine t (models.path());
    ASSERT_TRUE (t.start (rate, 256, 1));

    const float quiet = 1.0e-10f; // passes the model unchanged, below the silence threshold
    const int loud = 4096, silent = 8192;
    std::vector<float> signal = noise (loud, 21);
    signal.resize (loud + silent, quiet);
    const auto again = noise (4096, 22);
    signal.insert (signal.end(), again.begin(), again.end());
    const auto run = streamThrough (t, { signal }, rate, { 256 });
    const auto& out = run.output[0];

    const int lastLoudOut = loud - 1 + 256;
    const int limit = (int) (rate * 0.05);
    EXPECT_EQ (out[(size_t) lastLoudOut + 1], quiet);
    EXPECT_EQ (out[(size_t) (lastLoudOut + limit - 1)], quiet) << "still open just before 0.05 s";
    EXPECT_LT (out[(size_t) (lastLoudOut + limit)], quiet) << "closing at 0.05 s";
    EXPECT_EQ (out[(size_t) (lastLoudOut + limit + (int) (rate * 0.01) + 1)], 0.0f) << "closed 10 ms later";

    const size_t firstLoudOut = (size_t) (loud + silent + 256);
    EXPECT_EQ (out[firstLoudOut - 1], 0.0f);
    EXPECT_NE (out[firstLoudOut + 1], signal[firstLoudOut + 1 - 256]) << "opening";
    EXPECT_TRUE (isDelayed (run.output, run.input, 256, firstLoudOut + (size_t) (rate * 0.001) + 1)) << "open within 1 ms";
}

// A block of no samples returns at once and leaves the stream as it was.
TEST_F (EngineTest, ABlockOfNoSamplesChangesNothing)
{
    const ModelFolder models (passthroughPair());
    TestEngine t (models.path());
    ASSERT_TRUE (t.start (48000, 512, 2));
    int index = 0;
    const auto run = stream (
        noiseChannels (2, 8000, 31),
        [&] (juce::AudioBuffer<float>& b) {
            const int fill = t.engine.fifoFill, block = t.engine.hostBlock;
            juce::AudioBuffer<float> empty (2, 0);
            EXPECT_FALSE (t.engine.processEngineBlock (empty, 48000));
            EXPECT_EQ (t.engine.fifoFill, fill);
            EXPECT_EQ (t.engine.hostBlock, block);
            return t.process (b, 48000);
        },
        [&] (int) { return (index++ % 2) == 0 ? 300 : 212; }, [] (int) {});
    EXPECT_TRUE (isDelayed (run.output, run.input, 256, 256 + (size_t) gateRise (48000)));
}

// A model run that fails on the audio thread leaves its chunk unprocessed (the gain model would
// halve it): the blocks that output that chunk say so, so that the processor outputs its dry
// signal for them; the failure is counted and its reason kept, and the next good run processes
// again.
TEST_F (EngineTest, AFailingModelRunLeavesItsChunkUnprocessedAndTheBlocksSaySo)
{
    const ModelFolder models (gainPair());
    TestEngine t (models.path());
    t.engine.reduction = 1.0f; // gain 0.5
    ASSERT_TRUE (t.start (48000, 256, 1));
    const float gain = modelgen::gainModelGain (0.0f, 1.0f);

    auto& weights = t.engine.hyperModel->getWeightTensors()[0];
    const auto input = noiseChannels (1, 256 * 40, 41);
    const auto run = stream (
        input, [&] (juce::AudioBuffer<float>& b) { return t.process (b, 48000); }, [] (int) { return 256; },
        [&] (int index) {
            if (index == 10)
                weights.push_back (0.0f); // the runtime now rejects every run
            if (index == 20)
                weights.pop_back();
        });

    // Chunks 10..19 ran no model; their samples come out 256 samples later, in blocks 11..20.
    for (size_t block = 0; block < run.processed.size(); ++block)
        EXPECT_EQ (run.processed[block], block < 11 || block > 20) << "block " << block;
    std::vector<float> expected (input[0].size());
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = i >= 256 * 10 && i < 256 * 20 ? input[0][i] : input[0][i] * gain;
    EXPECT_TRUE (isDelayed (run.output, { expected }, 256, 256 + (size_t) gateRise (48000)));
    EXPECT_EQ (t.engine.failedChunks.load(), 10u);
    EXPECT_NE (std::string (t.engine.lastRunError.data()), "");
}

// A chunk whose model run finds the tick holding the engine mutex is not waited for: it is left
// unprocessed, and the block still comes back at once, saying so.
TEST_F (EngineTest, ABusyModelIsNotWaitedFor)
{
    const ModelFolder models (gainPair());
    TestEngine t (models.path());
    ASSERT_TRUE (t.start (48000, 256, 1));
    const auto input = noiseChannels (1, 256 * 8, 43);
    std::unique_lock<std::mutex> held (t.engine.engineMutex);
    const auto run = streamThrough (t, input, 48000, { 256 });
    held.unlock();
    EXPECT_EQ (t.engine.busyChunks.load(), 8u);
    EXPECT_TRUE (run.processed[0]) << "the first block outputs the stream's start, not a chunk";
    EXPECT_TRUE (std::none_of (run.processed.begin() + 1, run.processed.end(), [] (bool p) { return p; }));
    EXPECT_TRUE (isDelayed (run.output, input, 256, 256 + (size_t) gateRise (48000)));
}

// Offline rendering hands every chunk to the background worker and waits for it; the samples
// are the same as in real-time operation (a model with recurrent state, so the order matters).
// Offline, a prepared stream starts from a freshly settled model state, which real time does not
// redo; once the network has forgotten how the stream started, not even the rounding differs.
TEST_F (EngineTest, OfflineThroughTheWorkerGivesTheRealTimeSamples)
{
    modelgen::ModelOptions options;
    options.ioChannels = 1;
    const ModelFolder models (modelgen::makeRandomPair (options, 77));
    const auto input = noiseChannels (2, 30000, 51);
    std::vector<std::vector<std::vector<float>>> outputs;
    for (const bool offline : { false, true })
    {
        TestEngine t (models.path());
        t.engine.setOfflineMode (offline);
        ASSERT_TRUE (t.start (44100, 1000, 2));
        EXPECT_EQ (t.engine.backgroundWorker.isRunning(), offline);
        outputs.push_back (streamThrough (t, input, 44100, { 1000, 100, 777 }).output);
        EXPECT_EQ (t.engine.failedChunks.load() + t.engine.busyChunks.load(), 0u);
    }
    EXPECT_LT (largestError (outputs[1], outputs[0], 0, 0, 30000), 1.0e-6f);
    EXPECT_TRUE (isDelayed (outputs[1], outputs[0], 0, 4096));
    EXPECT_GT (largestError (outputs[0], input, 256, 1000, 30000), 0.01f) << "the model changes the audio";
}

// A sample that is not a number (NaN, an infinity) enters the network as silence: through a model
// that carries state from chunk to chunk, one such sample gives exactly the output a 0 in its
// place gives, finite throughout, at a native rate and at a resampled one (where the sample is
// replaced before the interpolator could spread it), stereo with and without dual mono.
TEST_F (EngineTest, ANonFiniteInputSampleEntersTheNetworkAsSilence)
{
    modelgen::ModelOptions options;
    options.ioChannels = 1;
    const ModelFolder models (modelgen::makeRandomPair (options, 23));
    struct Case
    {
        double rate;
        float bad;
        bool dualMono;
    };
    const Case cases[] = { { 48000, std::numeric_limits<float>::quiet_NaN(), true },
                           { 48000, std::numeric_limits<float>::infinity(), false },
                           { 24000, std::numeric_limits<float>::quiet_NaN(), true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, bad sample " + juce::String (c.bad));
        const auto clean = noiseChannels (2, 20000, 5);
        std::vector<std::vector<std::vector<float>>> outputs;
        for (const float at7000 : { 0.0f, c.bad })
        {
            auto input = clean;
            input[0][7000] = at7000;
            TestEngine t (models.path());
            t.engine.dualMono = c.dualMono;
            ASSERT_TRUE (t.start (c.rate, 512, 2));
            outputs.push_back (streamThrough (t, input, c.rate, { 512 }).output);
        }
        for (const auto& channel : outputs[1])
            EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x) { return std::isfinite (x); }));
        EXPECT_TRUE (isDelayed (outputs[1], outputs[0], 0, 0)) << "as if the sample were 0";
    }
}

// Switching from real time to offline rendering without a preparation (the processor restarts the
// stream, as a stop and a start would) starts the render from the model state a preparation
// gives, not from the state real time left: the render is the same as one right after a
// preparation.
TEST_F (EngineTest, SwitchingToOfflineStartsTheRenderFromAFreshModelState)
{
    modelgen::ModelOptions options;
    options.ioChannels = 1;
    const ModelFolder models (modelgen::makeRandomPair (options, 37));
    const auto before = noiseChannels (1, 20000, 61);
    const auto render = noiseChannels (1, 20000, 62);

    TestEngine prepared (models.path());
    prepared.engine.setOfflineMode (true);
    ASSERT_TRUE (prepared.start (48000, 512, 1));
    const auto expected = streamThrough (prepared, render, 48000, { 512 }).output;

    TestEngine switched (models.path());
    ASSERT_TRUE (switched.start (48000, 512, 1));
    streamThrough (switched, before, 48000, { 512 }); // real time first
    switched.engine.setOfflineMode (true);
    switched.engine.restartStreaming();
    const auto got = streamThrough (switched, render, 48000, { 512 }).output;
    EXPECT_TRUE (isDelayed (got, expected, 0, 0));
}
