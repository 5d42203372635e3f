/*
 * Drives the processor block by block with seeded noise and compares its output, sample by sample,
 * with the input delayed by the reported latency. Harness prepares one processor for a channel
 * count, rate, maximum block size and offline flag. Each run call appends both the noise it fed
 * and the output it got to per-channel histories, so later checks can index input and output by
 * one absolute sample position across blocks of any size. Parameters set with setPlain take effect
 * from the next run.
 */
#include "EngineTestSupport.h"
#include "core/processor/PellucidaProcessor.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Pellucida;
using test::pumpMessages;

namespace
{
// Takes the value in the parameter's own units and maps it to 0..1 through the parameter's range,
// notifying as a host change would.
void setPlain (PellucidaProcessor& p, const char* id, float value)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

struct Harness
{
    PellucidaProcessor processor;
    int channels;
    // Fixed seed, so every run feeds the same noise and a failure repeats.
    juce::Random random { 1234 };
    // Whole history per channel over every run since construction, not just the last block.
    std::vector<std::vector<float>> input, output;

    Harness (int numChannels, double rate, int maxBlock, bool offline) : channels (numChannels)
    {
        // Any channel count other than 1 gets a stereo layout. A refused layout is only recorded
        // as a failure, and construction goes on.
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.setNonRealtime (offline);
        processor.setRateAndBufferSizeDetails (rate, maxBlock);
        processor.prepareToPlay (rate, maxBlock);
        input.resize ((size_t) channels);
        output.resize ((size_t) channels);
    }

    /** Runs one block of noise and keeps input and output. */
    void run (int n)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                // Maps nextFloat's [0, 1) to [-1, 1).
                const float x = random.nextFloat() * 2.0f - 1.0f;
                buffer.setSample (c, i, x);
                input[(size_t) c].push_back (x);
            }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                output[(size_t) c].push_back (buffer.getSample (c, i));
    }

    float delayedInput (int c, size_t t, int delay) const
    {
        // Zero for the first `delay` samples, as a delay line starts silent. With delay 256, t 100
        // gives 0 and t 300 gives input[44].
        return t >= (size_t) delay ? input[(size_t) c][t - (size_t) delay] : 0.0f;
    }

    /** True when output[from..to) is exactly the input delayed by `delay` samples. */
    ::testing::AssertionResult isDelayedInput (int delay, size_t from = 0, size_t to = SIZE_MAX) const
    {
        // Exact equality, so any gain, smoothing or rounding on the path fails the check. `to` is
        // clipped to the history's length, so the default SIZE_MAX means up to the end.
        for (int c = 0; c < channels; ++c)
            for (size_t t = from; t < std::min (to, output[(size_t) c].size()); ++t)
                if (output[(size_t) c][t] != delayedInput (c, t, delay))
                    return ::testing::AssertionFailure() << "channel " << c << " sample " << t << ": " << output[(size_t) c][t]
                                                         << " != " << delayedInput (c, t, delay);
        return ::testing::AssertionSuccess();
    }
};
} // namespace

// Without a loaded model the processor passes its input delayed by the latency, untouched by
// trims or mix, whatever the power and bypass switches say.
TEST (SignalChain, EngineNotReadyPassesTheDelayedUntrimmedInput)
{
    // power is the "bypass" parameter's plain value (1 on, 0 off); hostBypass sets "host_bypass".
    struct Case { int channels; bool offline; float power; float hostBypass; };
    const Case cases[] = {
        { 2, false, 1, 0 }, { 2, true, 1, 0 }, { 1, false, 1, 0 }, { 2, false, 0, 0 },
        { 2, false, 1, 1 }, { 1, true, 0, 1 },
    };
    for (const auto& c : cases)
    {
        Harness h (c.channels, 48000, 512, c.offline);
        setPlain (h.processor, "bypass", c.power);
        setPlain (h.processor, "host_bypass", c.hostBypass);
        setPlain (h.processor, "input_trim", 6.0f);
        setPlain (h.processor, "output_trim", -4.0f);
        setPlain (h.processor, "mix", 0.3f);
        // Uneven block sizes, down to 1 sample, make the delay cross block boundaries at odd
        // offsets (1418 samples in all).
        for (int n : { 512, 100, 37, 512, 256, 1 })
            h.run (n);
        EXPECT_EQ (h.processor.getLatencySamples(), 256);
        EXPECT_TRUE (h.isDelayedInput (256)) << c.channels << " channels, offline " << c.offline << ", power " << c.power
                                             << ", bypass " << c.hostBypass;
        EXPECT_EQ (h.processor.gainReductionDb.load(), 0.0f);
    }
}

