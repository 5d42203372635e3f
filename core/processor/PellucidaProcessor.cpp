#include "core/processor/PellucidaProcessor.h"

#include "core/processor/FiniteParameter.h"
#include "core/processor/ModelFailureNotice.h"
#include "core/processor/Parameters.h"
#include "core/processor/PluginStatics.h"
#include "core/processor/RateAlert.h"
#include "core/processor/StaticAutoGain.h"

#include <cmath>

namespace Pellucida
{
namespace
{
int roundChoice (float value, int highest) noexcept
{
    return juce::jlimit (0, highest, static_cast<int> (std::lround (value)));
}
} // namespace

PellucidaProcessor::PellucidaProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      sharedPreferences (SharedPreferences::acquire()),
      valueTreeState (*this, &undoManager, "PARAMETERS", createParameterLayout())
{
    values.power = valueTreeState.getRawParameterValue (ParameterIds::power);
    values.hostBypass = valueTreeState.getRawParameterValue (ParameterIds::hostBypass);
    values.inputTrim = valueTreeState.getRawParameterValue (ParameterIds::inputTrim);
    values.outputTrim = valueTreeState.getRawParameterValue (ParameterIds::outputTrim);
    values.mix = valueTreeState.getRawParameterValue (ParameterIds::mix);

    valueTreeState.addParameterListener (ParameterIds::mode, this);
    valueTreeState.addParameterListener (ParameterIds::reduction, this);
    valueTreeState.addParameterListener (ParameterIds::outputGain, this);
    valueTreeState.addParameterListener (ParameterIds::dualMono, this);
    valueTreeState.addParameterListener (ParameterIds::autoGain, this);
    valueTreeState.addParameterListener (ParameterIds::autoGainMode, this);
    engine.autoGainMode = roundChoice (rawValue (ParameterIds::autoGainMode), 2);
    valueTreeState.addParameterListener (ParameterIds::inputTrim, this);

    engine.moduleDirectory = pluginModuleDirectory;
    engine.buildResourcePaths (engine.moduleDirectory);
    engine.allocateEngineBuffers();
    engine.hyperInput.assign (2, 0.0f);
    engine.showUnsupportedRateAlert = postUnsupportedRateAlert;
    engine.reportModelFailure = postModelFailureNotice;
    engine.periodicRunner.start ([this] { engine.engineTick(); });
    engine.pipelineDepth = 2;

    // A host may read the latency before it activates the processor: the native rates' figure
    // is there from the start, and prepareToPlay and the audio thread keep it current.
    setLatencySamples (engine.getCurrentLatency());
    lastLatency = engine.getCurrentLatency();
    // Picks up latency changes the audio thread publishes (see timerCallback).
    startTimer (latencyPollMs);

    const float modeValue = rawValue (ParameterIds::mode);
    if (engine.weightsConditioning[0].load() != engine.mode.load())
        engine.weightsStale = true;
    engine.mode = modeValue;
    engine.reduction = rawValue (ParameterIds::reduction) / 100.0f;
    if (engine.reduction.load() != engine.weightsConditioning[1].load())
        engine.weightsStale = true;
    engine.outputGainDb = rawValue (ParameterIds::outputGain);
    engine.inputTrimDb = rawValue (ParameterIds::inputTrim);
    gainReductionDb = 0.0f;

    presetManager = std::make_unique<Service::PresetManager> (valueTreeState, abExcludedParameterIds, stateLock,
                                                              presetRootFolder);

    CustomLookAndFeel::acquireDefault();

    if (getUiPrefs().autoGain)
        if (auto* autoGain = valueTreeState.getParameter (ParameterIds::autoGain))
            autoGain->setValueNotifyingHost (1.0f);

    const bool autoGainOn = rawValue (ParameterIds::autoGain) > 0.5f;
    if (autoGainOn && ! engine.autoGainEnabled.load())
        engine.snapRearm = true;
    engine.autoGainEnabled = autoGainOn;
    if (autoGainOn)
        updateStaticAutoGain();
}

PellucidaProcessor::~PellucidaProcessor()
{
    stopTimer();
    engine.periodicRunner.stop();
    CustomLookAndFeel::releaseDefault();
}

float PellucidaProcessor::rawValue (const char* id) const noexcept
{
    auto* value = valueTreeState.getRawParameterValue (id);
    return value != nullptr ? value->load() : 0.0f;
}

bool PellucidaProcessor::isActive() const noexcept
{
    return values.power->load() > 0.5f && ! (values.hostBypass->load() > 0.5f);
}

juce::AudioProcessorParameter* PellucidaProcessor::getBypassParameter() const
{
    return valueTreeState.getParameter (ParameterIds::hostBypass);
}

bool PellucidaProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

void PellucidaProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    engine.setOfflineMode (isNonRealtime());
    engine.prepareEngine (sampleRate, maximumBlockSize, 2);

