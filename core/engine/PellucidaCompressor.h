#pragma once

#include "core/engine/EngineRing.h"
#include "core/engine/EngineState.h"
#include "core/engine/GpuBundle.h"
#include "core/engine/BackgroundWorker.h"
#include "core/engine/GainReductionMeter.h"
#include "core/engine/LoudnessMeter.h"
#include "core/engine/PeriodicRunner.h"
#include "core/engine/WeightHandOver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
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

/** The processor's engine: maps the host rate to the rate the network runs at, cuts the audio
    into chunks for the network, reads the processed audio back out of delayed output rings,
    gates silence, applies the make-up gain, and reports the latency.

    Threads: the block entries, setOfflineMode and restartStreaming run on the audio thread;
    prepareEngine on the thread that calls prepareToPlay; engineTick on the engine's periodic
    thread; the parameter listener writes the atomic conditioning values and request flags from
    any thread. In real time the audio thread never allocates and never waits for the tick: the
    tick computes new weights without the engine mutex and the audio thread copies them in at a
    chunk boundary; a model run that still cannot take the mutex at once (a model load or layout
    switch under way) leaves its chunk unprocessed, and the blocks that carry it report so (the
    processor then crossfades to its delayed dry signal). In offline rendering the audio thread
    waits instead: it has the tick's pending work (model load, channel layout) done on the
    background worker before a block, applies the mode and reduction it sees at every chunk
    boundary, and hands every model run to the worker.

    Lifecycle: prepareEngine sizes everything (may allocate) and starts a fresh stream;
    restartStreaming resets; the block entries process (never allocate; wait only in offline
    rendering). */
class PellucidaCompressor
{
public:
    static constexpr int32_t maxChunk = 4096;
    static constexpr int32_t minChunk = 256;
    static constexpr int32_t ringCapacity = 4608;
    static constexpr int32_t ringDelay = 256;
    static constexpr int32_t silentForever = 1 << 30;
    static constexpr int32_t warmUpRuns = 30;
    /** Latency in host samples at the native rates, and at the doubled and halved host rates
        (the output rings' delay plus the interpolators', as an impulse or a sine through a
        passthrough model shows it: 256 internal samples are 128 host samples at the doubled
        rates, and the two interpolators add 3; at the halved rates they are
        512 host samples and the interpolators add 6). */
    static constexpr int32_t nativeLatency = 256;
    static constexpr int32_t doubledRateLatency = 131;
    static constexpr int32_t halvedRateLatency = 518;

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

    /** Processes a block at a native rate in place. Returns true when the buffer now holds the
        engine's output; false when it does not (no model, a reload or channel switch pending in
        real time, an unsupported or unprepared rate, or a sample of the block comes from a
        chunk the model could not run), in which case the caller crossfades to its delayed dry
        signal. Offline, pending work is done first, so a block is unprocessed only when no
        models could be loaded or a model run failed. Never allocates; waits only in offline
        rendering. */
    bool processEngineBlock (juce::AudioBuffer<float>& buffer, double rate);

    /** The block entry while the host rate is doubled or halved internally. Every host sample is
        consumed and produced exactly once: samples that do not fill a whole internal sample are
        carried on to the next block. Same result as processEngineBlock. */
    bool processResampledBlock (juce::AudioBuffer<float>& buffer, double rate);

    /** The host's non-realtime flag, before each block and in prepareToPlay. */
    void setOfflineMode (bool on);

    /** Empties the streaming state when the processor starts running after a stop. */
    void restartStreaming();

    /** True while chunks take the GPU path (steady block size, switched on, an instance of the
        right stream count; a degraded client still counts: the CPU then fills in on the GPU
        path's timing). The latency follows this same test. */
    bool isGpuPathActive() const noexcept;

    /** The engine status for the editor (message thread; reads atomics only). */
    EngineState getEngineState() const noexcept;

    /** True while a reload or channel switch is pending, or no model pair is loaded and none
        failed to load (the editor's loading overlay). Reads atomics only. */
    bool isLoading() const noexcept
    {
        return reloadModelsPending.load() || channelSwitchPending.load() || ! (audioModelPresent.load() || modelLoadFailed.load());
    }

    /** The user's GPU switch (message thread, state restore). */
    void setGpuEnabled (bool on);

    /** The periodic thread's work: model loading, channel layout, weights, the alert. Never
        throws: a failing step is recorded (lastTickError) and its flag cleared, so the same
        broken model is not tried again on every run. Serialised with the offline audio thread's
        own catch-up through tickMutex. */
    void engineTick();

