// Offline rendering through the processor: processed from the first block after preparation
// (the audio thread has the pending work done), automation applied at the next chunk, renders
// that repeat exactly, and agreement with real-time processing.
#include "EngineTestSupport.h"

#include <functional>

using namespace Pellucida;
using namespace Pellucida::enginetest;

namespace
{
std::vector<std::vector<float>> noiseChannels (int channels, size_t length, int64_t seed)
{
    std::vector<std::vector<float>> signal;
    for (int c = 0; c < channels; ++c)
        signal.push_back (noise (length, seed + c));
    return signal;
}

// Streams `input` through the processor in blocks of `block`; `between (index)` runs before each
// block. No tick is driven here: offline, the audio thread must not need one.
Run render (TestProcessor& t, const std::vector<std::vector<float>>& input, int block,
            std::function<void (int)> between = {})
{
    return stream (
        input, [&] (juce::AudioBuffer<float>& b) { return t.process (b); }, [&] (int) { return block; },
        [&] (int i) {
            if (between)
                between (i);
        });
}

bool allProcessed (const Run& run)
{
    return std::all_of (run.processed.begin(), run.processed.end(), [] (bool p) { return p; });
}

// The processor's engine thread runs as in a host: started again after the test pointed the
// processor at its models, so that its first tick (the 48 kHz load) races with the render.
void startEngineThread (TestProcessor& t)
{
    auto& engine = t.processor.engine;
    engine.reloadModelsPending = true;
    engine.periodicRunner.start ([&engine] { engine.engineTick(); });
}
} // namespace

class OfflineRenderTest : public ::testing::Test
{
protected:
    void SetUp() override { loadRuntime(); }
};

// Right after preparation, with the engine's own thread only just starting to load: every
// block of an offline render is processed, from the first sample, at all eight rates, mono and
// stereo, dual mono on and off. The gain model makes the processed signal easy to tell from the
// dry one (reduction 50: three quarters of the level).
TEST_F (OfflineRenderTest, ProcessedFromTheFirstSampleRightAfterPreparation)
{
    const ModelFolder models (gainPair());
    const float gain = modelgen::gainModelGain (0.0f, 0.5f);
    struct Layout
    {
        int channels;
        bool dualMono;
    };
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 22050.0, 24000.0, 176400.0, 192000.0 })
        for (const auto layout : { Layout { 1, true }, Layout { 2, true }, Layout { 2, false } })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (layout.channels) + " channels, dual mono "
                          + (layout.dualMono ? "on" : "off"));
            TestProcessor t (models.path(), layout.channels);
            setPlain (t.processor, "enable_dual_mono", layout.dualMono ? 1.0f : 0.0f);
            startEngineThread (t);
            t.prepare (rate, 512, true);

            const size_t length = (size_t) (rate / 4);
            const bool native = rate >= 44100.0 && rate <= 96000.0;
            // Noise at the native rates (compared exactly); a low sine where the interpolators
            // shape the signal.
            std::vector<std::vector<float>> input;
            for (int c = 0; c < layout.channels; ++c)
                input.push_back (native ? noise (length, 7 + c) : sine (length, 200.0 + 50.0 * c, rate));
            const auto run = render (t, input, 512);
            t.processor.engine.periodicRunner.stop();

            EXPECT_TRUE (allProcessed (run));
            EXPECT_EQ (t.processor.engine.failedChunks.load() + t.processor.engine.busyChunks.load(), 0u);
            auto expected = input;
            if (layout.channels == 2 && ! layout.dualMono)
                for (size_t i = 0; i < length; ++i)
                    expected[0][i] = expected[1][i] = (input[0][i] + input[1][i]) * 0.6931472f;
            for (auto& channel : expected)
                for (auto& v : channel)
                    v *= gain;
            const int latency = t.processor.getLatencySamples();
            // The engine's own latency is processed silence; its silence gate opens over the
            // first millisecond of sound.
            const size_t open = (size_t) latency + (size_t) std::ceil (rate * (native ? 0.001 : 0.002)) + 1;
            const std::vector<std::vector<float>> silence ((size_t) layout.channels, std::vector<float> (length, 0.0f));
            EXPECT_EQ (largestError (run.output, silence, 0, 0, (size_t) latency - 8), 0.0f) << "the latency's silence";
            if (native)
                EXPECT_TRUE (isDelayed (run.output, expected, latency, open));
            else
                EXPECT_LT (largestError (run.output, expected, latency, open + 64, length), 2.0e-4f);
        }
}

// Offline, a new Reduction takes effect at the next chunk: the weights are recomputed before it
// runs, with no tick at all. Every chunk before the change has the old gain, every chunk from it
// the new one, whatever block the host changes it before.
TEST_F (OfflineRenderTest, AutomationTakesEffectAtTheNextChunk)
{
    const ModelFolder models (gainPair());
    for (const int block : { 512, 256, 1024 })
    {
        SCOPED_TRACE ("blocks of " + juce::String (block));
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "reduction", 0.0f);
        t.tick();
        t.prepare (48000, block, true);
        const int changeBlock = 48000 / block; // about one second in
        const auto input = noiseChannels (2, 96000, 21);
        const auto run = render (t, input, block, [&] (int i) {
            if (i == changeBlock)
                setPlain (t.processor, "reduction", 100.0f);
        });
        EXPECT_TRUE (allProcessed (run));
        const size_t change = (size_t) (changeBlock * block);
        auto expected = input;
        for (auto& channel : expected)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] *= modelgen::gainModelGain (0.0f, i < change ? 0.0f : 1.0f);
        EXPECT_TRUE (isDelayed (run.output, expected, 256, 256 + 49));
    }
}

