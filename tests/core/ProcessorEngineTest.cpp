// The processor around a loaded engine: latency towards the host, mix, the published gain
// reduction, and the host's odd calls (long blocks, rate changes, offline switches).
#include "EngineTestSupport.h"

#include <cstdio>
#include <limits>
#include <functional>

using namespace Pellucida;
using namespace Pellucida::enginetest;

namespace
{
// Streams `input` through the processor in blocks of `block` with a tick before every
// `ticksEvery`-th block (the engine's own thread ticks every 200 ms).
Run streamThrough (TestProcessor& t, const std::vector<std::vector<float>>& input, std::vector<int> blocks,
                   std::function<void (int)> between = {})
{
    return stream (
        input, [&] (juce::AudioBuffer<float>& b) { return t.process (b); },
        [&] (int i) { return blocks[(size_t) i % blocks.size()]; },
        [&] (int i) {
            t.tick();
            if (between)
                between (i);
        });
}

std::vector<std::vector<float>> noiseChannels (int channels, size_t length, int64_t seed)
{
    std::vector<std::vector<float>> signal;
    for (int c = 0; c < channels; ++c)
        signal.push_back (noise (length, seed + c));
    return signal;
}

std::vector<std::vector<float>> scaled (std::vector<std::vector<float>> x, float gain)
{
    for (auto& channel : x)
        for (auto& v : channel)
            v *= gain;
    return x;
}

// Warm-up, fade-in and the engine's start lie well inside the first 0.25 s.
size_t settled (double rate)
{
    return (size_t) (rate * 0.25);
}
} // namespace

class ProcessorEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { loadRuntime(); }
};

// The host is told the latency the audio has: through the passthrough model the output is the
// input delayed by exactly the reported figure, at mix 1 and at mix 0.5 (wet and dry aligned).
TEST_F (ProcessorEngineTest, TheReportedLatencyIsTheDelayOfTheAudioAtAnyMix)
{
    const ModelFolder models (passthroughPair());
    struct Case { double rate; int channels; float mix; int block; };
    const Case cases[] = { { 48000, 2, 1.0f, 512 }, { 44100, 1, 0.5f, 100 }, { 96000, 2, 0.5f, 1024 } };
    for (const auto& c : cases)
    {
        TestProcessor t (models.path(), c.channels);
        setPlain (t.processor, "mix", c.mix);
        t.prepare (c.rate, c.block, false);
        const auto run = streamThrough (t, noiseChannels (c.channels, (size_t) c.rate, 71), { c.block });
        EXPECT_EQ (t.processor.getLatencySamples(), 256);
        EXPECT_EQ (t.processor.engine.getCurrentLatency(), 256);
        EXPECT_TRUE (isDelayed (run.output, run.input, 256, settled (c.rate))) << c.rate << " Hz, mix " << c.mix;
        EXPECT_TRUE (run.processed.back());
    }
}

// The same at the doubled and halved rates, where the interpolators make the delay: the
// reported figure is where the signal is (see ResamplingTest for the tolerance), also with
// blocks longer than prepared.
TEST_F (ProcessorEngineTest, TheReportedLatencyMatchesTheAudioAtResampledRates)
{
    const ModelFolder models (passthroughPair());
    for (const double rate : { 24000.0, 176400.0 })
    {
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "mix", 0.5f);
        t.prepare (rate, 512, false);
        const auto input = sine ((size_t) rate, rate * 0.01, rate);
        const auto run = streamThrough (t, { input, input }, { 512, 2000, 77 });
        const int latency = t.processor.getLatencySamples();
        EXPECT_EQ (latency, t.processor.engine.getCurrentLatency());
        EXPECT_LT (largestError (run.output, run.input, latency, settled (rate), input.size()), 2.0e-4f) << rate;
    }
}

// The published gain reduction of a model that halves its input: the meter reads the reference
// scaled by 1.05 against the output, so 20 log10 (1 / 2.1) = -6.44 dB once settled.
TEST_F (ProcessorEngineTest, PublishesTheGainReductionOfAModelAtHalfLevel)
{
    const ModelFolder models (gainPair());
    TestProcessor t (models.path(), 2);
    setPlain (t.processor, "reduction", 100.0f);
    ASSERT_EQ (modelgen::gainModelGain (0.0f, 1.0f), 0.5f);
    t.prepare (48000, 512, false);
    const auto input = noiseChannels (2, 48000 * 2, 81);
    const auto run = streamThrough (t, input, { 512 });
    EXPECT_TRUE (isDelayed (run.output, scaled (input, 0.5f), 256, settled (48000)));
    EXPECT_NEAR (t.processor.gainReductionDb.load(), 20.0f * std::log10 (1.0f / 2.1f), 0.05f);
}