    /** Fills resourcePaths from the module folder; always true. */
    bool buildResourcePaths (const std::string& moduleFolder);

    /** Loads the model pair for a host rate. False when the rate has no pair or a file cannot be
        read; the previous models then stay. Raises Ort::Exception when the runtime rejects a
        model (the tick catches it). */
    bool loadModels (int32_t rate);

    /** Sets the CPU model's channel count for the current input (periodic thread, only after
        the audio thread has acknowledged the pause). */
    void switchChannelLayout();

    /** Recomputes the weights from the current mode and reduction. */
    bool updateHyperWeights();

    /** Processes the first L samples of the input FIFOs as one chunk. False when the model could
        not run it: its samples then pass unprocessed and are marked so. */
    bool processChunk (int32_t length, bool twoStreams);

    /** Applies the make-up or output gain to the block (audio thread; never allocates). */
    void updateAutoGain (juce::AudioBuffer<float>& buffer, int32_t n);

    /** Asks the audio thread to hold a Snap value restored from a saved state: the value is
        stored before the request flag (release), which the audio thread takes with an acquiring
        exchange. A value that is not finite holds 0 dB. Any thread. */
    void requestSnapRestore (float db) noexcept;

    /** Configures a GPU client for the current model and stream count and hands it to the
        audio thread (or asks it to drop its client when the GPU path is not possible). Never
        throws: any failure (allocation, runtime) leaves the engine on the CPU path with its
        models. Returns whether the bundle it handed over carries a client ready for `streams`
        (the pending bundle itself may be replaced by another configuration at any time). */
    bool configureGpu (int32_t streams) noexcept;

    /** Switches the GPU path on at block size n (audio thread, or the preparing thread). */
    void enableGpuBlock (int32_t n);

    /** Shows the unsupported-rate alert for the host's rate (unsupportedRate); called by the
        tick, which must not wait for it. The processor gives it postUnsupportedRateAlert; an
        engine on its own shows nothing, and tests count alerts with it. */
    std::function<void (double hostRate)> showUnsupportedRateAlert;

    // Rate and conditioning.
    bool resampling = false;
    double hostPerInternal = 1.0;
    std::atomic<float> reduction { 0.6f };
    std::atomic<float> mode { 0.0f };
    std::atomic<float> outputGainDb { -5.34f };
    float appliedMakeupDb = 4.66f;
    float grReleaseMs = 1000.0f;
    /** Linear gain reduction of the last chunk (1 = none); audio thread writes, processor reads
        on the same thread. */
    float gainReductionLinear = 1.0f;

    // Auto gain values the processor's listener and the editor write.
    std::atomic<bool> autoGainEnabled { false };
    std::atomic<float> staticMakeupDb { 0.0f };
    std::atomic<float> inputTrimDb { 0.0f };
    std::atomic<bool> snapRearm { false };
    static constexpr int32_t autoGainTrack = 0;
    static constexpr int32_t autoGainStatic = 1;
    static constexpr int32_t autoGainSnap = 2;
    std::atomic<int32_t> autoGainMode { autoGainSnap };
    std::atomic<float> autoGainDb { 0.0f };          // smoothed make-up in dB, for the editor's readout
    std::atomic<bool> captureRequested { false };    // set by the editor: capture a Snap value
    std::atomic<bool> snapRestoreRequested { false };
    std::atomic<float> snapRestoreDb { 0.0f };
    std::atomic<float> publishedSnapDb { 0.0f };
    std::atomic<bool> autoGainCapturing { false };   // read by the editor
    std::atomic<bool> publishedSnapHeld { false };
    float makeupDb = 0.0f;
    bool warmingUp = false;

    // Auto gain state of the audio thread.
    LoudnessMeter loudnessMeter;
    float trackOffsetDb = 0.0f;
    bool trackActive = false;
    float lastStaticMakeupDb = 0.0f;
    float lastInputTrimDb = 0.0f;
    int32_t activeAutoGainMode = -1; // none yet
    bool snapCapturing = false;
    bool snapHeld = false;
    float snapMakeupDb = 0.0f;

    // Models.
    std::unique_ptr<OrtHyperModel> hyperModel;
    std::unique_ptr<OrtAudioModel> audioModel;
    std::atomic<bool> audioModelPresent { false }; // audioModel exists; for readers off the engine's threads
    std::vector<uint8_t> hyperModelBytes;
    std::vector<uint8_t> effectModelBytes;
    uint64_t effectModelSize = 0;
    int32_t pipelineDepth = 2;