TEST (SignalChain, PowerOffAfterTheFadeIsTheDelayedInput)
{
    Harness h (2, 44100, 256, false);
    h.run (256);
    setPlain (h.processor, "bypass", 0.0f);
    setPlain (h.processor, "input_trim", -12.0f);
    for (int i = 0; i < 20; ++i) // well past the 50 ms fade
        h.run (256);
    // Starts at sample 3072: the first block plus the 50 ms fade (2205 samples at 44.1 kHz) end at
    // 2461, so the fade itself is never compared.
    EXPECT_TRUE (h.isDelayedInput (256, 256 * 12));
    EXPECT_EQ (h.processor.gainReductionDb.load(), 0.0f);

    // Switching back on restarts the engine's stream and keeps the dry output while it warms up.
    setPlain (h.processor, "bypass", 1.0f);
    h.run (256);
    h.run (256);
    // Checks the whole history from sample 0, so neither the fade nor the restart changed the
    // output.
    EXPECT_TRUE (h.isDelayedInput (256));
}

TEST (SignalChain, ALatencyChangeCrossfadesTheDryPathAcrossOneBlock)
{
    Harness h (2, 48000, 512, true);
    h.run (512);
    h.run (512);
    ASSERT_TRUE (h.isDelayedInput (256));

    // The engine reports a new latency (as when its processing path changes).
    h.processor.engine.baseLatency = 300;
    const size_t start = h.output[0].size();
    const int n = 512;
    h.run (n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const size_t t = start + (size_t) i;
            const float a = h.delayedInput (c, t, 300);
            const float b = h.delayedInput (c, t, 256);
            // Linear crossfade from the old delay (b) to the new one (a). The weight is (i + 1) /
            // 512, so sample 0 is 1/512 new, sample 255 is half and half, and sample 511 is wholly
            // the new delay.
            ASSERT_FLOAT_EQ (h.output[(size_t) c][t], b + (a - b) * (float) (i + 1) / (float) n) << "sample " << i;
        }

    h.run (512);
    // From the block after the crossfade on, the output is exactly the input delayed by 300.
    EXPECT_TRUE (h.isDelayedInput (300, start + (size_t) n));

    // The host hears of the new latency on the message thread.
    EXPECT_EQ (h.processor.getLatencySamples(), 256);
    pumpMessages();
    EXPECT_EQ (h.processor.getLatencySamples(), 300);
}

// The host's bypass hands the input back as it is, although the engine is processing (here a
// model that changes the level) and its output would be delayed: not the processed signal, not
// the delayed dry signal.
TEST (SignalChain, BypassedProcessingLeavesTheInputAsItIs)
{
    using namespace Pellucida::enginetest;
    loadRuntime();
    const ModelFolder models (gainPair());
    for (const int channels : { 2, 1 })
    {
        TestProcessor t (models.path(), channels);
        t.prepare (48000, 128, false);
        std::vector<std::vector<float>> input;
        for (int c = 0; c < channels; ++c)
            input.push_back (noise (24000, 5 + c));
        const auto run = stream (
            input, [&] (juce::AudioBuffer<float>& b) { return t.process (b); }, [] (int) { return 128; },
            [&] (int) { t.tick(); });
        std::vector<std::vector<float>> processed = input;
        for (auto& channel : processed)
            for (auto& v : channel)
                v *= modelgen::gainModelGain (0.0f, 0.5f);
        // Only the second half (from sample 12000) is compared, after the engine has settled.
        ASSERT_TRUE (isDelayed (run.output, processed, 256, 12000)) << "the engine processes";

        juce::AudioBuffer<float> buffer (channels, 128);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (c, i, 0.25f * std::sin ((float) (i + 7 * c)));
        const juce::AudioBuffer<float> copy (buffer);
        juce::MidiBuffer midi;
        t.processor.processBlockBypassed (buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (buffer.getSample (c, i), copy.getSample (c, i)) << channels << " channels, sample " << i;
    }
}

TEST (SignalChain, BlocksLongerThanPreparedStillDelayExactly)
{
    Harness h (1, 96000, 256, false);
    h.run (256);
    // 2000 samples is well over the 256 given to prepareToPlay.
    h.run (2000);
    h.run (64);
    EXPECT_TRUE (h.isDelayedInput (256));
}