    const int latency = engine.getCurrentLatency();
    if (latency != getLatencySamples())
        setLatencySamples (latency);
    lastLatency = latency;
    dryDelay = std::max (latency, 1);

    const int lineLength = std::max (engine.getMaximumLatency(), 1) + std::max (maximumBlockSize, 1) + 1;
    if (dryDelayLine.getNumSamples() != lineLength || dryDelayLine.getNumChannels() != 2)
        dryDelayLine.setSize (2, lineLength);
    dryDelayLine.clear();
    dryWritePosition = 0;
    dryBlock.setSize (2, std::max (maximumBlockSize, 0));
    dryBlock.clear();

    const bool active = isActive();
    freshPrepare = active && ! isNonRealtime();

    // The ramps' lengths in samples. A rate that is no positive number of audio (NaN, an
    // infinity, 0 or less, or beyond any audio rate) is not processed (the engine passes the dry
    // signal and asks for the unsupported-rate alert); the ramps then jump.
    const bool audioRate = sampleRate > 0.0 && sampleRate <= 10.0e6; // false for NaN
    for (auto* smoother : { &powerGain, &inputTrimGain, &outputTrimGain, &mixAmount })
        smoother->reset (audioRate ? (int) std::floor (sampleRate * 0.05) : 0);
    fallbackFadeSamples = audioRate ? std::max (1, (int) std::lround (sampleRate * 0.005)) : 1;
    fallbackFadeLeft = 0;
    wetToDryGain = { 1.0f, 1.0f };
    powerGain.setCurrentAndTargetValue (active && ! freshPrepare ? 1.0f : 0.0f);
    inputTrimGain.setCurrentAndTargetValue (trimDbToGain (rawValue (ParameterIds::inputTrim)));
    outputTrimGain.setCurrentAndTargetValue (trimDbToGain (rawValue (ParameterIds::outputTrim)));
    mixAmount.setCurrentAndTargetValue (rawValue (ParameterIds::mix));

    running = active;
    warmUpSamples = freshPrepare ? std::max (latency, 0) : 0;
    preparedBlockSize = std::max (maximumBlockSize, 1);
    lastNonRealtime = isNonRealtime();
}

void PellucidaProcessor::timerCallback()
{
    const int latency = lastLatency.load();
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // A parameter that refused a value that is no number (from the host, say) kept its own, but
    // its listeners heard the refused one: the host's wrapper and the editor's controls are told
    // the value it kept.
    for (auto* parameter : getParameters())
        if (auto* finite = dynamic_cast<FiniteParameter*> (parameter); finite != nullptr && finite->takeRefusal())
            finite->sendValueChangedMessageToListeners (finite->getValue());
}

void PellucidaProcessor::parameterChanged (const juce::String& id, float x)
{
    if (id == ParameterIds::autoGainMode)
    {
        engine.autoGainMode = roundChoice (x, 2);
    }
    else if (id == ParameterIds::mode || id == ParameterIds::reduction)
    {
        if (id == ParameterIds::mode)
            engine.mode = x;
        else
            engine.reduction = x / 100.0f;
        // The network's weights follow at once: the engine's thread is woken rather than left to
        // its next period (offline, the audio thread computes them at its next chunk). Every
        // change wakes it, also one back to the weights in use: the tick may be computing those
        // of the value in between right now. Waking takes no lock, so this may run on the audio
        // thread.
        engine.weightsStale = true;
        engine.periodicRunner.wake();
        updateStaticAutoGain();
    }
    else if (id == ParameterIds::outputGain)
    {
        engine.outputGainDb = x;
    }
    else if (id == ParameterIds::dualMono)
    {
        // Only a change of the layout pauses the audio for a switch. The listener also hears
        // values that change nothing: a parameter that refused a value (NaN from a host) has its
        // listeners told the value it kept.
        const bool on = x != 0.0f;
        if (engine.dualMono.exchange (on) != on && engine.inputStereo.load())
            engine.channelSwitchPending = true;
    }
    else if (id == ParameterIds::autoGain)
    {
        const bool on = x > 0.5f;
        if (on && ! engine.autoGainEnabled.load())
            engine.snapRearm = true;
        engine.autoGainEnabled = on;
        updateStaticAutoGain();
    }
    else if (id == ParameterIds::inputTrim)
    {
        engine.inputTrimDb = x;
    }
}

float PellucidaProcessor::staticAutoGainDb (int modeRow, float r) noexcept
{
    return Pellucida::staticAutoGainDb (modeRow, r);
}

void PellucidaProcessor::updateStaticAutoGain()
{
    if (! engine.autoGainEnabled.load())
        return;
    engine.staticMakeupDb = staticAutoGainDb (roundChoice (rawValue (ParameterIds::mode), 1), rawValue (ParameterIds::reduction));
}
} // namespace Pellucida
