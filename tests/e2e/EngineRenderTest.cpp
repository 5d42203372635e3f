// The built bundle's engine: with the generator's gain model in place of the shipped models, the
// level follows "reduction" as the model's formula says, from the first sample of an offline
// render and from the chunk after an automated change, and the host's bypass passes the input
// untouched by the model; with the shipped models, the latency the host reads is where the audio
// is, and renders repeat exactly.
#include "AudioChecks.h"
#include "Artefacts.h"
#include "BundleLoading.h"
#include "RenderRun.h"
#include "TempFolder.h"

#include "WavFile.h"

#include "tools/modelgen/ModelGenerator.h"

#include <algorithm>
#include <cmath>

namespace juce
{
// The framework's own message pump (the modal run loop is switched off in plug-in builds).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace Pellucida::e2e
{
namespace
{
// The output gain knob's display number for -10 dB on the parameter: 0 dB of gain. With it and
// no auto gain, the model's gain is the only one.
constexpr const char* zeroDbGainText = "30.2916667";
const juce::StringArray neutralGain { "--param", juce::String ("outputgain=") + zeroDbGainText, "--param", "autogain=0",
                                      "--param", "mode=0" };

// Every sample of `audio` multiplied by `gain`.
juce::AudioBuffer<float> scaled (const juce::AudioBuffer<float>& audio, float gain)
{
    auto copy = audio;
    for (int c = 0; c < copy.getNumChannels(); ++c)
        for (int i = 0; i < copy.getNumSamples(); ++i)
            copy.setSample (c, i, audio.getSample (c, i) * gain);
    return copy;
}

// Index of the largest |x| in channel 0.
int peakIndex (const juce::AudioBuffer<float>& audio)
{
    const float* x = audio.getReadPointer (0);
    return (int) std::distance (x, std::max_element (x, x + audio.getNumSamples(), [] (float a, float b) {
                                    return std::abs (a) < std::abs (b);
                                }));
}

// A copy of the built bundle in `temp` whose eight model files hold the generator's gain model
// (output = input x gainModelGain (mode, reduction)) instead of the trained models.
juce::File gainModelBundle (const TempFolder& temp)
{
    const auto bundle = temp.file ("Pellucida.vst3");
    EXPECT_TRUE (builtBundle().copyDirectoryTo (bundle));
    std::string error;
    EXPECT_TRUE (modelgen::writeResourceSet (bundle.getChildFile ("Contents/Resources").getFullPathName().toStdString(),
                                             modelgen::makeGainPair(), error))
        << error;
    return bundle;
}

// Prepares `host` for an offline render with 0 dB of output gain: no pre-roll, the plug-in
// processes from the first block.
testing::AssertionResult prepareOffline (render::Vst3Host& host, double rate, int channels)
{
    juce::String error;
    for (const auto& [id, value] : { std::pair { "outputgain", zeroDbGainText }, { "autogain", "0" }, { "mode", "0" } })
        if (! host.setParameter (id, value, error))
            return testing::AssertionFailure() << error;
    render::Vst3Host::Setup setup;
    setup.sampleRate = rate;
    setup.blockSize = 512;
    setup.channels = channels;
    setup.realtime = false;
    if (! host.prepare (setup, error))
        return testing::AssertionFailure() << error;
    return testing::AssertionSuccess();
}

// The shipped models' offline render of the generated test signal by pellucida-render.
render::WavAudio renderTestSignal (const TempFolder& temp, const juce::String& name, const juce::StringArray& extra)
{
    const auto outFile = temp.file (name);
    juce::StringArray arguments { "--bundle", builtBundle().getFullPathName(), "--out", outFile.getFullPathName(),
                                  "--param", "reduction=80", "--param", "mode=Limit" };
    arguments.addArray (extra);
    const auto run = runRenderTool (arguments);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    render::WavAudio output;
    juce::String error;
    EXPECT_TRUE (render::readWavFile (outFile, output, error)) << error;
    return output;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
{
    float largest = 0.0f;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = from; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace

// pellucida-render with --param reduction=0, 50 and 100 and no pre-roll: the output is the input
// delayed by 256 samples and scaled by the gain model's 1 - reduction x 0.5 (mode Comp), sample for
// sample, from the first sample on (the latency's samples are the engine's silence, and its
// silence gate opens over the first millisecond of sound).
TEST (EngineRender, TheOutputLevelFollowsReductionAsTheGainModelSays)
{
    TempFolder temp;
    const auto bundle = gainModelBundle (temp);
    const auto input = makeNoise (2, 48000, 7);
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), render::WavAudio { input, 48000.0 }, error)) << error;

    for (const int reduction : { 0, 50, 100 })
    {
        SCOPED_TRACE ("reduction " + juce::String (reduction));
        const auto outFile = temp.file ("out" + juce::String (reduction) + ".wav");
        juce::StringArray arguments { "--bundle", bundle.getFullPathName(), "--out", outFile.getFullPathName(),
                                      "--param", "reduction=" + juce::String (reduction) };
        arguments.addArray (neutralGain);
        arguments.add (temp.file ("in.wav").getFullPathName());
        const auto run = runRenderTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains ("latency: 256 samples")) << run.output;

        render::WavAudio output;
        ASSERT_TRUE (render::readWavFile (outFile, output, error)) << error;
        const float gain = modelgen::gainModelGain (0.0f, (float) reduction / 100.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (output.samples.getSample (c, i), 0.0f) << "sample " << i;
        EXPECT_TRUE (isDelayedCopy (output.samples, scaled (input, gain), 256, 256 + 48 + 1));
    }
}

// Offline and without pre-roll at each native rate, mono and stereo: processed from the first
// sample (the gain model's level), where a plug-in that loads in the background would still pass
// its input unprocessed.
TEST (EngineRender, AnOfflineRenderIsProcessedFromTheFirstSampleAtEveryNativeRate)
{
    TempFolder temp;
    const auto bundle = gainModelBundle (temp);
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " channels");
            render::Vst3Host host;
            ASSERT_TRUE (loadBundle (host, bundle));
            juce::String error;
            ASSERT_TRUE (host.setParameter ("reduction", "100", error)) << error;
            ASSERT_TRUE (prepareOffline (host, rate, channels));
            const auto input = makeNoise (channels, (int) rate / 2, 11);
            auto output = input;
            ASSERT_TRUE (host.process (output, error)) << error;
            const int gateOpen = (int) std::ceil (rate * 0.001) + 1;
            EXPECT_TRUE (isDelayedCopy (output, scaled (input, 0.5f), 256, 256 + gateOpen));
        }
}

