#pragma once

#include "core/EngineRing.h"
#include "core/EngineState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Pellucida
{
class OrtHyperModel;
class OrtAudioModel;

/** The processor's engine: maps the host rate to the rate the network runs at, reports the
    latency, and turns each host block into the network's output.

    Threads: the block entries, setOfflineMode and restartStreaming run on the audio thread;
    prepareEngine on the thread that calls prepareToPlay; the parameter listener writes the
    atomic conditioning values and request flags from any thread. */
class PellucidaCompressor
{
public:
    static constexpr int32_t maxChunk = 4096;
    static constexpr int32_t ringCapacity = 4608;
    static constexpr int32_t ringDelay = 256;
    static constexpr int32_t silentForever = 1 << 30;

    PellucidaCompressor();
    ~PellucidaCompressor();

    PellucidaCompressor (const PellucidaCompressor&) = delete;
    PellucidaCompressor& operator= (const PellucidaCompressor&) = delete;

    /** Sizes the FIFOs, rings and scratch buffers (allocates). */
    void allocateEngineBuffers();

    /** 0 for a supported rate (and sets the internal rate and base latency), 1 otherwise. */
    int32_t checkSampleRate (double rate);

    /** Prepares for a rate and maximum block size (may allocate). */
    void prepareEngine (double sampleRate, int32_t maximumBlockSize, int32_t channels);

    /** Latency in host samples of the path in use. */
    int32_t getCurrentLatency() const noexcept;
    /** Largest latency the last preparation can lead to; the dry path is sized from it. */
    int32_t getMaximumLatency() const noexcept;

    /** Processes a block at a native rate in place. Never allocates or waits. */
    void processEngineBlock (juce::AudioBuffer<float>& buffer, double rate);
    /** The block entry while the host rate is doubled or halved internally. Allocates only when
        the block length or channel count changes. */
    void processResampledBlock (juce::AudioBuffer<float>& buffer, double rate);

    /** The host's non-realtime flag, before each block and in prepareToPlay. */
    void setOfflineMode (bool on);

    /** Empties the streaming state when the processor starts running after a stop. */
    void restartStreaming();

    /** True while the GPU path carries the audio (steady block size, switched on, an instance
        present and not degraded). */
    bool isGpuPathActive() const noexcept;

    /** The engine status for the editor (message thread; reads atomics only). */
    EngineState getEngineState() const noexcept;

    /** True while no model pair is loaded or a reload or channel switch is pending (the editor's
        loading overlay). Reads atomics only. */
    bool isLoading() const noexcept
    {
        return reloadModelsPending.load() || channelSwitchPending.load() || ! audioModelPresent.load();
    }

    /** The user's GPU switch (message thread, state restore). */
    void setGpuEnabled (bool on);

    // Rate and conditioning.
    bool resampling = false;
    double hostPerInternal = 1.0;
    std::atomic<float> reduction { 0.6f };
    std::atomic<float> mode { 0.0f };
    std::atomic<float> outputGainDb { -5.34f };
    float gainReductionLinear = 1.0f;

    // Auto gain values the processor's listener writes.
    std::atomic<bool> autoGainEnabled { false };
    std::atomic<float> staticMakeupDb { 0.0f };
    std::atomic<float> inputTrimDb { 0.0f };
    std::atomic<bool> snapRearm { false };
    std::atomic<int32_t> autoGainMode { 2 };
    std::atomic<float> autoGainDb { 0.0f };          // smoothed make-up in dB, for the editor's readout
    std::atomic<bool> captureRequested { false };    // set by the editor: capture a Snap value
    std::atomic<bool> snapRestoreRequested { false };
    std::atomic<float> snapRestoreDb { 0.0f };
    std::atomic<float> publishedSnapDb { 0.0f };
    std::atomic<bool> autoGainCapturing { false };   // read by the editor
    std::atomic<bool> publishedSnapHeld { false };
    bool warmingUp = false;

    // Models.
    std::unique_ptr<OrtHyperModel> hyperModel;
    std::unique_ptr<OrtAudioModel> audioModel;
    std::atomic<bool> audioModelPresent { false }; // audioModel exists; for readers off the engine's threads
    int32_t pipelineDepth = 2;

    // GPU path (no GPU engine in this build yet: the path never comes on).
    bool gpuPathOn = false;
    bool gpuPossible = false;
    int32_t preparedBlock = 0;
    std::atomic<bool> gpuEnabled { true };
    std::atomic<bool> priming { false };
    int32_t primingCountdown = 0;
    int32_t primingDeliveries = 0;
    int32_t primingChunks = 0;
    int32_t shadowCountdown = 0;
    std::vector<float> weightsConditioning { 0.0f, 0.5f };
    std::vector<float> hyperInput;

    // Streaming.
    double hostRate = 48000.0;
    double internalRate = 48000.0;
    int32_t hostBlock = 256;
    int32_t chunkSize = 256;
    int32_t baseLatency = 256;
    EngineRing nonSilentRing;
    int32_t silentSamples = silentForever;
    float silenceGate = 0.0f;
    std::array<std::vector<float>, 2> inputFifo;
    std::array<EngineRing, 2> outputRing;
    std::vector<float> modelInputScratch;
    int32_t fifoFill = 0;

    // Files.
    std::string moduleDirectory;
    std::string resourceOverrideFolder;
    std::array<std::string, 8> resourcePaths;

    // Flags.
    std::atomic<bool> weightsStale { false };
    std::atomic<bool> reloadModelsPending { true };
    std::atomic<bool> alertPending { false };
    std::atomic<bool> channelSwitchPending { false };
    std::atomic<bool> dualMono { true };
    std::atomic<bool> alertShown { false };
    std::atomic<bool> inputStereo { false };

    // Threads and the rest.
    std::mutex engineMutex;
    std::atomic<bool> offlineMode { false };
    std::array<juce::LagrangeInterpolator, 2> inputResamplers;
    std::array<juce::LagrangeInterpolator, 2> outputResamplers;
    juce::AudioBuffer<float> internalBuffer;
    juce::AudioBuffer<float> hostOutBuffer;

private:
    double lastPrepareRate = 0.0;
    int32_t lastPrepareBlock = 0;
    int32_t lastPrepareChannels = 0;
};
} // namespace Pellucida