    // GPU path.
    /** The installed GPU client and its buffers; only the audio thread uses it. */
    std::unique_ptr<GpuBundle> gpu;
    /** A bundle the tick configured, waiting for the audio thread to install it. */
    std::atomic<GpuBundle*> pendingGpu { nullptr };
    /** Bundles the audio thread replaced, linked through their nextRetired (the newest first).
        The audio thread adds to the list without a lock or an allocation; only the tick's steps
        (under tickMutex) and the destructor free them. */
    std::atomic<GpuBundle*> retiredGpu { nullptr };
    /** The audio thread drops its client before its next chunk (a configuration failed). */
    std::atomic<bool> gpuDropRequested { false };
    /** Requests for the installed client, applied by the audio thread before its next chunk. */
    std::atomic<bool> gpuResetRequested { false };
    std::atomic<bool> gpuResetAllRequested { false };
    /** The installed client still lacks the weights in use (a new client, or new weights it
        could not take at once); the audio thread hands them over at its next chunk. */
    bool gpuWeightsPending = false;
    /** Published by the audio thread for other threads: the path test, the client's state. */
    std::atomic<bool> gpuPathLive { false };
    std::atomic<bool> gpuPathOnPublished { false };
    std::atomic<int32_t> gpuClientState { 0 };
    /** The process has a GPU engine (known from the last preparation). */
    std::atomic<bool> gpuEngineAvailable { false };
    bool gpuPathWasTaken = false;
    /** Length of the chunks on the GPU path (the history's chunks since it was switched on). */
    int32_t historyLength = 0;
    std::array<std::vector<float>, 2> chunkOutput;
    /** The aligned chunk of both streams end to end (the GPU result's input). */
    std::vector<float> alignedInput;
    /** Chunks of the history laid end to end for a model run (replays, catch-up, re-seed). */
    std::vector<float> replayScratch;
    /** Leaving the GPU path: the output the old path would have given for the next chunk, which
        the first chunk of the CPU path fades from (fadeLength samples, 0 for none). */
    std::array<std::vector<float>, 2> fadeFrom;
    int32_t fadeLength = 0;
    /** Times the CPU model could not be brought up to date at once on leaving the GPU path (no
        state of the GPU's to start from, the engine mutex busy, a failed run): its chunks then
        pass unprocessed until the replay on the engine's thread has caught up. */
    std::atomic<uint32_t> catchUpFailures { 0 };
    /** Replays of the history run on the engine's thread for a CPU model that was behind. */
    std::atomic<uint32_t> backgroundCatchUps { 0 };
    /** The CPU model does not follow the audio yet (leaving the GPU path found no way to bring
        it up to date at once): CPU-path chunks pass unprocessed until it has caught up. */
    bool cpuBehind = false;
    /** While cpuBehind: the history position whose state the CPU model holds, or -1 when it must
        be rebuilt from a zero state over the network's whole memory. */
    int64_t cpuFollowsTo = -1;
    /** The installed bundle while its catch-up replay waits for the tick, else null: the tick
        takes the request with it, the audio thread takes it back to withdraw the request (a
        bundle it retires, a request offline rendering runs itself). Never names a retired
        bundle. */
    std::atomic<GpuBundle*> catchUpBundle { nullptr };
    /** Seams for the tests, empty otherwise, where a test holds a thread to order the tick's
        replay against offline rendering (neither is on the real-time path). The offline audio
        thread calls the first when it finds a replay asked for in real time still waiting or
        running, just before it takes it back or waits for it (the moment a tick under way may
        take it); the tick calls the second when it has taken a replay, before it runs it. */
    std::function<void()> offlineCatchUpSeam;
    std::function<void()> tickReplaySeam;
    /** GPU configurations that failed with an exception (the CPU path carried on). */
    std::atomic<uint32_t> gpuConfigureFailures { 0 };
    bool cpuStateStale = false;
    bool shadowWanted = false;
    bool skipCpuResetOnGap = false;
    uint64_t firstValidGpuBlock = 0;
    std::atomic<uint32_t> resyncCount { 0 };
    std::atomic<uint32_t> resyncFailures { 0 };
    /** Chunks whose output came from the GPU (tests, diagnostics). */
    std::atomic<uint64_t> gpuChunks { 0 };
    int32_t gpuModelKey = 0;
    bool gpuPathOn = false;
    int32_t gpuMaxBlock = 4096;
    int32_t gpuBlock = 0;
    bool gpuPossible = false;
    int32_t preparedBlock = 0;
    int32_t candidateBlock = 0;
    int32_t candidateRepeats = 0;
    bool gpuLocked = false;
    double samplesAtBlockSize = 0.0;
    int64_t gpuSwitchTimeNs = 0;
    /** Written by the preparing thread and by the user's GPU switch (message thread). */
    std::atomic<int32_t> quickReprepareCount { 0 };
    std::atomic<bool> reprepareLock { false };
    /** The user's switch lifted the lock: the audio thread clears gpuLocked before its next block. */
    std::atomic<bool> gpuUnlockRequested { false };
    std::atomic<bool> gpuEnabled { true };
    std::atomic<bool> priming { false };
    int32_t primingCountdown = 0;
    int32_t primingDeliveries = 0;
    int32_t primingChunks = 0;
    int32_t shadowCountdown = 0;
    /** {mode, reduction} the weights the model runs with were made for; written where those
        weights change (the model load, the audio thread taking new ones), compared by the audio
        thread and the listener. */
    std::array<std::atomic<float>, 2> weightsConditioning { 0.0f, 0.5f };
    std::vector<float> hyperInput;
    /** The newest weights the tick computed, until the audio thread takes them at a chunk. */
    WeightHandOver weightHandOver;
    /** {mode, reduction} of the newest weights computed (the tick, or the offline audio thread,
        both under tickMutex). */
    std::array<float, 2> computedConditioning { 0.0f, 0.5f };
    /** The weight tensors in use, in order, for the GPU client (rebuilt with the model, under
        the engine mutex). */
    std::vector<const float*> weightPointers;

