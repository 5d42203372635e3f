// The processor's edges: a host sample that is no real signal is silence to everything after it,
// and the host receives finite samples only.
#include "EngineTestSupport.h"

#include "core/processor/HostSamples.h"

#include <limits>

using namespace Pellucida;
using namespace Pellucida::enginetest;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float largest = std::numeric_limits<float>::max();

// What a broken plug-in upstream, 64-bit samples read as 32-bit ones or random bits give.
const float garbage[] = { notANumber, -notANumber, infinity, -infinity, largest, -largest, 4.0e36f, -1.0e30f, 1.0e10f, -1000.001f };

std::vector<std::vector<float>> noiseChannels (int channels, size_t length, int64_t seed)
{
    std::vector<std::vector<float>> signal;
    for (int c = 0; c < channels; ++c)
        signal.push_back (noise (length, seed + c));
    return signal;
}

Run renderThrough (TestProcessor& t, const std::vector<std::vector<float>>& input, int block)
{
    return stream (
        input, [&] (juce::AudioBuffer<float>& b) { return t.process (b); }, [block] (int) { return block; },
        [&] (int) { t.tick(); });
}

::testing::AssertionResult allFinite (const std::vector<std::vector<float>>& output)
{
    for (size_t c = 0; c < output.size(); ++c)
        for (size_t t = 0; t < output[c].size(); ++t)
            if (! std::isfinite (output[c][t]))
                return ::testing::AssertionFailure() << "channel " << c << " sample " << t << ": " << output[c][t];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameSamples (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t t = 0; t < a[c].size(); ++t)
            if (! (a[c][t] == b[c][t]))
                return ::testing::AssertionFailure() << "channel " << c << " sample " << t << ": " << a[c][t]
                                                     << " where silence in place of the garbage gives " << b[c][t];
    return ::testing::AssertionSuccess();
}
} // namespace

class HostSamplesTest : public ::testing::Test
{
protected:
    void SetUp() override { loadRuntime(); }
};

// Garbage samples, scattered and a whole block of them, give exactly the output that silence in
// their place gives: in the dry share of the mix and with Power off (the dry path), in the
// network at native and resampled rates, mono, stereo and summed stereo, and in the make-up gain.
TEST_F (HostSamplesTest, GarbageSamplesAreSilenceToEverythingAfterTheDoor)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        float mix;
        bool power;
        bool dualMono;
    };
    const Case cases[] = {
        { "48 kHz stereo, half wet", 48000, 2, 0.5f, true, true },
        { "24 kHz mono, half wet", 24000, 1, 0.5f, true, true },
        { "192 kHz stereo summed", 192000, 2, 1.0f, true, false },
        { "44.1 kHz stereo, Power off", 44100, 2, 1.0f, false, true },
    };
    const ModelFolder models (gainPair());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const size_t length = (size_t) c.rate;
        auto withGarbage = noiseChannels (c.channels, length, 17);
        auto withSilence = withGarbage;
        const auto put = [&] (size_t at, float value) {
            for (size_t ch = 0; ch < (size_t) c.channels; ++ch)
            {
                withGarbage[ch][at] = (ch % 2 == 0) ? value : -value;
                withSilence[ch][at] = 0.0f;
            }
        };
        for (size_t i = 0; i < std::size (garbage); ++i)
            put (length / 4 + i * 997, garbage[i]);
        for (size_t i = 0; i < 512; ++i)
            put (length / 2 + i, garbage[i % std::size (garbage)]);

        std::vector<std::vector<float>> outputs[2];
        float makeup[2] {};
        for (int run = 0; run < 2; ++run)
        {
            TestProcessor t (models.path(), c.channels);
            setPlain (t.processor, "mix", c.mix);
            setPlain (t.processor, "bypass", c.power ? 1.0f : 0.0f);
            setPlain (t.processor, "enable_dual_mono", c.dualMono ? 1.0f : 0.0f);
            setPlain (t.processor, "autogain", 1.0f); // Snap measures from the start
            t.tick();
            t.prepare (c.rate, 512, true);
            outputs[run] = renderThrough (t, run == 0 ? withGarbage : withSilence, 512).output;
            makeup[run] = t.processor.engine.autoGainDb.load();
        }
        EXPECT_TRUE (allFinite (outputs[0]));
        EXPECT_TRUE (sameSamples (outputs[0], outputs[1]));
        EXPECT_EQ (makeup[0], makeup[1]);
    }
}

// The bound is far from any real signal, and a sample right at it is still signal: +-1000
// reaches the dry path and the network as it is.
TEST_F (HostSamplesTest, ASampleAtTheBoundIsStillSignal)
{
    const ModelFolder models (gainPair());
    TestProcessor t (models.path(), 2);
    setPlain (t.processor, "mix", 0.5f);
    t.prepare (48000, 512, true);
    auto input = noiseChannels (2, 24000, 23);
    const size_t at = 12000;
    input[0][at] = maximumHostSampleMagnitude;
    input[1][at] = -maximumHostSampleMagnitude;
    const auto run = renderThrough (t, input, 512);
    const float gain = modelgen::gainModelGain (0.0f, 0.5f);
    // Half wet (the model's gain) and half dry, delayed by the latency.
    for (size_t c = 0; c < 2; ++c)
        EXPECT_NEAR (run.output[c][at + 256], input[c][at] * (0.5f * gain + 0.5f), 1.0e-3f) << "channel " << c;
}

// Whatever comes out of the network, the host receives finite samples: here a model whose
// weights have turned into NaN while it runs, at full wet and in the mix.
TEST_F (HostSamplesTest, TheHostNeverReceivesANonFiniteSample)
{
    const ModelFolder models (gainPair());
    for (const float mix : { 1.0f, 0.5f })
    {
        TestProcessor t (models.path(), 2);
        setPlain (t.processor, "mix", mix);
        t.prepare (48000, 512, false);
        const int poisonAt = 40;
        const auto run = stream (
            noiseChannels (2, 48000, 29), [&] (juce::AudioBuffer<float>& b) { return t.process (b); },
            [] (int) { return 512; },
            [&] (int i) {
                if (i == poisonAt)
                    for (auto& tensor : t.processor.engine.hyperModel->getWeightTensors())
                        std::fill (tensor.begin(), tensor.end(), notANumber);
                else if (i < poisonAt)
                    t.tick();
            });
        EXPECT_TRUE (allFinite (run.output)) << "mix " << mix;
    }
}
