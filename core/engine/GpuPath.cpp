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
// The CPU shadow runs after a gap in the GPU's input until the GPU's state has forgotten it: the
// network's whole memory and one chunk more, and never fewer than twelve chunks.
constexpr int32_t minimumShadowChunks = 12;

int32_t shadowChunksFor (int64_t memorySamples, int32_t length) noexcept
{
    const int64_t chunks = (memorySamples + std::max (length, 1) - 1) / std::max (length, 1) + 1;
    return (int32_t) std::clamp<int64_t> (chunks, minimumShadowChunks, 1 << 20);
}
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
    // A configuration that failed: the client it replaced goes, the CPU path carries on.
    if (gpuDropRequested.exchange (false))
        retireGpuBundle (std::move (gpu));
    if (GpuBundle* incoming = pendingGpu.exchange (nullptr))
    {
        retireGpuBundle (std::move (gpu));
        if (incoming->client != nullptr)
            gpu.reset (incoming);
        else
            retireGpuBundle (std::unique_ptr<GpuBundle> (incoming));
        // A new instance starts from zero state: prime it and shadow it like after a reset.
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
    // The audio thread has not taken the previous set yet: try again on the next run of the tick
    // (unless it waits for these steps right now, and so cannot be reading them).
    if (gpuWeightsStaged.load() && ! audioThreadWaiting.load())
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

bool PellucidaCompressor::configureGpu (int32_t streams) noexcept
{
    std::unique_ptr<GpuBundle> bundle;
    try
    {
        collectRetiredGpu();
        bundle = std::make_unique<GpuBundle>();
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

                // The history holds the network's whole memory before the chunks still in the
                // pipeline, and the chunks the CPU steps read on the GPU path, at any chunk length.
                bundle->memorySamples = client->modelDesc->causalMemorySamples();
                const int64_t memoryRounded = (bundle->memorySamples + maxChunk - 1) / maxChunk * maxChunk;
                bundle->historyCapacity = memoryRounded + (int64_t) (std::max (pipelineDepth, 1) + 4) * maxChunk;
                for (auto& stream : bundle->history)
                    stream.assign ((size_t) bundle->historyCapacity, 0.0f);

                // The CPU model has seen a chunk of this length once, with its state kept.
                if (audioModel != nullptr && gpuBlock > 0 && ! reloadModelsPending.load()
                    && audioModel->getChannelCount() == std::max (streams, 1))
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
                        audioModel->run (zeros, hyperModel->getWeightTensors(), gpuBlock);
                    }
                    catch (...)
                    {
                    }
                    bool restored = true;
                    try
                    {
                        for (int32_t k = 0; k < count; ++k)
                            restored = audioModel->writeState (k, saved[(size_t) k].data()) && restored;
                    }
                    catch (...)
                    {
                        restored = false;
                    }
                    if (! restored)
                        audioModel->resetState();
                }
                bundle->client = std::move (client);
            }
        }
    }
    catch (...)
    {
        // An allocation or a runtime call failed: no GPU client, the CPU path with the models the
        // engine has. The audio thread drops the client it holds.
        bundle.reset();
        delete pendingGpu.exchange (nullptr);
        gpuDropRequested = true;
        gpuConfigureFailures.fetch_add (1);
        return false;
    }
    // Read while this thread still owns the bundle: once handed over, another configuration
    // (the tick's model load against a preparation) may replace and delete it at any time.
    const bool ready = bundle->client != nullptr && bundle->client->instance != nullptr
                       && (streams == 1 || bundle->client->streams == 2);
    // A bundle without client makes the audio thread drop its client. A bundle still waiting
    // was never installed: it is replaced.
    delete pendingGpu.exchange (bundle.release());
    return ready;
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
// The history of the chunks' input, and CPU runs on it.

void PellucidaCompressor::recordHistory (int32_t length, bool twoStreams) noexcept
{
    if (gpu == nullptr || gpu->historyCapacity <= 0)
        return;
    const int64_t capacity = gpu->historyCapacity;
    const int32_t streams = twoStreams ? 2 : 1;
    const int64_t at = gpu->historyEnd % capacity;
    const int64_t first = std::min<int64_t> (length, capacity - at);
    for (int32_t s = 0; s < streams; ++s)
    {
        const float* in = inputFifo[(size_t) s].data();
        float* ring = gpu->history[(size_t) s].data();
        std::copy_n (in, first, ring + at);
        std::copy_n (in + first, length - first, ring);
    }
    gpu->historyEnd += length;
}