    // Streaming.
    double hostRate = 48000.0;
    double internalRate = 48000.0;
    int32_t hostBlock = 256;
    int32_t chunkSize = 256;
    int32_t baseLatency = 256;
    EngineRing nonSilentRing;
    /** 1 for each output sample that comes from a chunk the model could not run, aligned with the
        output rings. */
    EngineRing unprocessedRing;
    /** Output has been produced since the last preparation or restart: a stream reset from here
        on is a break in the processed signal. */
    bool streamStarted = false;
    /** No block has come since the last preparation or restart. */
    bool firstBlockPending = true;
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
    /** The host's rate that raised alertPending last (written before the flag). */
    std::atomic<double> unsupportedRate { 0.0 };
    std::atomic<bool> channelSwitchPending { false };
    std::atomic<bool> dualMono { true };
    std::atomic<bool> alertShown { false };
    std::atomic<bool> inputStereo { false };
    /** The audio thread has seen the pending channel switch and runs no chunk until it is done. */
    std::atomic<bool> channelSwitchAcknowledged { false };
    /** Set by the tick after a load or a channel switch: the audio thread empties its rings and
        FIFOs before its next chunk (only the audio thread touches them). */
    std::atomic<bool> streamResetRequested { false };
    /** Set by a preparation: the first offline block restarts the model's state. */
    std::atomic<bool> modelRestartPending { false };
    /** The audio thread is inside processEngineBlock. */
    std::atomic<bool> audioInBlock { false };
    /** Chunk length the tick warms a new model up with (the audio thread's current chunk size). */
    std::atomic<int32_t> warmUpLength { 256 };

    // Diagnostics: chunks that passed unprocessed because the model run failed, and why.
    std::atomic<uint32_t> failedChunks { 0 };
    std::atomic<uint32_t> busyChunks { 0 };
    std::array<char, 256> lastRunError {};
    std::atomic<uint32_t> tickFailures { 0 };
    std::string lastTickError() const;

    // Models that cannot be loaded. The engine then passes its blocks through unprocessed, and
    // says why: the editor shows modelFailure(), and a host that runs the engine is told through
    // reportModelFailure.
    /** Why the last model load failed and what becomes of the audio meanwhile, for example "the
        models for 48 and 24 kHz cannot be loaded: /x/Contents/Resources/style.rsc is missing;
        audio at those rates passes through unprocessed"; empty when the last load succeeded or
        none failed. Not for the audio thread (it takes a lock). */
    std::string modelFailure() const;
    /** True while the engine has no models because loading them failed: every block passes
        through unprocessed until a block at another sample rate has a pair loaded. Reads atomics
        only. */
    bool modelsUnavailable() const noexcept { return modelLoadFailed.load() && ! audioModelPresent.load(); }
    /** The last model load failed (set and cleared by the tick). */
    std::atomic<bool> modelLoadFailed { false };
    /** Counts failed loads, so that a reader can tell a new failure from one it has shown. */
    std::atomic<uint32_t> modelFailureCount { 0 };
    /** Tells the user why the models cannot be loaded (modelFailure()): the tick calls it once per
        failed load, as soon as the engine has been prepared (a host that only looks at the
        plug-in runs none of its audio, and is not told), and must not wait for it. The processor
        gives it postModelFailureNotice; empty: nothing is told. */
    std::function<void (const std::string& reason)> reportModelFailure;
    /** A failed load that reportModelFailure has not been told of yet. */
    std::atomic<bool> modelFailureUnreported { false };
    /** Set by every preparation. */
    std::atomic<bool> enginePrepared { false };
    /** Records a failed load of the pair for `rate`: `why` is what is wrong with its files or
        the runtime (tick steps only). */
    void recordModelFailure (int32_t rate, const std::string& why);
    mutable std::mutex modelFailureMutex;
    std::string modelFailureText;

