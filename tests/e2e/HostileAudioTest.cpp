// What a host may feed the real bundle besides audio: samples that are no real signal (a broken
// plug-in upstream, 64-bit buffers read as 32-bit ones, random bits), a value that is no number
// sent to a switch, and a sample rate that is no number.
#include "AudioChecks.h"
#include "BundleLoading.h"
#include "tests/support/MessagePump.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace Pellucida::e2e
{
namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float largest = std::numeric_limits<float>::max();

/** The Snap value the plug-in holds and would save, or empty when it holds none. */
juce::String heldSnap (render::Vst3Host& host)
{
    const auto state = pluginStateXml (host);
    return state != nullptr ? state->getStringAttribute ("agSnap") : juce::String();
}

testing::AssertionResult allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                return testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << audio.getSample (c, i);
    return testing::AssertionSuccess();
}

testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! (a.getSample (c, i) == b.getSample (c, i)))
                return testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << a.getSample (c, i)
                                                   << " where the control has " << b.getSample (c, i);
    return testing::AssertionSuccess();
}
} // namespace

// At every rate the plug-in takes, garbage while Snap measures (single samples, and a whole block
// of +-1e30 among NaN, infinities and the largest floats) gives exactly what silence in its place
// gives: every output sample, and the Snap value held and saved. Before, one sample of 4e36 made
// some 17 000 output samples per channel NaN, and the block of 1e30 made Snap hold its +15 dB limit.
TEST (HostileAudio, GarbageSamplesAtEveryRateAreSilence)
{
    const float garbage[] = { 1.0e30f, notANumber, -1.0e30f, infinity, 4.0e36f, -largest, -infinity, 1.0e4f };
    for (const double rate : { 22050.0, 24000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        const int length = (int) (rate * 2.5); // Snap holds its value after some 2.2 s
        const auto input = makeNoise (2, length, 7);
        auto withGarbage = input;
        auto withSilence = input;
        const auto put = [&] (int at, float value) {
            for (int c = 0; c < 2; ++c)
            {
                withGarbage.setSample (c, at, c == 0 ? value : -value);
                withSilence.setSample (c, at, 0.0f);
            }
        };
        for (int i = 0; i < 512; ++i)
            put ((int) rate + i, garbage[i % 8 == 0 ? (i / 8) % 8 : 0]);
        put ((int) (rate * 0.5), 4.0e36f);
        put ((int) (rate * 1.5), notANumber);

        juce::AudioBuffer<float>* runs[] = { &withGarbage, &withSilence };
        juce::String snaps[2];
        for (int run = 0; run < 2; ++run)
        {
            render::Vst3Host host;
            ASSERT_TRUE (loadBundle (host));
            juce::String error;
            ASSERT_TRUE (host.setParameter ("autogain", "1", error)) << error; // Snap, measuring from the start
            ASSERT_TRUE (host.prepare ({ rate, 512, 2, false }, error)) << error;
            ASSERT_TRUE (host.process (*runs[run], error)) << error;
            snaps[run] = heldSnap (host);
        }
        EXPECT_TRUE (allFinite (withGarbage));
        EXPECT_TRUE (sameSamples (withGarbage, withSilence));
        EXPECT_TRUE (snaps[1].isNotEmpty()) << "Snap holds a value";
        EXPECT_EQ (snaps[0], snaps[1]);
    }
}

// NaN sent to Enable Dual-Mono in the middle of the audio: the switch keeps its value, and the
// audio goes on as if nothing was sent. Before, the plug-in paused for a layout switch that
// changed nothing and passed its dry signal for some 190 ms (offline; 120 to 220 ms in real time).
TEST (HostileAudio, NaNSentToDualMonoLeavesTheAudioAlone)
{
    const int block = 512, length = block * 150;
    auto sent = makeNoise (2, length, 11);
    auto control = sent;
    render::Vst3Host hosts[2];
    juce::String error;
    for (auto& host : hosts)
    {
        ASSERT_TRUE (loadBundle (host));
        ASSERT_TRUE (host.prepare ({ 48000.0, block, 2, false }, error)) << error;
    }
    for (int start = 0; start < length; start += block)
    {
        if (start == block * 50)
            hosts[0].findParameter ("enable_dual_mono")->setValue (notANumber);
        juce::AudioBuffer<float> a (sent.getArrayOfWritePointers(), 2, start, block);
        juce::AudioBuffer<float> b (control.getArrayOfWritePointers(), 2, start, block);
        ASSERT_TRUE (hosts[0].process (a, error)) << error;
        ASSERT_TRUE (hosts[1].process (b, error)) << error;
    }
    EXPECT_TRUE (sameSamples (sent, control));
    EXPECT_EQ (hosts[0].getStateValue ("enable_dual_mono"), 1.0);
}

// A host that prepares and plays at a rate of NaN meets an unsupported rate, as at 0 or an
// infinity: the audio passes dry, and the plug-in says so (in a process of its own, on a display
// that does not exist, where the alert becomes one line on the standard error stream). Before,
// the audio passed dry without a word.
TEST (HostileAudio, ANaNSampleRateIsUnsupportedWithItsMessage)
{
    constexpr const char* missingDisplay = ":59174";
    ASSERT_FALSE (juce::File (juce::String ("/tmp/.X11-unix/X") + (missingDisplay + 1)).exists())
        << "a display server serves " << missingDisplay;
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            ::setenv ("DISPLAY", missingDisplay, 1);
            render::Vst3Host host;
            if (! loadBundle (host))
                std::_Exit (2);
            juce::String error;
            if (! host.prepare ({ std::numeric_limits<double>::quiet_NaN(), 512, 2, true }, error))
                std::_Exit (3);
            const auto input = makeNoise (2, 512 * 40, 13);
            auto output = input;
            for (int start = 0; start < output.getNumSamples(); start += 512)
            {
                juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, 512);
                if (! host.process (block, error))
                    std::_Exit (4);
                test::pumpMessagesUntil (std::chrono::steady_clock::now() + std::chrono::milliseconds (10));
            }
            // The engine's thread asks for the alert within 200 ms; the plug-in's message thread
            // writes it.
            test::pumpMessagesUntil (std::chrono::steady_clock::now() + std::chrono::milliseconds (600));
            std::_Exit (isDelayedCopy (output, input, std::max (host.getLatencySamples(), 1)) ? 0 : 5);
        },
        testing::ExitedWithCode (0),
        "Pellucida: the sampling rate nan Hz is not supported; the audio passes through unprocessed \\(no window for "
        "the alert: no display\\)");
}
} // namespace Pellucida::e2e
