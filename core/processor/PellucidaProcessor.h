#pragma once

#include <array>

#include "core/processor/CustomLookAndFeel.h"
#include "core/engine/PellucidaCompressor.h"
#include "core/presets/PresetManager.h"
#include "core/presets/SharedPreferences.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace Pellucida
{
/** The plug-in's audio processor: one per plug-in instance, created by the format wrapper. */
class PellucidaProcessor : public juce::AudioProcessor,
                           private juce::AudioProcessorValueTreeState::Listener,
                           private juce::Timer
{
public:
    PellucidaProcessor();
    ~PellucidaProcessor() override;

    const juce::String getName() const override { return "Pellucida"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** Whether the last setStateInformation took the state it was given (false: it was refused
        whole and the instance kept its settings). Message thread. */
    bool lastStateTaken() const noexcept { return stateTaken; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** A new A/B snapshot ("AB_INACTIVE") of the current plain values of every parameter except
        the ones kept out of snapshots. */
    juce::ValueTree buildAbSnapshot() const;
    /** Sets each parameter named in `snapshot` (except the ones kept out of snapshots) to its
        value, clamped to the parameter's range, through the host-notifying path. */
    void applyAbSnapshot (const juce::ValueTree& snapshot);
    /** Swaps the live values with the inactive slot, as one undoable step "A/B switch" that also
        covers the inactive slot and the slot flag. Message thread. */
    void switchAb();
    /** The inactive slot := the current values. Message thread. */
    void copyAbState();
    /** The inactive slot's values (invalid before the first snapshot); any thread. */
    juce::ValueTree getAbInactiveState() const;

    /** The process-wide UI preferences. */
    UiPrefs& getUiPrefs() const noexcept { return sharedPreferences->uiPrefs; }

    /** Recomputes the engine's static make-up value from "mode" and "reduction" while auto gain is on. */
    void updateStaticAutoGain();

    /** The static auto-gain make-up in dB for a mode row (0 Comp, 1 Limit) and a reduction 0..100. */
    static float staticAutoGainDb (int modeRow, float reductionValue) noexcept;

    // Published values (atomics, read and written without locks).
    std::atomic<float> gainReductionDb { 0.0f };
    /** Every sample of the last block came from the engine (false: its delayed dry signal, in
        whole or in part, or the block of a stopped processor). Written by the audio thread. */
    std::atomic<bool> lastBlockProcessed { false };
    juce::UndoManager undoManager;
    std::atomic<float> uiScale { 0.0f };
    std::atomic<bool> advancedOpen { false };
    std::atomic<bool> abSelected { false };
    /** Held while the state tree's own properties (the preset path) or the inactive A/B slot are
        written, and while the saved state copies them; never taken on the audio thread. */
    juce::CriticalSection stateLock;
private:
    juce::ValueTree abInactiveState; // guarded by stateLock
    std::shared_ptr<SharedPreferences> sharedPreferences;
public:
    std::atomic<int> engineChoice { -1 };
    juce::AudioProcessorValueTreeState valueTreeState;
    PellucidaCompressor engine;
    std::unique_ptr<Service::PresetManager> presetManager;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    /** Reports the latency the audio thread published (lastLatency) to the host, and the value a
        parameter kept after it refused one (see FiniteParameter::takeRefusal). A timer on the
        message thread rather than an asynchronous update from the audio thread: posting a message
        takes a lock and may allocate, and the audio thread stays lock-free. */
    void timerCallback() override;
    static constexpr int latencyPollMs = 20;

    float rawValue (const char* id) const noexcept;
    void setAbInactiveState (const juce::ValueTree& snapshot);
    friend class AbSwitchAction;
    /** One block of at most the prepared length through the signal chain; true when the engine
        processed it. */
    bool processPiece (juce::AudioBuffer<float>& buffer, bool nonRealtime);
    bool isActive() const noexcept;

    // The parameter values the audio thread reads, looked up once.
    struct AudioThreadValues
    {
        std::atomic<float>* power = nullptr;
        std::atomic<float>* hostBypass = nullptr;
        std::atomic<float>* inputTrim = nullptr;
        std::atomic<float>* outputTrim = nullptr;
        std::atomic<float>* mix = nullptr;
    };
    AudioThreadValues values;

    // Per-block signal chain (see SignalChain.cpp).
    juce::AudioBuffer<float> dryDelayLine;
    juce::AudioBuffer<float> dryBlock;
    int dryWritePosition = 0;
    std::atomic<int> lastLatency { 0 };
    int dryDelay = 0;
    int previousDryDelay = -1;
    juce::LinearSmoothedValue<float> powerGain { 1.0f };
    juce::LinearSmoothedValue<float> inputTrimGain { 1.0f };
    juce::LinearSmoothedValue<float> outputTrimGain { 1.0f };
    juce::LinearSmoothedValue<float> mixAmount { 1.0f };
    bool running = true;
    int preparedBlockSize = 0; // longest block the engine and the dry path are sized for
    bool lastNonRealtime = false;
    /** Replaces a block the engine could not deliver, while the output was processed, with a
        crossfade to the delayed dry signal (see wetToDryGain) that lasts fallbackFadeSamples
        across as many blocks as it takes; the blocks it reaches into are part of it. */
    void fadeToDry (juce::AudioBuffer<float>& buffer, int n, int c) noexcept;
    int warmUpSamples = 0;
    /** Per channel, the level of the engine's output against the delayed dry signal over the end
        of the last processed block: when the engine then cannot deliver a block, the output
        fades from the dry signal at this gain (close to where the processed signal left off) to
        the dry signal at unity, instead of jumping. */
    std::array<float, 2> wetToDryGain { 1.0f, 1.0f };
    /** Length of that fade in samples (5 ms), whatever the host's block size. */
    int fallbackFadeSamples = 240;
    /** Samples of the fade still to come (0: none under way), and the power gain it started from. */
    int fallbackFadeLeft = 0;
    float fallbackFadeFrom = 0.0f;
    bool freshPrepare = false;
    bool stateTaken = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PellucidaProcessor)
};
} // namespace Pellucida