    // Threads and the rest.
    std::mutex engineMutex;
    /** Held by each run of the tick's steps: the periodic thread's, and the offline audio
        thread's catch-up before a block (which then runs them on the background worker). Taken
        before engineMutex, never after. */
    std::mutex tickMutex;
    std::atomic<bool> offlineMode { false };
    BackgroundWorker backgroundWorker;
    std::array<std::unique_ptr<GainReductionMeter>, 2> grMeter;
    std::array<juce::LagrangeInterpolator, 2> inputResamplers;
    std::array<juce::LagrangeInterpolator, 2> outputResamplers;
    juce::AudioBuffer<float> internalBuffer;
    juce::AudioBuffer<float> hostOutBuffer;
    PeriodicRunner periodicRunner;

private:
    /** Output samples [from, to) from the rings through the silence gate; returns how many of
        them come from chunks the model could not run. */
    int32_t produceOutput (juce::AudioBuffer<float>& buffer, int32_t from, int32_t to, bool stereo, bool twoStreams,
                        int32_t silentLimit, float rise, float fall) noexcept;
    /** Runs the CPU model on `input` (streams x L floats) into `cpuOutput`. False when the run
        could not be made (busy mutex in real-time operation, a runtime error). */
    bool runCpuModel (const float* input, int32_t streams, int32_t length) noexcept;
    /** Empties the rings and FIFOs; a reset in the middle of a stream marks the new stream's
        first samples (the rings' delay) unprocessed. */
    void resetStream() noexcept;
    /** The block entry's readiness tests (layout, rate, pending work); sets the request flags. */
    bool readyForBlock (int32_t channels, double rate) noexcept;
    bool weightsCurrent() const noexcept;
    /** Offline: runs the tick's steps on the background worker while the audio thread waits
        (the caller holds tickMutex). */
    void runPendingWorkNow() noexcept;
    /** At a chunk boundary: real time takes the newest weights the tick computed (if the engine
        mutex is free); offline computes and installs the weights of the mode and reduction set
        now, waiting for them. Hands them to the GPU client too. */
    void applyNewWeights() noexcept;
    /** Offline: computes the weights of the mode and reduction set now and installs them, on the
        background worker while the audio thread waits (the caller holds tickMutex). */
    void installCurrentWeights() noexcept;
    /** The tick's replay for a CPU model that is behind, when the audio thread asked for one. */
    void runCatchUpJob() noexcept;
    /** The tick's steps; the caller holds tickMutex. */
    void runTickSteps();
    /** Offline: puts the CPU model into the state of a freshly loaded one (zero state, then
        silence in chunks of `length`), on the background worker while the audio thread waits. */
    void restartModelState (int32_t length) noexcept;
    /** True when this block's input and output feed the loudness meter. */
    bool measuresLoudness() const noexcept;
    /** Latency in internal samples: the loudness meter's input delay. */
    int32_t meterDelaySamples() const noexcept;
    /** The make-up a stream starts with: where the auto-gain mode in effect at its first block
        puts it (Static at its value, Snap at its held or restored value, Track from a zero
        offset). */
    float makeupAtStart() const noexcept;
    /** Holds a Snap make-up value (clamped to +-15 dB; 0 when not finite). */
    void holdSnapValue (float db) noexcept;
    void resetResampling() noexcept;
    void retimeMeters();
    void setSlowRelease();
    /** Runs the model on silence (warmUpRuns chunks of `length`, or of warmUpLength): its state
        settles, and the runtime has planned that chunk length. Engine mutex held. */
    void warmUpModel (int32_t streams, int32_t length = 0);
    void recordTickError (const char* step, const char* what);
    int64_t nowNs() const noexcept;