// Blocks longer than prepared and empty blocks leave the processed stream exact.
TEST_F (ProcessorEngineTest, LongAndEmptyBlocksKeepTheStreamExact)
{
    const ModelFolder models (gainPair());
    TestProcessor t (models.path(), 2);
    t.prepare (48000, 256, false);
    const float gain = modelgen::gainModelGain (0.0f, 0.5f);
    const auto input = noiseChannels (2, 48000, 91);
    const auto run = streamThrough (t, input, { 256, 1000, 0, 4096, 8192, 0, 17 });
    EXPECT_TRUE (isDelayed (run.output, scaled (input, gain), 256, settled (48000)));
}

// Dual mono switched with a stereo input: the processor crossfades to the delayed dry signal over
// 5 ms and outputs it, exactly, until the tick has switched the model's layout; then it
// processes again.
TEST_F (ProcessorEngineTest, ADualMonoSwitchPassesDryAlignedUntilTheTickSwitched)
{
    const ModelFolder models (gainPair());
    TestProcessor t (models.path(), 2);
    t.prepare (48000, 512, false);
    const auto input = noiseChannels (2, 48000, 101);
    int noTicksFrom = 40, noTicksTo = 50; // the tick is late for ten blocks
    const auto run = stream (
        input, [&] (juce::AudioBuffer<float>& b) { return t.process (b); }, [] (int) { return 512; },
        [&] (int i) {
            if (i == noTicksFrom)
                setPlain (t.processor, "enable_dual_mono", 0.0f);
            if (i < noTicksFrom || i >= noTicksTo)
                t.tick();
        });
    const size_t switchedAt = 512 * (size_t) noTicksFrom, tickedAt = 512 * (size_t) noTicksTo;
    const size_t fade = 240; // 5 ms
    EXPECT_TRUE (isDelayed (run.output, input, 256, switchedAt + fade, tickedAt)) << "dry while the switch is pending";
    // From the processed signal (half the level) to the dry one without a jump: the gain moves by
    // 0.5 / 240 per sample at most.
    EXPECT_LT (largestGainStep (run.output, input, 256, switchedAt - 512, tickedAt), 1.5f * 0.5f / (float) fade);
    EXPECT_EQ (t.processor.engine.audioModel->getChannelCount(), 1);

    const float gain = modelgen::gainModelGain (0.0f, 0.5f);
    std::vector<float> sum (input[0].size());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = (input[0][i] + input[1][i]) * 0.6931472f * gain;
    EXPECT_TRUE (isDelayed (run.output, { sum, sum }, 256, tickedAt + settled (48000), sum.size()));
}

// A missing effect network: the processor passes the delayed dry signal, shows nothing.
TEST_F (ProcessorEngineTest, AMissingEffectNetworkPassesDryAligned)
{
    const ModelFolder models (gainPair());
    ASSERT_TRUE (models.file ("style.rsc").deleteFile());
    TestProcessor t (models.path(), 2);
    t.prepare (48000, 512, false);
    const auto run = streamThrough (t, noiseChannels (2, 24000, 111), { 512 });
    EXPECT_TRUE (isDelayed (run.output, run.input, 256, 0));
    EXPECT_EQ (t.alerts, 0);
    EXPECT_EQ (t.processor.gainReductionDb.load(), 0.0f);
}