void PellucidaCompressor::readHistory (int64_t back, int32_t length, bool twoStreams, float* destination) const noexcept
{
    const int32_t streams = twoStreams ? 2 : 1;
    if (gpu == nullptr || gpu->historyCapacity <= 0 || back > gpu->historyCapacity)
    {
        std::fill_n (destination, (size_t) streams * (size_t) length, 0.0f);
        return;
    }
    const int64_t capacity = gpu->historyCapacity;
    // Before the first chunk the ring holds zeros, which is where a negative start lands.
    const int64_t at = ((gpu->historyEnd - back) % capacity + capacity) % capacity;
    const int64_t first = std::min<int64_t> (length, capacity - at);
    for (int32_t s = 0; s < streams; ++s)
    {
        const float* ring = gpu->history[(size_t) s].data();
        float* out = destination + (size_t) s * (size_t) length;
        std::copy_n (ring + at, first, out);
        std::copy_n (ring, length - first, out + first);
    }
}

const float* PellucidaCompressor::historyInput (int32_t age, int32_t length, bool twoStreams) noexcept
{
    readHistory ((int64_t) (age + 1) * length, length, twoStreams, replayScratch.data());
    return replayScratch.data();
}

template <typename Work>
bool PellucidaCompressor::withModel (Work&& work) noexcept
{
    if (audioModel == nullptr || hyperModel == nullptr)
        return false;
    bool ok = false;
    auto job = [&] {
        // Real time never waits for the tick: a held mutex fails the step.
        std::unique_lock<std::mutex> lock (engineMutex, std::defer_lock);
        if (offlineMode.load())
            lock.lock();
        else if (! lock.try_lock())
            return;
        ok = work();
    };
    try
    {
        if (offlineMode.load() && backgroundWorker.isRunning())
            backgroundWorker.runJob (job);
        else
            job();
    }
    catch (...)
    {
        ok = false;
    }
    return ok;
}

bool PellucidaCompressor::cpuRunAligned (int32_t length, bool twoStreams)
{
    const int32_t streams = twoStreams ? 2 : 1;
    const float* input = alignedInput.data();
    const bool ran = hyperModel != nullptr && audioModel != nullptr && runCpuModel (input, streams, length);
    // A run that failed left the model's state where it was: one chunk behind.
    cpuStateStale = ! ran;
    // A run that could not be made passes the aligned chunk through, marked unprocessed.
    const float* output = ran ? cpuOutput : input;
    for (int32_t s = 0; s < streams; ++s)
        std::copy_n (output + s * length, length, chunkOutput[(size_t) s].data());
    return ran;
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

bool PellucidaCompressor::zeroCpuState() noexcept
{
    // Written over the state tensors in place: a reset would make new ones.
    if (gpu == nullptr)
        return false;
    auto& zeros = gpu->layerStateScratch;
    std::fill (zeros.begin(), zeros.end(), 0.0f);
    try
    {
        for (int32_t k = 0; k < audioModel->getNumStateInputs(); ++k)
        {
            const int64_t count = audioModel->getStateElementCount (k);
            if (count == 0)
                continue;
            if (count > (int64_t) zeros.size() || ! audioModel->writeState (k, zeros.data()))
                return false;
        }
    }
    catch (...)
    {
        return false;
    }
    return true;
}

bool PellucidaCompressor::tryResetCpuState() noexcept
{
    return withModel ([this] { return zeroCpuState(); });
}

bool PellucidaCompressor::catchUpAfterGpuPath (int32_t length, bool twoStreams) noexcept
{
    // Leaving the GPU path: the CPU model takes over from the next chunk on, so it must hold the
    // state after the newest chunk, which the GPU received but whose output was never used. When
    // the CPU model followed the GPU path (a degraded client, the shadow), it still lacks the
    // chunks in the pipeline; otherwise its state is stale, and since the network only
    // remembers a bounded stretch of its input, the history is replayed from a zero state over
    // that whole memory. On the way, the output the GPU path would have given for this chunk
    // period is kept: the first chunk of the CPU path fades from it to its own output, rather
    // than jumping over the chunks that were in the pipeline.
    fadeLength = 0;
    if (gpu == nullptr || length <= 0 || length > maxChunk)
        return false;
    const int32_t streams = twoStreams ? 2 : 1;
    const int32_t depth = std::max (pipelineDepth, 1);
    const bool fromZero = cpuStateStale;
    const int64_t chunks = (fromZero ? (gpu->memorySamples + length - 1) / length : 0) + depth;
    if (chunks * length > gpu->historyCapacity)
        return false;

    const bool ok = withModel ([&] {
        if (fromZero && ! zeroCpuState())
            return false;
        try
        {
            for (int64_t age = chunks - 1; age >= 0; --age)
            {
                const float* input = historyInput ((int32_t) age, length, twoStreams);
                const auto output = audioModel->run (std::span<const float> (input, (size_t) (streams * length)),
                                                     hyperModel->getWeightTensors(), length);
                if (age == depth - 1)
                    for (int32_t s = 0; s < streams; ++s)
                        std::copy_n (output.data() + s * length, length, fadeFrom[(size_t) s].data());
            }
        }
        catch (...)
        {
            return false;
        }
        return true;
    });
    if (! ok)
    {
        catchUpFailures.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    cpuStateStale = false;
    fadeLength = length;
    return true;
}

// ---------------------------------------------------------------------------------------------
// State conversion between the CPU model's tensors and the GPU layout.

bool PellucidaCompressor::cpuToGpuState (std::vector<float>& buffer) noexcept
try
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
catch (...)
{
    // A runtime error reading or writing a state tensor counts as a failed transfer.
    return false;
}

bool PellucidaCompressor::gpuToCpuState (const std::vector<float>& buffer) noexcept
try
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
catch (...)
{
    // A runtime error reading or writing a state tensor counts as a failed transfer.
    return false;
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

bool PellucidaCompressor::handleGpuResult (bool delivered, int32_t length, bool twoStreams)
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
            const bool ran = cpuRunAligned (length, twoStreams);
            if (shadowCountdown == 0)
                shadowWanted = false;
            return ran;
        }
        cpuStateStale = true; // the CPU model no longer follows the audio
        gpuChunks.fetch_add (1, std::memory_order_relaxed);
        return true;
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
            ok = ok && withModel ([this] { return gpuToCpuState (gpu->gpuStateBuffer); });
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
            shadowCountdown = shadowChunksFor (gpu->memorySamples, length);
            catchUpCpu (length, twoStreams);
            return cpuRunAligned (length, twoStreams);
        }
    }
    shadowCountdown = shadowWanted ? shadowChunksFor (gpu->memorySamples, length) : 0;
    catchUpCpu (length, twoStreams);
    return cpuRunAligned (length, twoStreams);
}