    // GPU path steps (GpuPath.cpp).
    void installGpuBundle() noexcept;
    /** Audio thread: withdraws the bundle's waiting replay and adds it to retiredGpu. */
    void retireGpuBundle (std::unique_ptr<GpuBundle> bundle) noexcept;
    void addRetiredGpu (GpuBundle* bundle) noexcept;
    /** True when the bundle's replay was waiting and is now withdrawn; false when none was
        waiting or the tick has taken it. */
    bool withdrawCatchUp (GpuBundle& bundle) noexcept;
    /** Frees the retired bundles: the tick's steps only (under tickMutex), after any replay they
        took has run. */
    void collectRetiredGpu() noexcept;
    bool gpuPathSelected (bool twoStreams) const noexcept;
    /** The chunk on the GPU path; false when the CPU had to fill in and could not. */
    bool processGpuChunk (int32_t length, bool twoStreams);
    bool primingStep (bool delivered, int32_t length) noexcept;
    bool handleGpuResult (bool delivered, int32_t length, bool twoStreams);
    /** The CPU model on the aligned chunk, into chunkOutput; false when it could not run. */
    bool cpuRunAligned (int32_t length, bool twoStreams);
    void catchUpCpu (int32_t length, bool twoStreams);
    /** Leaving the GPU path: brings the CPU model to the state after the newest chunk (from the
        GPU's state snapshot when it did not follow the GPU) and keeps the old path's next output
        for the fade. When it cannot at once, the CPU model is marked behind. */
    void leaveGpuPath (int32_t length, bool twoStreams) noexcept;
    /** While the CPU model is behind (the current chunk is in the history): true once it holds
        the state before the current chunk. In real time it asks the engine's thread for the
        replay and never waits; offline it replays at once, taking back a request from real time
        that still waits for the tick, or waiting for the tick to finish one it is running. */
    bool catchUpBehind (int32_t length, bool twoStreams) noexcept;
    void reseedGpuFromCpu (int32_t length, bool twoStreams);
    bool cpuToGpuState (std::vector<float>& buffer) noexcept;
    bool gpuToCpuState (const std::vector<float>& buffer) noexcept;
    /** Appends the chunk of each stream to the history (audio thread; the installed bundle's). */
    void recordHistory (int32_t length, bool twoStreams) noexcept;
    /** `length` samples per stream of the history, starting `back` samples before its end,
        stream after stream in `destination`. */
    void readHistory (int64_t back, int32_t length, bool twoStreams, float* destination) const noexcept;
    /** The chunk `age` chunks before the newest (0 the newest), of the GPU path's length, laid
        end to end in replayScratch. */
    const float* historyInput (int32_t age, int32_t length, bool twoStreams) noexcept;
    /** Runs a replay's pieces through the CPU model, from a zero state if it asks for one (the
        caller holds the engine mutex). False when the model refuses it. */
    bool runReplay (const GpuBundle::CatchUp& job) noexcept;
    void publishGpuState() noexcept;
    /** Runs `work` (returning bool) with the engine mutex held: on the background worker and
        waiting for the mutex offline, on this thread and only if the mutex is free in real
        time. False when it could not run, returned false or raised. */
    template <typename Work>
    bool withModel (Work&& work) noexcept;
    /** Zeroes the CPU model's recurrent state in place, under the engine mutex as withModel
        takes it. */
    bool tryResetCpuState() noexcept;

    /** Output of the last CPU run (streams x L floats), valid until the next run. */
    const float* cpuOutput = nullptr;

    double lastPrepareRate = 0.0;
    int32_t lastPrepareBlock = 0;
    int32_t lastPrepareChannels = 0;
    int32_t preparedMaxBlock = 0;

    // Resampling: host samples carried to the next block, and the engine's internal output not
    // yet turned back into host samples.
    static constexpr int32_t resampleCarry = 8;
    std::array<std::array<float, resampleCarry>, 2> inputCarry {};
    int32_t inputCarryCount = 0;
    double inputPosition = 1.0;
    double outputPosition = 1.0;
    juce::AudioBuffer<float> resampleInput;
    juce::AudioBuffer<float> internalOutput;
    int32_t internalOutputCount = 0;
    /** The last resampled block's result: a block too short for one internal sample gives what
        the internal output already queued, which is as processed as the block that queued it. */
    bool resampledProcessed = false;

    mutable std::mutex tickErrorMutex;
    std::string tickError;
};
} // namespace Pellucida