// A host that changes the rate without preparing again gets the delayed dry signal (the engine
// treats itself as unprepared) until it prepares; then the new rate is processed.
TEST_F (ProcessorEngineTest, ARateChangeWithoutPreparationPassesDryUntilPrepared)
{
    const ModelFolder models (gainPair());
    TestProcessor t (models.path(), 2);
    t.prepare (48000, 512, false);
    const float gain = modelgen::gainModelGain (0.0f, 0.5f);
    auto run = streamThrough (t, noiseChannels (2, 24000, 121), { 512 });
    ASSERT_TRUE (isDelayed (run.output, scaled (run.input, gain), 256, settled (48000) / 2));

    t.processor.setRateAndBufferSizeDetails (96000, 512);
    run = streamThrough (t, noiseChannels (2, 24000, 122), { 512 });
    EXPECT_TRUE (isDelayed (run.output, run.input, 256, 256)) << "delayed dry";

    t.prepare (96000, 512, false);
    run = streamThrough (t, noiseChannels (2, 48000, 123), { 512 });
    EXPECT_TRUE (isDelayed (run.output, scaled (run.input, gain), 256, settled (96000)));
}

// A switch between real-time and offline operation restarts the stream as a stop and a start
// do: the next blocks are the delayed dry signal while the engine warms up, then the model's
// output fades in again.
TEST_F (ProcessorEngineTest, AnOfflineSwitchRestartsTheStream)
{
    const ModelFolder models (gainPair());
    const float gain = modelgen::gainModelGain (0.0f, 0.5f);
    for (const bool startOffline : { false, true })
    {
        TestProcessor t (models.path(), 2);
        t.prepare (48000, 512, startOffline);
        const int switchBlock = 40;
        const auto input = noiseChannels (2, 48000, 131);
        const auto run = streamThrough (t, input, { 512 }, [&] (int i) {
            if (i == switchBlock)
                t.processor.setNonRealtime (! startOffline);
        });
        const size_t at = 512 * (size_t) switchBlock;
        EXPECT_TRUE (isDelayed (run.output, scaled (input, gain), 256, settled (48000) / 2, at)) << "before";
        EXPECT_TRUE (isDelayed (run.output, input, 256, at, at + 256)) << "dry right after the switch";
        EXPECT_TRUE (isDelayed (run.output, scaled (input, gain), 256, at + settled (48000))) << "processed again";
        EXPECT_EQ (t.processor.engine.backgroundWorker.isRunning(), true);
    }
}

// 32 kHz: no processing, one alert request however long it plays; 48 kHz processes again.
TEST_F (ProcessorEngineTest, AnUnsupportedRateIsDryWithOneAlert)
{
    const ModelFolder models (gainPair());
    TestProcessor t (models.path(), 2);
    t.prepare (32000, 512, false);
    auto run = streamThrough (t, noiseChannels (2, 32000, 141), { 512 });
    EXPECT_TRUE (isDelayed (run.output, run.input, t.processor.getLatencySamples(), 0));
    EXPECT_EQ (t.alerts, 1);

    t.prepare (48000, 512, false);
    run = streamThrough (t, noiseChannels (2, 48000, 142), { 512 });
    EXPECT_TRUE (isDelayed (run.output, scaled (run.input, modelgen::gainModelGain (0.0f, 0.5f)), 256, settled (48000)));
    EXPECT_EQ (t.alerts, 1);
}

// A rate that is no rate of audio at all is unsupported as 32 kHz is: dry, and one alert that
// names it. NaN is never equal to itself, which must not make every block look unprepared.
TEST_F (ProcessorEngineTest, ARateThatIsNoNumberOfAudioIsDryWithOneAlert)
{
    const ModelFolder models (gainPair());
    for (const double rate : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0, -48000.0 })
    {
        TestProcessor t (models.path(), 2);
        std::vector<double> alerted;
        t.processor.engine.showUnsupportedRateAlert = [&] (double r) { alerted.push_back (r); };
        t.prepare (rate, 512, false);
        auto run = streamThrough (t, noiseChannels (2, 24000, 143), { 512 });
        EXPECT_TRUE (isDelayed (run.output, run.input, t.processor.getLatencySamples(), 0)) << rate;
        ASSERT_EQ (alerted.size(), 1u) << rate;
        EXPECT_TRUE (alerted[0] == rate || (std::isnan (alerted[0]) && std::isnan (rate))) << alerted[0];
    }
}

