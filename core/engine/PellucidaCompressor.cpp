// The engine's streaming: rates, preparation, latency and the block entry.
#include "core/engine/PellucidaCompressor.h"

#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Pellucida
{
namespace
{
// Time constants of the gain-reduction meters: threshold, reference follower rise and fall,
// signal follower rise and fall, smoother rise and fall (seconds).
constexpr double meterThreshold = 0.02;
constexpr double meterTimes[6] = { 0.04, 0.035, 0.04, 0.035, 0.15, 0.15 };

constexpr float sumScale = 0.6931472f; // ln 2: the stereo sum's level into the one-stream model

// Marks the audio thread as inside a block for as long as the scope lasts.
struct InBlockScope
{
    std::atomic<bool>& flag;
    explicit InBlockScope (std::atomic<bool>& f) noexcept : flag (f) { flag.store (true); }
    ~InBlockScope() { flag.store (false); }
};

bool isValidChunk (int32_t n) noexcept
{
    return n >= 256 && n <= 4096 && n % 256 == 0;
}

// The host's rate is the one the engine was prepared for. NaN is the same rate as NaN here: a
// host that prepares at NaN and plays at NaN meets an unsupported rate, as at 0 or an infinity.
bool sameRate (double a, double b) noexcept
{
    return a == b || (std::isnan (a) && std::isnan (b));
}

// A sample that is not a number (NaN, infinite) enters the network as silence: it would stay in
// the network's state for its whole memory.
inline float finiteSample (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

PellucidaCompressor::PellucidaCompressor()
{
    for (auto& meter : grMeter)
        meter = std::make_unique<GainReductionMeter> (48000.0, meterThreshold, meterTimes[0], meterTimes[1], meterTimes[2],
                                                      meterTimes[3], meterTimes[4], meterTimes[5]);
}

PellucidaCompressor::~PellucidaCompressor()
{
    // The tick uses everything below, so it stops first.
    periodicRunner.stop();
    backgroundWorker.stop();
    // The GPU clients go before the models (nothing uses them any more), retired ones too,
    // whatever their replay's state.
    catchUpBundle = nullptr;
    delete pendingGpu.exchange (nullptr);
    for (GpuBundle* bundle = retiredGpu.exchange (nullptr); bundle != nullptr;)
    {
        GpuBundle* const next = bundle->nextRetired;
        delete bundle;
        bundle = next;
    }
    gpu.reset();
    std::lock_guard<std::mutex> lock (engineMutex);
    audioModelPresent = false;
    audioModel.reset();
    hyperModel.reset();
}

int64_t PellucidaCompressor::nowNs() const noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PellucidaCompressor::allocateEngineBuffers()
{
    fifoFill = 0;
    for (auto& fifo : inputFifo)
        fifo.assign (maxChunk, 0.0f);
    for (auto& ring : outputRing)
        ring.allocate (ringCapacity, ringDelay);
    nonSilentRing.allocate (ringCapacity, ringDelay);
    unprocessedRing.allocate (ringCapacity, ringDelay);
    silentSamples = silentForever;
    modelInputScratch.assign (2 * maxChunk, 0.0f);
    for (auto& buffer : chunkOutput)
        buffer.assign (maxChunk, 0.0f);
    for (auto& buffer : fadeFrom)
        buffer.assign (maxChunk, 0.0f);
    alignedInput.assign (2 * maxChunk, 0.0f);
    replayScratch.assign (2 * maxChunk, 0.0f);
}

int32_t PellucidaCompressor::checkSampleRate (double rate)
{
    if (rate == 44100.0 || rate == 48000.0 || rate == 88200.0 || rate == 96000.0)
    {
        internalRate = rate;
        resampling = false;
        hostPerInternal = 1.0;
        baseLatency = nativeLatency;
        return 0;
    }
    if (rate == 22050.0 || rate == 24000.0)
    {
        resampling = true;
        hostPerInternal = 0.5;
        baseLatency = doubledRateLatency;
        internalRate = 2.0 * rate;
        return 0;
    }
    if (rate == 176400.0 || rate == 192000.0)
    {
        resampling = true;
        hostPerInternal = 2.0;
        baseLatency = halvedRateLatency;
        internalRate = rate / 2.0;
        return 0;
    }
    return 1;
}

void PellucidaCompressor::retimeMeters()
{
    for (auto& meter : grMeter)
        meter->retime (internalRate, meterThreshold, meterTimes[0], meterTimes[1], meterTimes[2], meterTimes[3],
                       meterTimes[4], meterTimes[5]);
    // A new rate changes the slow coefficient too.
    setSlowRelease();
}

void PellucidaCompressor::setSlowRelease()
{
    for (auto& meter : grMeter)
        meter->setSlowRelease (static_cast<double> (grReleaseMs) / 1000.0);
}

void PellucidaCompressor::prepareEngine (double sampleRate, int32_t maximumBlockSize, int32_t channels)
{
    enginePrepared = true;
    const bool supported = checkSampleRate (sampleRate) == 0;
    retimeMeters();
    // A supported rate ends an unsupported period: a later unsupported rate alerts again.
    if (supported)
    {
        alertPending = false;
        alertShown = false;
    }

    // Auto gain measures afresh at the internal rate. A request to measure anew (auto gain just
    // switched on, "Snap again") is met here rather than after the first block's input was
    // measured, so a render's first block counts as every later render's does.
    loudnessMeter.prepareLoudnessMeter (internalRate, 5.0, 0.2, 0.4, -60.0, -70.0, 2.0, 0.0132);
    trackOffsetDb = 0.0f;
    trackActive = false;
    lastStaticMakeupDb = staticMakeupDb.load();
    lastInputTrimDb = inputTrimDb.load();
    if ((snapRearm.exchange (false) | captureRequested.exchange (false)) && activeAutoGainMode == autoGainSnap)
        snapCapturing = true;

    // Re-preparation check: identical, quick re-preparations with the GPU path off lock it off.
    const bool same = sampleRate == lastPrepareRate && maximumBlockSize == lastPrepareBlock && channels == lastPrepareChannels;
    const bool quick = same && gpuPossible && gpuSwitchTimeNs != 0 && nowNs() - gpuSwitchTimeNs < 1000000000LL;
    const bool gpuWasOn = gpuPathOn;
    if (! same)
    {
        quickReprepareCount = 0;
        reprepareLock = false;
    }
    else if (! quick || gpuWasOn)
    {
        quickReprepareCount = 0;
    }
    else if (++quickReprepareCount >= 3)
    {
        reprepareLock = true;
    }
    bool reenable = false;
    if (same && quick && gpuWasOn && gpuBlock != maximumBlockSize)
        reenable = true;
    const int32_t oldGpuBlock = gpuBlock;
    lastPrepareRate = sampleRate;
    lastPrepareBlock = maximumBlockSize;
    lastPrepareChannels = channels;
    gpuSwitchTimeNs = 0;

    gpuEngineAvailable = gpu::GpuEngineClient::isEngineAvailable();
    gpuPossible = ! resampling && isValidChunk (maximumBlockSize) && gpuEngineAvailable.load();
    gpuPathOn = gpuPossible;
    preparedBlock = maximumBlockSize;
    candidateBlock = candidateRepeats = 0;
    gpuLocked = false;
    samplesAtBlockSize = 1.0e15;
    gpuMaxBlock = std::max (4096, 2 * maximumBlockSize);
    gpuBlock = maximumBlockSize;
    if (gpuPossible)
    {
        if (reprepareLock)
        {
            gpuLocked = true;
            gpuPathOn = false;
        }
        else if (quick && ! gpuWasOn)
            gpuPathOn = false;
        hostBlock = chunkSize = maximumBlockSize;
        for (auto& buffer : chunkOutput)
            std::fill (buffer.begin(), buffer.end(), 0.0f);
        historyLength = 0;
        if (reenable && ! reprepareLock)
        {
            std::lock_guard<std::mutex> lock (engineMutex);
            enableGpuBlock (oldGpuBlock);
            samplesAtBlockSize = 1.0e15;
            gpuSwitchTimeNs = 0;
        }
    }
    // The installed client belongs to the audio thread: it resets it before its next chunk.
    gpuResetRequested = true;
    shadowWanted = true;

    // Buffers for the longest block (the processor never hands over a longer one).
    const int32_t maxBlock = std::max (maximumBlockSize, 1);
    preparedMaxBlock = supported ? maxBlock : 0;
    const int32_t maxInternal = static_cast<int32_t> (std::ceil ((maxBlock + resampleCarry) / hostPerInternal)) + resampleCarry;
    const int32_t c = std::clamp (channels, 1, 2);
    resampleInput.setSize (c, maxBlock + resampleCarry, false, false, true);
    internalBuffer.setSize (c, maxInternal, false, false, true);
    internalOutput.setSize (c, maxInternal + resampleCarry, false, false, true);
    resetResampling();

    primingDeliveries = primingChunks = shadowCountdown = 0;
    primingCountdown = offlineMode.load() ? 0 : pipelineDepth;
    priming = ! offlineMode.load();

    // A preparation starts a fresh stream: the rings' contents, the make-up gain and its ramp
    // (Static at its value, Snap at its held value, Track from a zero offset), the GPU path's
    // flags and, offline, from the first block on, the model's recurrent state do not carry over
    // from an earlier render, so that rendering the same input again gives the same samples. (In
    // real time the model's state carries on: restarting it would make the audio thread wait.)
    streamStarted = false;
    resetStream();
    streamResetRequested = false;
    modelRestartPending = true;
    makeupDb = makeupAtStart();
    autoGainDb = makeupDb;
    appliedMakeupDb = autoGainEnabled.load() ? makeupDb : outputGainDb.load() + 10.0f;
    gpuPathWasTaken = false;
    cpuStateStale = false;
    cpuBehind = false;
    cpuFollowsTo = -1;
    skipCpuResetOnGap = false;
    firstValidGpuBlock = 0;
    fadeLength = 0;
    firstBlockPending = true;

    const int32_t streams = inputStereo.load() && dualMono.load() ? 2 : 1;
    // The latency the processor reports from here: that of the GPU path when it is on (a first
    // block shorter than the prepared size keeps it, see processEngineBlock), else the CPU's.
    const bool clientReady = configureGpu (streams);
    gpuPathLive = gpuPathOn && gpuEnabled.load() && clientReady;
    gpuPathOnPublished = gpuPathOn;
    gpuClientState = clientReady ? 2 : (gpuEngineAvailable.load() ? 1 : 0);

    // The meter's input delay follows the latency; its line is long enough for the largest
    // latency this preparation can lead to, so a later change never allocates.
    const double f = resampling ? hostPerInternal : 1.0;
    const int32_t maximumDelay = gpuPossible
                                     ? std::max (meterDelaySamples(),
                                                 static_cast<int32_t> (std::lround ((pipelineDepth * preparedBlock + baseLatency) / f)))
                                     : meterDelaySamples();
    loudnessMeter.setDelay (meterDelaySamples(), maximumDelay);
}

int32_t PellucidaCompressor::meterDelaySamples() const noexcept
{
    const double f = resampling ? hostPerInternal : 1.0;
    return static_cast<int32_t> (std::lround (getCurrentLatency() / f));
}

bool PellucidaCompressor::measuresLoudness() const noexcept
{
    if (! autoGainEnabled.load (std::memory_order_acquire))
        return false;
    if (activeAutoGainMode == autoGainStatic)
        return false;
    return ! (activeAutoGainMode == autoGainSnap && ! snapCapturing);
}

void PellucidaCompressor::resetResampling() noexcept
{
    for (auto& r : inputResamplers)
        r.reset();
    for (auto& r : outputResamplers)
        r.reset();
    inputCarryCount = 0;
    internalOutputCount = 0;
    resampledProcessed = false;
    inputPosition = outputPosition = 1.0;
}

int32_t PellucidaCompressor::getCurrentLatency() const noexcept
{
    return isGpuPathActive() ? chunkSize * pipelineDepth + baseLatency : baseLatency;
}

int32_t PellucidaCompressor::getMaximumLatency() const noexcept
{
    return gpuPossible ? preparedBlock * pipelineDepth + baseLatency : baseLatency;
}

void PellucidaCompressor::setOfflineMode (bool on)
{
    const bool was = offlineMode.exchange (on);
    if (on && ! was)
    {
        // An offline render starts from the model state a freshly loaded model has, also when
        // the host switches from real time to offline without a preparation.
        modelRestartPending = true;
        try
        {
            backgroundWorker.start();
        }
        catch (...)
        {
            // Without the worker the model runs on the calling thread; rendering still works.
        }
    }
    if (on != was && on)
    {
        priming = false;
        primingCountdown = 0;
    }
}

void PellucidaCompressor::resetStream() noexcept
{
    for (auto& ring : outputRing)
        ring.reset();
    nonSilentRing.reset();
    // The new stream's first samples are the rings' zeros, not a continuation of the audio that
    // was playing: in the middle of a stream they count as unprocessed, so that the processor
    // crossfades to its dry signal for them rather than outputting the zeros.
    unprocessedRing.reset (streamStarted ? 1.0f : 0.0f);
    silentSamples = silentForever;
    silenceGate = 0.0f;
    fifoFill = 0;
    fadeLength = 0;
}

void PellucidaCompressor::restartModelState (int32_t length) noexcept
{
    auto work = [this, length] {
        std::lock_guard<std::mutex> lock (engineMutex);
        if (audioModel == nullptr || hyperModel == nullptr)
            return;
        try
        {
            // The state of a freshly loaded model: zeros, then the warm-up's silence, with the
            // weights of this moment.
            audioModel->resetState();
            warmUpModel (audioModel->getChannelCount(), length);
        }
        catch (...)
        {
            // The model keeps the state it had; it runs on as before.
        }
    };
    try
    {
        backgroundWorker.runJob (work);
    }
    catch (...)
    {
    }
}

void PellucidaCompressor::restartStreaming()
{
    streamStarted = false;
    firstBlockPending = true;
    resetStream();
    resetResampling();
    primingCountdown = pipelineDepth;
    primingDeliveries = 0;
    primingChunks = 0;
    shadowCountdown = 0;
    priming = true;
    gpuResetRequested = true;
}

int32_t PellucidaCompressor::produceOutput (juce::AudioBuffer<float>& buffer, int32_t from, int32_t to, bool stereo,
                                            bool twoStreams, int32_t silentLimit, float rise, float fall) noexcept
{
    float* left = buffer.getWritePointer (0);
    float* right = stereo ? buffer.getWritePointer (1) : nullptr;
    int32_t unprocessed = 0;
    if (from < to)
        streamStarted = true;
    for (int32_t j = from; j < to; ++j)
    {
        if (unprocessedRing.read() > 0.5f)
            ++unprocessed;
        if (nonSilentRing.read() > 0.5f)
            silentSamples = 0;
        else if (silentSamples < silentForever)
            ++silentSamples;
        const float target = silentSamples < silentLimit ? 1.0f : 0.0f;
        if (silenceGate < target)
            silenceGate = std::min (silenceGate + rise, 1.0f);
        else if (silenceGate > target)
            silenceGate = std::max (silenceGate - fall, 0.0f);

        const float first = outputRing[0].read() * silenceGate;
        left[j] = first;
        if (right != nullptr)
            right[j] = twoStreams ? outputRing[1].read() * silenceGate : first;
    }
    return unprocessed;
}

bool PellucidaCompressor::readyForBlock (int32_t c, double rate) noexcept
{
    if (reloadModelsPending.load())
        return false;
    if (channelSwitchPending.load())
    {
        // The tick may now change the model's channel count: this block stays away from it.
        channelSwitchAcknowledged = true;
        return false;
    }

    const bool stereo = c >= 2;
    const bool twoStreams = stereo && dualMono.load();
    if (c <= 2)
        inputStereo = stereo;
    if (audioModelPresent.load() && c <= 2 && audioModel->getChannelCount() != (twoStreams ? 2 : 1))
    {
        channelSwitchPending = true;
        channelSwitchAcknowledged = true;
        return false;
    }

    if (rate != hostRate)
    {
        if (checkSampleRate (rate) != 0)
        {
            unsupportedRate = rate;
            alertPending = true;
            return false;
        }
        hostRate = rate;
        reloadModelsPending = true;
        channelSwitchPending = true;
        channelSwitchAcknowledged = true;
        alertPending = false;
        return false;
    }

    return audioModelPresent.load();
}

bool PellucidaCompressor::weightsCurrent() const noexcept
{
    return weightsConditioning[0].load() == mode.load() && weightsConditioning[1].load() == reduction.load();
}

void PellucidaCompressor::runPendingWorkNow() noexcept
{
    // The audio thread waits here and stays away from the model, so a pending layout switch may
    // run. The acknowledgement lasts only as long as the wait: afterwards the audio thread runs
    // chunks again, and a switch asked for later must wait for its next acknowledgement.
    if (channelSwitchPending.load())
        channelSwitchAcknowledged = true;
    auto work = [this] { runTickSteps(); };
    try
    {
        backgroundWorker.runJob (work);
    }
    catch (...)
    {
        // The steps record their own failures; nothing else is expected from the hand-over.
    }
    channelSwitchAcknowledged = false;
}

bool PellucidaCompressor::processEngineBlock (juce::AudioBuffer<float>& buffer, double rate)
{
    const int32_t n = buffer.getNumSamples();
    const int32_t c = buffer.getNumChannels();
    if (n <= 0 || c < 1)
        return false;
    // A rate the engine was not prepared for: nothing is processed until the next preparation.
    if (preparedMaxBlock == 0 || ! sameRate (rate, lastPrepareRate))
    {
        // Prepared for a rate the engine does not support: the tick shows the alert (once), at
        // once rather than at its next turn, which a short render can end before: offline the
        // audio thread may wait for it, in real time it wakes it (waking takes no lock).
        if (sameRate (rate, lastPrepareRate))
        {
            unsupportedRate = rate;
            if (! alertPending.exchange (true) && ! alertShown.load())
            {
                if (offlineMode.load())
                {
                    const std::lock_guard<std::mutex> tickLock (tickMutex);
                    runPendingWorkNow();
                }
                else
                {
                    periodicRunner.wake();
                }
            }
        }
        return false;
    }

    const InBlockScope inBlock (audioInBlock);
    bool ready = false;
    if (offlineMode.load())
    {
        // Offline rendering may wait: whatever the tick still has to do for this block (a model
        // load, a layout switch) is done now, so no block passes unprocessed; the weights follow
        // the mode and reduction at every chunk (processChunk). The tick's lock also keeps a tick
        // that is under way from finishing half of it meanwhile. One step can reveal the next (a
        // load for a new rate, then the layout of its model), so the tests run again after each
        // round, for as many rounds as there are steps.
        const std::lock_guard<std::mutex> tickLock (tickMutex);
        ready = readyForBlock (c, rate);
        for (int round = 0; round < 3; ++round)
        {
            if (! (reloadModelsPending.load() || channelSwitchPending.load()))
                break; // nothing to wait for (models that could not be loaded stay missing)
            runPendingWorkNow();
            ready = readyForBlock (c, rate);
        }
        // The first block after a preparation starts from the state a freshly loaded model has
        // (with the weights of this moment), whatever an earlier render or the load's timing
        // left, so that a render repeats exactly.
        if (ready && audioModelPresent.load() && ! weightsCurrent())
            installCurrentWeights();
        if (ready && modelRestartPending.exchange (false))
            restartModelState (std::clamp ((n / minChunk) * minChunk, minChunk, maxChunk));
    }
    else
    {
        // Real time carries the model's state on (a restart here would wait for the worker).
        modelRestartPending = false;
        ready = readyForBlock (c, rate);
    }
    if (! ready)
        return false;

    // The layout is read once per block.
    const bool stereo = c >= 2;
    const bool twoStreams = stereo && dualMono.load();

    if (streamResetRequested.exchange (false))
        resetStream();

    // Real time: the tick recomputes the weights; the listener wakes it when they change, and so
    // does this block when it finds them behind (waking takes no lock).
    if (! offlineMode.load() && ! weightsCurrent() && ! weightsStale.exchange (true))
        periodicRunner.wake();

    // The first block of a stream may be shorter than the block size the GPU path was set up
    // for (a host that starts a render part-way into a block). Leaving the path for it would
    // change the latency reported at preparation; instead the stream starts with as much silence
    // in front as the block lacks, and the output skips as much, so the first chunk is a whole
    // one and the latency stays what was reported, on either path.
    const bool firstBlock = firstBlockPending;
    firstBlockPending = false;
    const bool padFirstBlock = firstBlock && gpuPossible && gpuPathOn && fifoFill == 0 && n < gpuBlock;

    // Steady-block detection for the GPU path (only while the path is possible).
    if (gpuUnlockRequested.exchange (false))
        gpuLocked = false;
    if (gpuPossible)
    {
        installGpuBundle();
        if (padFirstBlock)
        {
            const int32_t lead = gpuBlock - n;
            for (auto& fifo : inputFifo)
                std::fill_n (fifo.begin(), lead, 0.0f);
            fifoFill = lead;
            for (auto& ring : outputRing)
                ring.skip (lead);
            nonSilentRing.skip (lead);
            unprocessedRing.skip (lead);
            hostBlock = chunkSize = gpuBlock;
        }
        else if (n == gpuBlock && (gpuPathOn || gpuLocked))
        {
            samplesAtBlockSize += n;
        }
        else if (gpuPathOn)
        {
            // The next chunk leaves the GPU path, and the CPU model catches up from the history.
            gpuPathOn = false;
            gpuSwitchTimeNs = nowNs();
            if (samplesAtBlockSize < 10.0 * internalRate)
                gpuLocked = true;
            samplesAtBlockSize = 0.0;
            candidateBlock = candidateRepeats = 0;
        }
        else
        {
            samplesAtBlockSize += n;
            if (! gpuLocked && gpu != nullptr && gpu->client->instance != nullptr)
            {
                if (isValidChunk (n) && n <= preparedBlock)
                {
                    if (n == candidateBlock)
                    {
                        if (++candidateRepeats >= 4)
                            enableGpuBlock (n);
                    }
                    else
                    {
                        candidateBlock = n;
                        candidateRepeats = 1;
                    }
                }
                else
                    candidateBlock = candidateRepeats = 0;
            }
        }
        gpuPathLive = gpuPathSelected (twoStreams);
    }

    // Chunk size from the block length.
    if (n != hostBlock && ! padFirstBlock)
    {
        hostBlock = n;
        chunkSize = std::clamp ((n / 256) * 256, minChunk, maxChunk);
        warmUpLength = chunkSize;
        // A smaller chunk than the FIFO already holds: run whole chunks from its front now, so that
        // the FIFO never passes its end.
        while (fifoFill >= chunkSize)
        {
            processChunk (chunkSize, twoStreams);
            fifoFill -= chunkSize;
            for (int s = 0; s < (twoStreams ? 2 : 1); ++s)
                std::copy_n (inputFifo[(size_t) s].begin() + chunkSize, fifoFill, inputFifo[(size_t) s].begin());
        }
    }

    const int32_t silentLimit = static_cast<int32_t> (internalRate * 0.05);
    const float rise = 1.0f / static_cast<float> (std::max (internalRate * 0.001, 1.0));
    const float fall = 1.0f / static_cast<float> (std::max (internalRate * 0.01, 1.0));

    // The input's loudness, delayed by the latency so that it meets its own processed output.
    const bool metering = measuresLoudness();
    if (metering)
    {
        loudnessMeter.changeDelay (meterDelaySamples());
        loudnessMeter.measureInput (buffer.getArrayOfReadPointers(), c, n);
    }

    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = stereo ? buffer.getReadPointer (1) : nullptr;
    float* fifo0 = inputFifo[0].data();
    float* fifo1 = inputFifo[1].data();
    int32_t outPos = 0;
    int32_t unprocessed = 0;

    for (int32_t k = 0; k < n; ++k)
    {
        if (! stereo)
            fifo0[fifoFill] = finiteSample (in0[k]);
        else if (twoStreams)
        {
            fifo0[fifoFill] = finiteSample (in0[k]);
            fifo1[fifoFill] = finiteSample (in1[k]);
        }
        else
        {
            fifo0[fifoFill] = (finiteSample (in0[k]) + finiteSample (in1[k])) * sumScale;
        }
        ++fifoFill;

        if (fifoFill == minChunk && chunkSize > minChunk && k > chunkSize - minChunk)
        {
            processChunk (minChunk, twoStreams);
            fifoFill = 0;
        }
        if (fifoFill == chunkSize)
        {
            processChunk (chunkSize, twoStreams);
            fifoFill = 0;
        }
        if ((k + 1) % chunkSize == 0)
        {
            const int32_t to = std::min (outPos + chunkSize, n);
            unprocessed += produceOutput (buffer, outPos, to, stereo, twoStreams, silentLimit, rise, fall);
            outPos = to;
        }
    }
    unprocessed += produceOutput (buffer, outPos, n, stereo, twoStreams, silentLimit, rise, fall);

    if (metering && ! warmingUp)
        loudnessMeter.measureOutput (buffer.getArrayOfReadPointers(), c, n);

    updateAutoGain (buffer, n);
    // Samples of a chunk the model could not run: the block is not the engine's output. The
    // caller passes its delayed dry signal (at unity, untrimmed) instead.
    return unprocessed == 0;
}
} // namespace Pellucida
