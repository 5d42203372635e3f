// The GPU path of chunk processing: the hand-over of configured clients to the audio thread,
// priming, the CPU shadow, state re-sync between the CPU model and the GPU, and the switches.
#include "core/PellucidaCompressor.h"

#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "gpu/runtime/GpuInstance.h"

#include <algorithm>
#include <cstring>

namespace Pellucida
{
namespace
{
constexpr int32_t shadowChunks = 12;
constexpr int32_t resyncTimeoutOfflineMs = 500;

bool anyNonSilent (const float* samples, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i)
        if (std::abs (samples[i]) >= 1.0e-9f)
            return true;
    return false;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Hand-over between the configuring threads and the audio thread.

void PellucidaCompressor::retireGpuBundle (std::unique_ptr<GpuBundle> bundle) noexcept
{
    if (bundle == nullptr)
        return;
    for (auto& slot : retiredGpu)
    {
        GpuBundle* expected = nullptr;
        if (slot.compare_exchange_strong (expected, bundle.get()))
        {
            bundle.release();
            return;
        }
    }
    // Never expected (the tick empties the slots at every configuration and every run); the
    // bundle is kept alive rather than freed on the audio thread.
    bundle.release();
}

void PellucidaCompressor::collectRetiredGpu()
{
    for (auto& slot : retiredGpu)
        delete slot.exchange (nullptr);
}

void PellucidaCompressor::installGpuBundle() noexcept
{
    if (GpuBundle* incoming = pendingGpu.exchange (nullptr))
    {
        retireGpuBundle (std::move (gpu));
        if (incoming->client != nullptr)
            gpu.reset (incoming);
        else
            retireGpuBundle (std::unique_ptr<GpuBundle> (incoming));
        // A new instance starts from zero state: prime it and shadow it like after a reset.
        historyAligned = false;
        shadowWanted = true;
        priming = ! offlineMode.load();
        primingCountdown = offlineMode.load() ? 0 : pipelineDepth;
        primingDeliveries = primingChunks = 0;
        firstValidGpuBlock = 0;
        cpuStateStale = false;
    }
    if (gpu == nullptr)
    {
        gpuResetRequested = false;
        gpuResetAllRequested = false;
        return;
    }
    auto& client = *gpu->client;
    if (client.userSynchronous != offlineMode.load())
        client.setSynchronous (offlineMode.load());
    if (gpuResetAllRequested.exchange (false))
    {
        client.resetAll();
        shadowWanted = true;
        gpuResetRequested = false;
    }
    if (gpuResetRequested.exchange (false))
    {
        client.reset();
        shadowWanted = true;
    }
    if (gpuWeightsStaged.load())
    {
        if (client.updateWeights (gpuWeightPointers.data(), (int32_t) gpuWeightPointers.size()) || client.instance == nullptr)
            gpuWeightsStaged = false;
    }
}

void PellucidaCompressor::stageGpuWeights()
{
    if (hyperModel == nullptr)
        return;
    // The audio thread still copies the previous set: try again on the next run of the tick.
    if (gpuWeightsStaged.load())
    {
        gpuWeightsDirty = true;
        return;
    }
    {
        std::lock_guard<std::mutex> lock (engineMutex);
        const auto& tensors = hyperModel->getWeightTensors();
        gpuWeightStaging = tensors;
    }
    gpuWeightPointers.clear();
    for (const auto& tensor : gpuWeightStaging)
        gpuWeightPointers.push_back (tensor.data());
    gpuWeightsDirty = false;
    gpuWeightsStaged = true;
}

void PellucidaCompressor::configureGpu (int32_t streams)
{
    collectRetiredGpu();
    auto bundle = std::make_unique<GpuBundle>();
    {
        std::lock_guard<std::mutex> lock (engineMutex);
        if (gpuPossible && ! effectModelBytes.empty() && effectModelSize != 0 && hyperModel != nullptr)
        {
            auto client = std::make_unique<gpu::GpuEngineClient>();
            client->setSampleRate (internalRate);
            client->setPipelineDepth (pipelineDepth);
            client->setSynchronous (offlineMode.load());
            if (client->configure (gpuModelKey, effectModelBytes.data(), (size_t) effectModelSize, streams, gpuMaxBlock))
            {
                // The configuring thread owns this client until the hand-over.
                std::vector<const float*> tensors;
                for (const auto& tensor : hyperModel->getWeightTensors())
                    tensors.push_back (tensor.data());
                client->updateWeights (tensors.data(), (int32_t) tensors.size());

                const size_t stateFloats = (size_t) client->getNumStreams() * (size_t) client->getStateSize();
                bundle->gpuStateBuffer.assign (stateFloats, 0.0f);
                bundle->cpuStateSnapshot.assign (stateFloats, 0.0f);
                size_t largest = 0;
                for (const auto& layer : client->modelDesc->layers)
                    if (layer.present)
                        largest = std::max (largest, (size_t) std::max (streams, 1) * (size_t) layer.inChannels
                                                         * (size_t) std::max (layer.kernel - 1, 0));
                bundle->layerStateScratch.assign (largest, 0.0f);

                // The CPU model has seen a chunk of this length once, with its state kept.
                if (audioModel != nullptr && gpuBlock > 0 && ! reloadModelsPending.load())
                {
                    const int32_t count = audioModel->getNumStateInputs();
                    std::vector<std::vector<float>> saved ((size_t) std::max (count, 0));
                    for (int32_t k = 0; k < count; ++k)
                    {
                        saved[(size_t) k].resize ((size_t) audioModel->getStateElementCount (k));
                        audioModel->readState (k, saved[(size_t) k].data());
                    }
                    try
                    {
                        const std::vector<float> zeros ((size_t) gpuBlock * (size_t) std::max (streams, 1), 0.0f);
                        if (audioModel->getChannelCount() == std::max (streams, 1))
                            audioModel->run (zeros, hyperModel->getWeightTensors(), gpuBlock);
                    }
                    catch (...)
                    {
                    }
                    bool restored = true;
                    for (int32_t k = 0; k < count; ++k)
                        restored = audioModel->writeState (k, saved[(size_t) k].data()) && restored;
                    if (! restored)
                        audioModel->resetState();
                }
                bundle->client = std::move (client);
            }
        }
    }
    // A bundle without client makes the audio thread drop its client. A bundle still waiting
    // was never installed: it is replaced.
    delete pendingGpu.exchange (bundle.release());
}

// ---------------------------------------------------------------------------------------------
// Status and switches.

bool PellucidaCompressor::gpuPathSelected (bool twoStreams) const noexcept
{
    return gpuPathOn && gpuEnabled.load() && gpu != nullptr && gpu->client->instance != nullptr
           && (! twoStreams || gpu->client->streams == 2);
}

bool PellucidaCompressor::isGpuPathActive() const noexcept
{
    return gpuPathLive.load();
}

void PellucidaCompressor::publishGpuState() noexcept
{
    gpuClientState = gpu != nullptr ? gpu->client->getState() : (gpuEngineAvailable.load() ? 1 : 0);
    gpuPathOnPublished = gpuPathOn;
}

EngineState PellucidaCompressor::getEngineState() const noexcept
{
    const int32_t state = gpuClientState.load();
    if (state < 2)
        return static_cast<EngineState> (state);
    if (! gpuPathOnPublished.load())
        return EngineState::gpuBlockSizeUnsupported;
    if (! gpuEnabled.load())
        return EngineState::gpuOff;
    return static_cast<EngineState> (state);
}

void PellucidaCompressor::setGpuEnabled (bool on)
{
    if (on)
    {
        // The installed client belongs to the audio thread: it resets it before its next chunk.
        gpuResetAllRequested = true;
        if (reprepareLock.exchange (false))
        {
            quickReprepareCount = 0;
            gpuUnlockRequested = true;
        }
    }
    gpuEnabled.exchange (on);
}

void PellucidaCompressor::enableGpuBlock (int32_t n)
{
    gpuBlock = hostBlock = chunkSize = n;
    for (auto& buffer : chunkOutput)
        std::fill (buffer.begin(), buffer.end(), 0.0f);
    for (auto& stream : chunkHistory)
        for (auto& slot : stream)
            std::fill (slot.begin(), slot.end(), 0.0f);
    historyIndex = 0;
    historyAligned = false;
    gpuResetRequested = true;
    shadowWanted = true;
    gpuPathOn = true;
    candidateBlock = candidateRepeats = 0;
    samplesAtBlockSize = 0.0;
    gpuSwitchTimeNs = nowNs();
    // The pipeline refills from here: prime it, so its first chunks never reach the output.
    priming = ! offlineMode.load();
    primingCountdown = offlineMode.load() ? 0 : pipelineDepth;
    primingDeliveries = primingChunks = 0;
}

// ---------------------------------------------------------------------------------------------
// CPU runs on the aligned history.

const float* PellucidaCompressor::historySlot (int32_t stream, int32_t age) const noexcept
{
    const int32_t slot = ((historyIndex - age) % historySlots + historySlots) % historySlots;
    return chunkHistory[(size_t) stream][(size_t) slot].data();
}

const float* PellucidaCompressor::historyInput (int32_t age, int32_t length, bool twoStreams) noexcept
{
    if (! twoStreams)
        return historySlot (0, age);
    std::copy_n (historySlot (0, age), length, replayScratch.data());
    std::copy_n (historySlot (1, age), length, replayScratch.data() + length);
    return replayScratch.data();
}

void PellucidaCompressor::cpuRunAligned (int32_t length, bool twoStreams)
{
    const int32_t streams = twoStreams ? 2 : 1;
    const float* input = historyInput (pipelineDepth, length, twoStreams);
    cpuStateStale = false;
    const bool ran = hyperModel != nullptr && audioModel != nullptr && runCpuModel (input, streams, length);
    // A run that could not be made passes the aligned chunk through, as the CPU path does.
    const float* output = ran ? cpuOutput : input;
    for (int32_t s = 0; s < streams; ++s)
        std::copy_n (output + s * length, length, chunkOutput[(size_t) s].data());
}

void PellucidaCompressor::catchUpCpu (int32_t length, bool twoStreams)
{
    if (! cpuStateStale || hyperModel == nullptr || audioModel == nullptr)
        return;
    const int32_t streams = twoStreams ? 2 : 1;
    runCpuModel (historyInput (pipelineDepth + 2, length, twoStreams), streams, length);
    runCpuModel (historyInput (pipelineDepth + 1, length, twoStreams), streams, length);
    cpuStateStale = false;
}

bool PellucidaCompressor::tryResetCpuState() noexcept
{
    if (audioModel == nullptr)
        return false;
    std::unique_lock<std::mutex> lock (engineMutex, std::defer_lock);
    if (offlineMode.load())
        lock.lock();
    else if (! lock.try_lock())
        return false;
    try
    {
        audioModel->resetState();
    }
    catch (...)
    {
        return false;
    }
    return true;
}

void PellucidaCompressor::catchUpAfterGpuPath (int32_t length, bool twoStreams)
{
    // Leaving the GPU path: the CPU model takes over from the next chunk on, so it must hold the
    // state after the newest chunk. Its state only depends on a bounded stretch of past audio,
    // which the history holds: replay it from a zero state, oldest first.
    if (! historyAligned || ! cpuStateStale || hyperModel == nullptr || audioModel == nullptr)
        return;
    if (! tryResetCpuState())
        return;
    const int32_t streams = twoStreams ? 2 : 1;
    for (int32_t age = historySlots - 1; age >= 0; --age)
        runCpuModel (historyInput (age, length, twoStreams), streams, length);
    cpuStateStale = false;
}

// ---------------------------------------------------------------------------------------------
// State conversion between the CPU model's tensors and the GPU layout.

bool PellucidaCompressor::cpuToGpuState (std::vector<float>& buffer)
{
    if (gpu == nullptr || audioModel == nullptr)
        return false;
    const auto& client = *gpu->client;
    const int64_t s = client.getNumStreams();
    const int64_t z = (int64_t) client.getStateSize();
    if (z == 0 || (int64_t) buffer.size() < s * z || audioModel->getFirstInputChannels() != s)
        return false;
    const auto& desc = *client.modelDesc;
    int64_t offset = 0;
    for (int slot = 0; slot < gpu::ModelDesc::slotCount; ++slot)
    {
        const auto& layer = desc.layers[(size_t) slot];
        const int64_t m = layer.present ? (int64_t) layer.inChannels * std::max (layer.kernel - 1, 0) : 0;
        const int32_t k = desc.stateInputIndex[(size_t) slot];
        if (k >= 0)
        {
            if (audioModel->getStateElementCount (k) != s * m || (int64_t) gpu->layerStateScratch.size() < s * m)
                return false;
            if (! audioModel->readState (k, gpu->layerStateScratch.data()))
                return false;
            for (int64_t j = 0; j < s; ++j)
                std::copy_n (gpu->layerStateScratch.data() + j * m, m, buffer.data() + j * z + offset);
        }
        offset += m;
    }
    return true;
}

bool PellucidaCompressor::gpuToCpuState (const std::vector<float>& buffer)
{
    if (gpu == nullptr || audioModel == nullptr)
        return false;
    const auto& client = *gpu->client;
    const int64_t s = client.getNumStreams();
    const int64_t z = (int64_t) client.getStateSize();
    if (z == 0 || (int64_t) buffer.size() < s * z || audioModel->getFirstInputChannels() != s)
        return false;
    const auto& desc = *client.modelDesc;
    int64_t offset = 0;
    for (int slot = 0; slot < gpu::ModelDesc::slotCount; ++slot)
    {
        const auto& layer = desc.layers[(size_t) slot];
        const int64_t m = layer.present ? (int64_t) layer.inChannels * std::max (layer.kernel - 1, 0) : 0;
        const int32_t k = desc.stateInputIndex[(size_t) slot];
        if (k >= 0)
        {
            if (audioModel->getStateElementCount (k) != s * m || (int64_t) gpu->layerStateScratch.size() < s * m)
                return false;
            for (int64_t j = 0; j < s; ++j)
                std::copy_n (buffer.data() + j * z + offset, m, gpu->layerStateScratch.data() + j * m);
            if (! audioModel->writeState (k, gpu->layerStateScratch.data()))
                return false;
        }
        offset += m;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The chunk on the GPU path.

bool PellucidaCompressor::primingStep (bool delivered, int32_t length) noexcept
{
    if (! priming.load())
        return false;
    auto& client = *gpu->client;
    bool countdownRan = false;
    if (primingCountdown > 0)
    {
        --primingCountdown;
        countdownRan = true;
    }
    else
    {
        ++primingChunks;
        primingDeliveries = delivered ? primingDeliveries + 1 : 0;
        const bool twoDeliveries = delivered && primingDeliveries >= 2;
        if (twoDeliveries || offlineMode.load() || (double) primingChunks * length > 0.25 * internalRate)
        {
            priming = false;
            if (twoDeliveries)
            {
                client.idleGapSeen = false;
                firstValidGpuBlock = client.getFirstValidBlock();
                skipCpuResetOnGap = false;
                shadowWanted = false;
                shadowCountdown = 0;
            }
            return false;
        }
    }
    client.idleGapSeen = false;
    firstValidGpuBlock = client.getFirstValidBlock();
    skipCpuResetOnGap = false;
    cpuStateStale = true;
    if (countdownRan || ! delivered)
        for (auto& buffer : chunkOutput)
            std::fill_n (buffer.begin(), length, 0.0f);
    return true;
}

void PellucidaCompressor::handleGpuResult (bool delivered, int32_t length, bool twoStreams)
{
    auto& client = *gpu->client;
    const uint64_t fv = client.getFirstValidBlock();
    if (fv > firstValidGpuBlock)
    {
        firstValidGpuBlock = fv;
        shadowWanted = true;
    }

    if (delivered)
    {
        if (shadowCountdown > 0)
        {
            --shadowCountdown;
            catchUpCpu (length, twoStreams);
            cpuRunAligned (length, twoStreams);
            if (shadowCountdown == 0)
                shadowWanted = false;
            return;
        }
        cpuStateStale = true; // the CPU model no longer follows the audio
        gpuChunks.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    if (cpuStateStale)
    {
        // Re-sync from the GPU's state after the block before the missing one. In real-time
        // operation the copy never waits; when it is not ready the CPU shadow runs instead.
        const uint64_t b = client.getLastOutputBlock();
        if (b > 1 && ! gpu->gpuStateBuffer.empty())
        {
            const int32_t timeout = offlineMode.load() ? resyncTimeoutOfflineMs : 0;
            bool ok = client.copyStateAfter (b - 1, gpu->gpuStateBuffer.data(), timeout, nullptr);
            if (ok)
            {
                std::unique_lock<std::mutex> lock (engineMutex, std::defer_lock);
                if (offlineMode.load())
                    lock.lock();
                ok = lock.owns_lock() || lock.try_lock();
                ok = ok && gpuToCpuState (gpu->gpuStateBuffer);
            }
            if (ok)
            {
                resyncCount.fetch_add (1);
                cpuStateStale = false;
                // A discontinuity after the missing block (dropped blocks, a failed pass): the
                // GPU's state misses audio from there on, so the shadow runs until the GPU has
                // forgotten the gap.
                shadowWanted = firstValidGpuBlock > b;
            }
            else
                resyncFailures.fetch_add (1);
        }
        else
            resyncFailures.fetch_add (1);
        if (cpuStateStale)
        {
            shadowCountdown = shadowChunks;
            catchUpCpu (length, twoStreams);
            cpuRunAligned (length, twoStreams);
            return;
        }
    }
    shadowCountdown = shadowWanted ? shadowChunks : 0;
    catchUpCpu (length, twoStreams);
    cpuRunAligned (length, twoStreams);
}

void PellucidaCompressor::reseedGpuFromCpu (int32_t length, bool twoStreams)
{
    if (gpu == nullptr || gpu->gpuStateBuffer.empty() || cpuStateStale)
        return;
    std::unique_lock<std::mutex> lock (engineMutex, std::defer_lock);
    if (offlineMode.load())
        lock.lock();
    bool ok = lock.owns_lock() || lock.try_lock();
    ok = ok && cpuToGpuState (gpu->cpuStateSnapshot);
    if (ok)
    {
        const int32_t streams = twoStreams ? 2 : 1;
        try
        {
            for (int32_t age = pipelineDepth - 1; age >= 0 && ok; --age)
            {
                const float* input = historyInput (age, length, twoStreams);
                audioModel->run (std::span<const float> (input, (size_t) (streams * length)), hyperModel->getWeightTensors(),
                                 length);
            }
        }
        catch (...)
        {
            ok = false;
        }
        ok = ok && cpuToGpuState (gpu->gpuStateBuffer);
        if (ok)
            gpu->client->resetFromCpuState (gpu->gpuStateBuffer.data());
        ok = gpuToCpuState (gpu->cpuStateSnapshot) && ok;
    }
    if (ok)
    {
        resyncCount.fetch_add (1);
        shadowWanted = false;
        firstValidGpuBlock = gpu->client->getFirstValidBlock();
        return;
    }
    resyncFailures.fetch_add (1);
    cpuStateStale = true;
    shadowWanted = true;
}

void PellucidaCompressor::processGpuChunk (int32_t length, bool twoStreams)
{
    auto& client = *gpu->client;
    historyIndex = (historyIndex + 1) % historySlots;
    std::copy_n (inputFifo[0].data(), length, chunkHistory[0][(size_t) historyIndex].data());
    std::copy_n (inputFifo[1].data(), length, chunkHistory[1][(size_t) historyIndex].data());
    historyAligned = true;
    historyLength = length;

    if (! client.degraded)
    {
        const float* ins[2] = { inputFifo[0].data(), inputFifo[1].data() };
        float* outs[2] = { chunkOutput[0].data(), chunkOutput[1].data() };
        const bool delivered = client.process (ins, outs, length);
        if (! primingStep (delivered, length))
        {
            if (client.idleGapSeen)
            {
                client.idleGapSeen = false;
                if (skipCpuResetOnGap)
                    skipCpuResetOnGap = false;
                else if (tryResetCpuState())
                    cpuStateStale = true;
            }
            handleGpuResult (delivered, length, twoStreams);
        }
    }
    else
    {
        priming = false;
        catchUpCpu (length, twoStreams);
        cpuRunAligned (length, twoStreams);
    }

    const int32_t streams = twoStreams ? 2 : 1;
    for (int32_t s = 0; s < streams; ++s)
    {
        auto& ring = outputRing[(size_t) s];
        for (int32_t i = 0; i < length; ++i)
            ring.write (chunkOutput[(size_t) s][(size_t) i]);
    }

    const float* aligned0 = historySlot (0, pipelineDepth);
    const float* aligned1 = historySlot (1, pipelineDepth);
    bool nonSilent = anyNonSilent (aligned0, length);
    if (twoStreams && ! nonSilent)
        nonSilent = anyNonSilent (aligned1, length);
    const float flag = nonSilent ? 1.0f : 0.0f;
    for (int32_t i = 0; i < length; ++i)
        nonSilentRing.write (flag);

    float g = 1.0f;
    if (twoStreams)
    {
        const auto [g0, g1] = GainReductionMeter::ratioOfTwo (*grMeter[0], aligned0, chunkOutput[0].data(), *grMeter[1], aligned1, chunkOutput[1].data(), length);
        g = std::min (g0, g1);
    }
    else
    {
        g = grMeter[0]->ratio (aligned0, chunkOutput[0].data(), length);
    }
    gainReductionLinear = g;
}
} // namespace Pellucida