void PellucidaCompressor::reseedGpuFromCpu (int32_t length, bool twoStreams)
{
    if (gpu == nullptr || gpu->gpuStateBuffer.empty() || cpuStateStale)
        return;
    const int32_t streams = twoStreams ? 2 : 1;
    const bool ok = withModel ([&] {
        // The CPU state before the replay is kept and put back: the CPU model itself stays on the
        // aligned chunk.
        if (! cpuToGpuState (gpu->cpuStateSnapshot))
            return false;
        bool good = true;
        try
        {
            for (int32_t age = pipelineDepth - 1; age >= 0; --age)
            {
                const float* input = historyInput (age, length, twoStreams);
                audioModel->run (std::span<const float> (input, (size_t) (streams * length)), hyperModel->getWeightTensors(),
                                 length);
            }
        }
        catch (...)
        {
            good = false;
        }
        good = good && cpuToGpuState (gpu->gpuStateBuffer);
        if (good)
            gpu->client->resetFromCpuState (gpu->gpuStateBuffer.data());
        return gpuToCpuState (gpu->cpuStateSnapshot) && good;
    });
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

bool PellucidaCompressor::processGpuChunk (int32_t length, bool twoStreams)
{
    auto& client = *gpu->client;
    recordHistory (length, twoStreams);
    historyLength = length;
    // The aligned chunk: the one whose result the GPU hands back now.
    readHistory ((int64_t) (pipelineDepth + 1) * length, length, twoStreams, alignedInput.data());

    bool processed = true;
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
            processed = handleGpuResult (delivered, length, twoStreams);
        }
    }
    else
    {
        priming = false;
        catchUpCpu (length, twoStreams);
        processed = cpuRunAligned (length, twoStreams);
    }

    const int32_t streams = twoStreams ? 2 : 1;
    for (int32_t s = 0; s < streams; ++s)
    {
        auto& ring = outputRing[(size_t) s];
        for (int32_t i = 0; i < length; ++i)
            ring.write (chunkOutput[(size_t) s][(size_t) i]);
    }

    const float* aligned0 = alignedInput.data();
    const float* aligned1 = alignedInput.data() + length;
    bool nonSilent = anyNonSilent (aligned0, length);
    if (twoStreams && ! nonSilent)
        nonSilent = anyNonSilent (aligned1, length);
    const float flag = nonSilent ? 1.0f : 0.0f;
    const float unprocessedFlag = processed ? 0.0f : 1.0f;
    for (int32_t i = 0; i < length; ++i)
    {
        nonSilentRing.write (flag);
        unprocessedRing.write (unprocessedFlag);
    }

    float g = 1.0f;
    if (! processed)
    {
        g = 1.0f;
    }
    else if (twoStreams)
    {
        const auto [g0, g1] = GainReductionMeter::ratioOfTwo (*grMeter[0], aligned0, chunkOutput[0].data(), *grMeter[1], aligned1, chunkOutput[1].data(), length);
        g = std::min (g0, g1);
    }
    else
    {
        g = grMeter[0]->ratio (aligned0, chunkOutput[0].data(), length);
    }
    gainReductionLinear = g;
    return processed;
}
} // namespace Pellucida