// Reduction automated from 0 to 100 one second into an offline render: the gain changes exactly
// at the first chunk after the change (the engine recomputes the weights before it runs), and a
// second render of the same session gives the same samples.
TEST (EngineRender, OfflineAutomationTakesEffectAtTheNextChunkAndRendersRepeat)
{
    TempFolder temp;
    const auto bundle = gainModelBundle (temp);
    const auto input = makeNoise (2, 96000, 13);
    const int change = 94 * 512; // the first block boundary after one second
    std::vector<juce::AudioBuffer<float>> renders;
    for (int pass = 0; pass < 2; ++pass)
    {
        render::Vst3Host host;
        ASSERT_TRUE (loadBundle (host, bundle));
        juce::String error;
        ASSERT_TRUE (host.setParameter ("reduction", "0", error)) << error;
        ASSERT_TRUE (prepareOffline (host, 48000, 2));
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        output.makeCopyOf (input);
        juce::AudioBuffer<float> first (output.getArrayOfWritePointers(), 2, 0, change);
        juce::AudioBuffer<float> second (output.getArrayOfWritePointers(), 2, change, input.getNumSamples() - change);
        ASSERT_TRUE (host.process (first, error)) << error;
        ASSERT_TRUE (host.setParameter ("reduction", "100", error)) << error;
        ASSERT_TRUE (host.process (second, error)) << error;
        renders.push_back (output);
    }

    auto expected = input;
    for (int c = 0; c < 2; ++c)
        for (int i = change; i < input.getNumSamples(); ++i)
            expected.setSample (c, i, input.getSample (c, i) * 0.5f);
    EXPECT_TRUE (isDelayedCopy (renders[0], expected, 256, 256 + 48 + 1));
    EXPECT_TRUE (isDelayedCopy (renders[1], renders[0], 0, 0));
}