// The same input and automation rendered twice, each time after a preparation, with a model whose
// weights follow mode and reduction and whose recurrent state carries from chunk to chunk: the
// two renders are the same, sample for sample.
TEST_F (OfflineRenderTest, TwoRendersOfTheSameSessionAreIdentical)
{
    modelgen::ModelOptions options;
    options.ioChannels = 1;
    const ModelFolder models (modelgen::makeRandomPair (options, 91));
    TestProcessor t (models.path(), 2);
    startEngineThread (t);
    const auto input = noiseChannels (2, 48000 * 2, 31);
    std::vector<enginetest::Run> runs;
    for (int pass = 0; pass < 2; ++pass)
    {
        setPlain (t.processor, "reduction", 20.0f);
        setPlain (t.processor, "mode", 0.0f);
        t.prepare (44100, 512, true);
        runs.push_back (render (t, input, 512, [&] (int i) {
            if (i == 40)
                setPlain (t.processor, "reduction", 80.0f);
            if (i == 120)
                setPlain (t.processor, "mode", 1.0f);
        }));
        EXPECT_TRUE (allProcessed (runs.back()));
    }
    t.processor.engine.periodicRunner.stop();
    EXPECT_TRUE (isDelayed (runs[1].output, runs[0].output, 0, 0));
    EXPECT_GT (largestError (runs[0].output, input, 256, 4096, input[0].size()), 0.01f) << "the model changes the audio";
}

// Without automation, real-time and offline processing of the same input agree once real time
// has faded in and the network has forgotten how its stream started (well within the first
// second): the same chunks through the same model. (Blocks of a whole number of chunks: the
// chunks then line up with the blocks, whichever block real time starts processing at.)
TEST_F (OfflineRenderTest, OfflineAndRealTimeAgreeAfterTheFirstSecond)
{
    modelgen::ModelOptions options;
    options.ioChannels = 1;
    const ModelFolder models (modelgen::makeRandomPair (options, 93));
    const auto input = noiseChannels (2, 48000 * 3, 41);
    std::vector<enginetest::Run> runs;
    for (const bool offline : { false, true })
    {
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "reduction", 70.0f);
        t.tick();
        t.prepare (48000, 512, offline);
        runs.push_back (stream (
            input, [&] (juce::AudioBuffer<float>& b) { return t.process (b); }, [] (int) { return 512; },
            [&] (int) {
                if (! offline)
                    t.tick();
            }));
    }
    EXPECT_LE (largestError (runs[0].output, runs[1].output, 0, 48000, input[0].size()), 1.0e-6f);

}

// Auto gain on, in each of its modes: a preparation starts every render from the same make-up
// (Static at its value, Snap at its held value, Track from a zero offset, as a fresh instance),
// so that two renders of the same input are the same, sample for sample. Snap holds the value it
// captured in the first render (the input's level changes halfway, so Track moves and Snap has
// something to capture); the renders after it are the same.
TEST_F (OfflineRenderTest, RendersWithAutoGainRepeatExactlyInEveryMode)
{
    const ModelFolder models (gainPair());
    auto input = noiseChannels (2, 48000 * 3, 33);
    for (auto& channel : input)
        for (size_t i = channel.size() / 2; i < channel.size(); ++i)
            channel[i] *= 0.25f;
    struct Mode
    {
        const char* name;
        float value;
        int renders;
    };
    for (const auto& mode : { Mode { "Track", 0.0f, 2 }, Mode { "Static", 1.0f, 2 }, Mode { "Snap", 2.0f, 3 } })
    {
        SCOPED_TRACE (mode.name);
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "reduction", 80.0f);
        setPlain (t.processor, "autogain_mode", mode.value);
        setPlain (t.processor, "autogain", 1.0f);
        startEngineThread (t);
        std::vector<enginetest::Run> runs;
        for (int pass = 0; pass < mode.renders; ++pass)
        {
            t.prepare (48000, 512, true);
            runs.push_back (render (t, input, 512));
            EXPECT_TRUE (allProcessed (runs.back()));
        }
        t.processor.engine.periodicRunner.stop();
        if (mode.value == 2.0f)
            EXPECT_TRUE (t.processor.engine.publishedSnapHeld.load()) << "the first render captured";
        EXPECT_TRUE (isDelayed (runs[(size_t) mode.renders - 1].output, runs[(size_t) mode.renders - 2].output, 0, 0));
        EXPECT_GT (std::abs (t.processor.engine.autoGainDb.load()), 1.0f) << "the make-up applies";
    }
}
