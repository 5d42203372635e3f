#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Pellucida;
using Set = juce::AudioChannelSet;

namespace
{
void setPlain (PellucidaProcessor& p, const char* id, float value)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (Processor, Identity)
{
    PellucidaProcessor p;
    EXPECT_EQ (p.getName(), "Pellucida");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
}

TEST (Processor, BusLayouts)
{
    PellucidaProcessor p;
    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::mono(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

// The table's values at its breakpoints are checked against the models (StaticAutoGainTest);
// here the values between and beyond them, against the table's own numbers (the rows of
// core/processor/StaticAutoGain.cpp, which pellucida-static-gain-table prints): a straight line
// between neighbouring breakpoints, and a mode or Reduction out of range taken as the nearest
// one. When the table is measured anew, these numbers follow it.
TEST (Processor, StaticAutoGainBetweenAndBeyondTheBreakpoints)
{
    struct Case { int mode; float reduction; float db; };
    const Case cases[] = {
        // Between two breakpoints: the straight line.
        { 0, 45.0f, 0.5f * (0.022f + 0.461f) },          // Comp 40 .. 50
        { 1, 65.0f, 0.5f * (6.606f + 9.285f) },          // Limit 60 .. 70
        { 0, 57.5f, 0.461f + 0.75f * (2.721f - 0.461f) }, // Comp 50 .. 60
        { 1, 2.5f, 0.001f + 0.25f * (0.019f - 0.001f) },  // Limit 0 .. 10
        { 0, 93.0f, 11.704f + 0.3f * (14.466f - 11.704f) }, // Comp 90 .. 100
        { 1, 31.0f, 0.136f + 0.1f * (1.429f - 0.136f) },  // Limit 30 .. 40
        // Beyond the ends of Reduction and of the mode: the nearest row and end.
        { 0, -5.0f, 0.001f },   { 1, -0.5f, 0.001f },   { 0, 130.0f, 14.466f }, { 1, 100.5f, 16.286f },
        { -1, 65.0f, 0.5f * (2.721f + 5.734f) }, { 2, 65.0f, 0.5f * (6.606f + 9.285f) }, { 7, 130.0f, 16.286f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (PellucidaProcessor::staticAutoGainDb (c.mode, c.reduction), c.db, 1e-4f)
            << "mode " << c.mode << ", reduction " << c.reduction;
}

TEST (Processor, ListenerRecomputesStaticMakeupOnlyForModeReductionAndAutoGain)
{
    PellucidaProcessor p;
    setPlain (p, "autogain", 0.0f); // whatever a preference left as the default
    setPlain (p, "mode", 0.0f);
    p.engine.staticMakeupDb = 99.0f;
    setPlain (p, "reduction", 30.0f);
    EXPECT_EQ (p.engine.staticMakeupDb.load(), 99.0f) << "auto gain off: value stays";

    setPlain (p, "autogain", 1.0f);
    EXPECT_TRUE (p.engine.autoGainEnabled.load());
    EXPECT_TRUE (p.engine.snapRearm.load());
    EXPECT_NEAR (p.engine.staticMakeupDb.load(), PellucidaProcessor::staticAutoGainDb (0, 30.0f), 1e-6f);

    setPlain (p, "mode", 1.0f);
    EXPECT_NEAR (p.engine.staticMakeupDb.load(), PellucidaProcessor::staticAutoGainDb (1, 30.0f), 1e-6f);
    setPlain (p, "reduction", 65.0f);
    EXPECT_NEAR (p.engine.staticMakeupDb.load(), PellucidaProcessor::staticAutoGainDb (1, 65.0f), 1e-6f);

    p.engine.staticMakeupDb = 99.0f;
    for (const char* id : { "outputgain", "input_trim", "autogain_mode", "enable_dual_mono" })
    {
        auto* param = p.valueTreeState.getParameter (id);
        param->setValueNotifyingHost (param->getValue() > 0.5f ? 0.2f : 0.8f);
        EXPECT_EQ (p.engine.staticMakeupDb.load(), 99.0f) << id;
    }
}

TEST (Processor, ListenerForwardsValuesToTheEngine)
{
    PellucidaProcessor p;
    // A new reduction wakes the engine's thread, which would take the request at once.
    p.engine.periodicRunner.stop();
    EXPECT_FLOAT_EQ (p.engine.reduction.load(), 0.6f);
    EXPECT_NEAR (p.engine.outputGainDb.load(), -5.34f, 0.05f);
    EXPECT_EQ (p.engine.autoGainMode.load(), 2);

    setPlain (p, "reduction", 80.0f);
    EXPECT_FLOAT_EQ (p.engine.reduction.load(), 0.8f);
    EXPECT_TRUE (p.engine.weightsStale.load());
    setPlain (p, "outputgain", 3.0f);
    EXPECT_NEAR (p.engine.outputGainDb.load(), 3.0f, 1e-4f);
    setPlain (p, "input_trim", -6.0f);
    EXPECT_NEAR (p.engine.inputTrimDb.load(), -6.0f, 1e-4f);
    setPlain (p, "autogain_mode", 1.0f);
    EXPECT_EQ (p.engine.autoGainMode.load(), 1);
    setPlain (p, "mode", 1.0f);
    EXPECT_FLOAT_EQ (p.engine.mode.load(), 1.0f);
}

TEST (Processor, DualMonoRequestsAChannelSwitchOnlyForStereoInput)
{
    PellucidaProcessor p;
    p.engine.inputStereo = false;
    setPlain (p, "enable_dual_mono", 0.0f);
    EXPECT_FALSE (p.engine.dualMono.load());
    EXPECT_FALSE (p.engine.channelSwitchPending.load());

    p.engine.inputStereo = true;
    setPlain (p, "enable_dual_mono", 1.0f);
    EXPECT_TRUE (p.engine.dualMono.load());
    EXPECT_TRUE (p.engine.channelSwitchPending.load());
}

// Values that change nothing pause nothing. A parameter refuses NaN and an infinity and keeps its
// value, but the parameter state tells the listener the kept value the first time; a host may
// also send the value the switch already has. Neither asks for a layout switch, which would pass
// the dry signal until it is done.
TEST (Processor, DualMonoValuesThatChangeNothingRequestNoChannelSwitch)
{
    for (const float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0f })
    {
        PellucidaProcessor p;
        p.engine.periodicRunner.stop();
        p.engine.inputStereo = true;
        p.valueTreeState.getParameter ("enable_dual_mono")->setValueNotifyingHost (value);
        EXPECT_TRUE (p.engine.dualMono.load()) << value;
        EXPECT_FALSE (p.engine.channelSwitchPending.load()) << value;
    }
}

TEST (Processor, EngineLatencyPerSampleRate)
{
    PellucidaCompressor engine;
    struct Case { double rate; int32_t result; int32_t latency; double internal; };
    const Case cases[] = {
        { 44100, 0, 256, 44100 }, { 48000, 0, 256, 48000 }, { 88200, 0, 256, 88200 }, { 96000, 0, 256, 96000 },
        { 22050, 0, 131, 44100 }, { 24000, 0, 131, 48000 }, { 176400, 0, 518, 88200 }, { 192000, 0, 518, 96000 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (engine.checkSampleRate (c.rate), c.result) << c.rate;
        EXPECT_EQ (engine.getCurrentLatency(), c.latency) << c.rate;
        EXPECT_EQ (engine.internalRate, c.internal) << c.rate;
    }
    EXPECT_EQ (engine.checkSampleRate (32000), 1);
    EXPECT_EQ (engine.getCurrentLatency(), 518) << "an unsupported rate changes nothing";
}

TEST (Processor, PrepareReportsLatencyToTheHost)
{
    PellucidaProcessor p;
    p.setRateAndBufferSizeDetails (48000, 512);
    p.prepareToPlay (48000, 512);
    EXPECT_EQ (p.getLatencySamples(), 256);
    p.prepareToPlay (192000, 512);
    EXPECT_EQ (p.getLatencySamples(), 518);
}

TEST (Processor, AnUnchangedLatencyIsNotReportedAgain)
{
    struct LatencyListener : juce::AudioProcessorListener
    {
        int latencyChanges = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }
    };

    // The native rates' latency is reported from construction, so preparing for them changes
    // nothing; the doubled rate's latency is a change, and only once.
    PellucidaProcessor p;
    EXPECT_EQ (p.getLatencySamples(), 256);
    LatencyListener listener;
    p.addListener (&listener);
    p.prepareToPlay (48000, 512);
    p.prepareToPlay (48000, 1024);
    p.prepareToPlay (44100, 256);
    EXPECT_EQ (listener.latencyChanges, 0);
    p.prepareToPlay (22050, 256);
    EXPECT_EQ (listener.latencyChanges, 1);
    p.prepareToPlay (24000, 512);
    EXPECT_EQ (listener.latencyChanges, 1);
    p.removeListener (&listener);
}

TEST (Processor, ProcessWideValues)
{
    EXPECT_EQ (abExcludedParameterIds, juce::StringArray ({ "host_bypass", "autogain", "autogain_mode" }));
    EXPECT_EQ (presetFileExtension, "preset");
    EXPECT_EQ (presetPathProperty.toString(), "presetPath");
    EXPECT_TRUE (presetRootFolder.getFullPathName().endsWith ("/Tarquinworks/Pellucida/Presets"));
    EXPECT_TRUE (presetRootFolder.getParentDirectory().getParentDirectory().getParentDirectory()
                     == juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    EXPECT_FALSE (pluginModuleDirectory.empty());
    EXPECT_NE (pluginModuleDirectory.back(), '/');
    EXPECT_EQ (frameworksDllDirectory(), pluginModuleDirectory + "/../Frameworks");
}