// A chunk the model could not run: the blocks that carry it crossfade over 5 ms to the delayed dry
// signal at unity (untrimmed, without the output gain), as when no model is loaded, and report
// that they were not processed; afterwards the processed signal fades in again. No step in the
// gain on the way. The counters and the reason stay.
TEST_F (ProcessorEngineTest, AChunkTheModelCouldNotRunPassesTheDelayedDrySignal)
{
    const ModelFolder models (gainPair());
    TestProcessor t (models.path(), 2);
    setPlain (t.processor, "reduction", 100.0f);
    setPlain (t.processor, "outputgain", -4.0f); // +6 dB of gain after the model
    setPlain (t.processor, "input_trim", -6.0f);
    t.tick();
    t.prepare (48000, 256, false);
    auto& weights = t.processor.engine.hyperModel->getWeightTensors()[0];
    const auto input = noiseChannels (2, 48000 * 2, 151);
    const int failFrom = 100, failTo = 104; // chunks 100..103 cannot run
    const auto run = streamThrough (t, input, { 256 }, [&] (int i) {
        if (i == failFrom)
            weights.push_back (0.0f); // the runtime now rejects every run
        if (i == failTo)
            weights.pop_back();
    });

    // Their samples come out 256 samples later, in blocks 101..104.
    for (int block = 50; block < (int) run.processed.size(); ++block)
        EXPECT_EQ (run.processed[(size_t) block], block <= failFrom || block > failTo) << "block " << block;
    const size_t from = 256 * (size_t) (failFrom + 1), to = 256 * (size_t) (failTo + 1);
    const size_t fade = 240; // 5 ms
    EXPECT_TRUE (isDelayed (run.output, input, 256, from + fade, to)) << "the dry signal at unity";

    const float wet = std::pow (10.0f, -6.0f / 20.0f) * modelgen::gainModelGain (0.0f, 1.0f) * std::pow (10.0f, 6.0f / 20.0f);
    EXPECT_LT (largestGainStep (run.output, input, 256, settled (48000), input[0].size()), 1.5f * (1.0f - wet) / (float) fade)
        << "crossfaded both ways";
    EXPECT_LT (largestError (run.output, scaled (input, wet), 256, settled (48000), 256 * (size_t) failFrom), 1.0e-5f);
    EXPECT_LT (largestError (run.output, scaled (input, wet), 256, to + settled (48000), input[0].size()), 1.0e-5f)
        << "processed again";
    EXPECT_EQ (t.processor.engine.failedChunks.load(), 4u);
    EXPECT_NE (std::string (t.processor.engine.lastRunError.data()), "");
}

// The fade to the dry signal lasts 5 ms at every host block size, carried across as many blocks
// as it takes: at 16, 32, 64 and 256 samples a block the gain moves from the processed level (a
// model of gain 0.5) to the dry signal's unity by the same step per sample, (1 - 0.5) / 240, and
// the output is the dry signal exactly from the fade's 240th sample on. The engine stops
// delivering when dual mono is switched off and the tick then stays away for a while.
TEST_F (ProcessorEngineTest, TheFadeToDryLastsFiveMillisecondsAtAnyBlockSize)
{
    const ModelFolder models (gainPair());
    const float wet = modelgen::gainModelGain (0.0f, 1.0f);
    const int fade = 240; // 5 ms at 48 kHz
    const size_t switchedAt = 256 * 60, tickedAt = switchedAt + 4096;
    const auto input = noiseChannels (2, tickedAt + 4096, 171);

    float stepAt256 = 0.0f;
    for (const int block : { 256, 64, 32, 16 })
    {
        SCOPED_TRACE (std::to_string (block) + "-sample blocks");
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "reduction", 100.0f);
        t.tick();
        t.prepare (48000, block, false);
        const auto run = stream (
            input, [&] (juce::AudioBuffer<float>& b) { return t.process (b); }, [block] (int) { return block; },
            [&] (int i) {
                // The tick comes as often as at 256-sample blocks, but not between the switch and
                // tickedAt.
                const size_t at = (size_t) i * (size_t) block;
                if (at == switchedAt)
                    setPlain (t.processor, "enable_dual_mono", 0.0f);
                if (at % 256 == 0 && (at < switchedAt || at >= tickedAt))
                    t.tick();
            });
        ASSERT_TRUE (isDelayed (run.output, scaled (input, wet), 256, switchedAt - 2048, switchedAt)) << "processed";

        size_t firstDry = tickedAt;
        while (firstDry > switchedAt && isDelayed (run.output, input, 256, firstDry - 1, tickedAt))
            --firstDry;
        const float step = largestGainStep (run.output, input, 256, switchedAt - 2048, tickedAt);
        std::printf ("[ fade     ] %3d-sample blocks: %.2f ms to the dry signal, largest gain step %.6f a sample\n",
                     block, (double) (firstDry + 1 - switchedAt) * 1000.0 / 48000.0, (double) step);
        EXPECT_EQ (firstDry, switchedAt + (size_t) fade - 1) << "the fade's last sample (gain 0) is its 240th";
        EXPECT_NEAR (step, (1.0f - wet) / (float) fade, 2.0e-5f);
        if (block == 256)
            stepAt256 = step;
        else
            EXPECT_NEAR (step, stepAt256, 2.0e-5f) << "the same step as at 256-sample blocks";
    }
}