// With the shipped models: two offline renders of the same input by pellucida-render are
// identical. (Real time against offline is compared in the processor's tests, where the test
// drives the engine's tick: through the bundle, real time would depend on how long the models
// take to load in the background.)
TEST (EngineRender, OfflineRendersRepeatExactly)
{
    TempFolder temp;
    const auto first = renderTestSignal (temp, "first.wav", {});
    const auto second = renderTestSignal (temp, "second.wav", {});
    ASSERT_EQ (first.samples.getNumSamples(), 4 * 48000);
    EXPECT_TRUE (isDelayedCopy (second.samples, first.samples, 0, 0));
    juce::AudioBuffer<float> silence (2, 4 * 48000);
    silence.clear();
    EXPECT_GT (largestDifference (first.samples, silence, 0), 0.01f) << "not silent";
}

// The latency the host reads is where an impulse comes out, at a native and at a resampled rate
// (reduction 0: the shipped models reduce nothing).
TEST (EngineRender, TheHostsLatencyIsWhereTheAudioIs)
{
    for (const double rate : { 44100.0, 24000.0, 192000.0 })
    {
        SCOPED_TRACE (juce::String (rate));
        render::Vst3Host host;
        ASSERT_TRUE (loadBundle (host));
        juce::String error;
        ASSERT_TRUE (host.setParameter ("reduction", "0", error)) << error;
        ASSERT_TRUE (prepareOffline (host, rate, 1));

        // A quiet low tone keeps the silence gate open; the impulse rides on it, at an even
        // position (the halved rates keep every other host sample).
        juce::AudioBuffer<float> audio (1, (int) rate);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (0, i, 0.01f * std::sin (2.0f * juce::MathConstants<float>::pi * 50.0f * (float) i / (float) rate));
        const int at = audio.getNumSamples() / 2;
        audio.setSample (0, at, 0.8f);
        ASSERT_TRUE (host.process (audio, error)) << error;

        // A changed latency reaches the host through the message loop, as in any host.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        const int reported = host.getLatencySamples();
        EXPECT_EQ (host.getPlugin().getLatencySamples(), reported);
        EXPECT_EQ (peakIndex (audio), at + reported);
    }
}

// With the engine reducing the level, the host's bypass gives back the input unchanged in level
// (no model, no trims), delayed by the latency so that the host's compensation still holds.
TEST (EngineRender, HostBypassPassesTheInputUntouchedByTheModel)
{
    TempFolder temp;
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host, gainModelBundle (temp)));
    juce::String error;
    ASSERT_TRUE (host.setParameter ("reduction", "100", error)) << error;
    ASSERT_TRUE (prepareOffline (host, 48000, 2));

    const auto input = makeNoise (2, 48000, 9);
    auto processed = input;
    ASSERT_TRUE (host.process (processed, error)) << error;
    EXPECT_TRUE (isDelayedCopy (processed, scaled (input, 0.5f), 256, 256 + 48 + 1)) << "the model halves the level";

    ASSERT_TRUE (host.setParameter ("host_bypass", "1", error)) << error;
    ASSERT_TRUE (host.setParameter ("input_trim", "6", error)) << error;
    auto bypassed = input;
    ASSERT_TRUE (host.process (bypassed, error)) << error;
    const int fadeEnd = (2400 + 511) / 512 * 512;
    EXPECT_TRUE (isDelayedCopy (bypassed, input, 256, fadeEnd));
}
} // namespace Pellucida::e2e