// Mix, input trim and output trim around a model of known gain g: the output is the input delayed
// by the latency, times outputTrim x (mix x inputTrim x g + (1 - mix) x inputTrim). The values are
// chosen so that swapped wet and dry weights, or a trim in the wrong place, give another level.
TEST_F (ProcessorEngineTest, MixAndTrimsSitWhereTheyBelongAroundTheModel)
{
    const ModelFolder models (gainPair());
    struct Case
    {
        float mix, inputTrimDb, outputTrimDb;
    };
    const Case cases[] = {
        { 1.0f, 0.0f, 0.0f },   { 0.0f, 0.0f, 0.0f },  { 0.25f, 0.0f, 0.0f }, { 1.0f, -6.0f, 0.0f },
        { 0.0f, -6.0f, 0.0f },  { 1.0f, 0.0f, 4.0f },  { 0.0f, 0.0f, 4.0f },  { 0.3f, -9.0f, 3.0f },
        { 0.75f, 5.0f, -12.0f },
    };
    const float g = modelgen::gainModelGain (0.0f, 0.8f);
    auto gainOf = [] (float db) { return std::pow (10.0f, db / 20.0f); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mix " + juce::String (c.mix) + ", input trim " + juce::String (c.inputTrimDb) + " dB, output trim "
                      + juce::String (c.outputTrimDb) + " dB");
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "reduction", 80.0f);
        setPlain (t.processor, "mix", c.mix);
        setPlain (t.processor, "input_trim", c.inputTrimDb);
        setPlain (t.processor, "output_trim", c.outputTrimDb);
        t.tick();
        t.prepare (48000, 512, false);
        const auto input = noiseChannels (2, 24000, 161);
        const auto run = streamThrough (t, input, { 512 });
        const float inputTrim = gainOf (c.inputTrimDb);
        const float expected = gainOf (c.outputTrimDb) * (c.mix * inputTrim * g + (1.0f - c.mix) * inputTrim);
        EXPECT_TRUE (run.processed.back());
        EXPECT_LT (largestError (run.output, scaled (input, expected), 256, settled (48000), input[0].size()), 2.0e-6f);
    }
}

// One sample that is not a number in the input: neither the network nor the dry signal sees it
// (it enters as 0), so the output is finite throughout, at full mix and at half mix, where the dry
// signal would have brought it.
TEST_F (ProcessorEngineTest, ANonFiniteInputSampleNeverReachesTheOutput)
{
    modelgen::ModelOptions options;
    options.ioChannels = 1;
    const ModelFolder models (modelgen::makeRandomPair (options, 29));
    for (const float mix : { 1.0f, 0.5f })
    {
        SCOPED_TRACE ("mix " + std::to_string (mix));
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "mix", mix);
        t.prepare (48000, 512, false);
        auto input = noiseChannels (2, 48000, 161);
        const size_t at = 30000;
        input[0][at] = std::numeric_limits<float>::quiet_NaN();
        const auto run = streamThrough (t, input, { 512 });
        std::vector<size_t> nonFinite;
        for (const auto& channel : run.output)
            for (size_t i = 0; i < channel.size(); ++i)
                if (! std::isfinite (channel[i]))
                    nonFinite.push_back (i);
        EXPECT_TRUE (nonFinite.empty()) << nonFinite.size() << " samples, the first at " << nonFinite[0];
        EXPECT_TRUE (std::all_of (run.processed.begin() + 50, run.processed.end(), [] (bool p) { return p; }));
    }
}
