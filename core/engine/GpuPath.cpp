// The GPU path of chunk processing: the hand-over of configured clients to the audio thread,
// priming, the CPU shadow, state re-sync between the CPU model and the GPU, and the switches.
#include "core/engine/PellucidaCompressor.h"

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

// The stretch a CPU model that fell behind is rebuilt over, from a zero state: the network's whole
// memory, in whole frames of its coarsest layer, and one frame more.
int64_t replayFromZeroLength (int64_t memorySamples) noexcept
{
    constexpr int64_t frame = 256;
    return (memorySamples + frame - 1) / frame * frame + frame;
}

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
    // A replay of its history that the tick has not taken is no longer wanted, and nothing names
    // the bundle any more. One the tick has taken runs to its end before the tick collects.
    withdrawCatchUp (*bundle);
    addRetiredGpu (bundle.release());
}

void PellucidaCompressor::addRetiredGpu (GpuBundle* bundle) noexcept
{
    bundle->nextRetired = retiredGpu.load (std::memory_order_relaxed);
    while (! retiredGpu.compare_exchange_weak (bundle->nextRetired, bundle, std::memory_order_release,
                                               std::memory_order_relaxed))
    {
    }
}

bool PellucidaCompressor::withdrawCatchUp (GpuBundle& bundle) noexcept
{
    GpuBundle* named = &bundle;
    if (! catchUpBundle.compare_exchange_strong (named, nullptr, std::memory_order_acq_rel))
        return false;
    // The tick never took it: the job is the audio thread's again.
    bundle.catchUp.state.store (GpuBundle::CatchUp::idle, std::memory_order_relaxed);
    return true;
}

void PellucidaCompressor::collectRetiredGpu() noexcept
{
    // Only the tick's steps collect, one run at a time (tickMutex), and only after the replay
    // they took (if any) has run: by then nothing names a retired bundle (a request still
    // waiting was withdrawn when it was retired). A bundle whose replay is under way all the same
    // stays for the next run.
    GpuBundle* bundle = retiredGpu.exchange (nullptr, std::memory_order_acquire);
    while (bundle != nullptr)
    {
        GpuBundle* const next = bundle->nextRetired;
        if (bundle->replayIdle())
            delete bundle;
        else
            addRetiredGpu (bundle);
        bundle = next;
    }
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
        // A new bundle comes with a model load, a layout switch or a preparation, which start the
        // CPU model's stream afresh; its history starts empty. It needs the weights in use.
        cpuBehind = false;
        gpuWeightsPending = true;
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
}

bool PellucidaCompressor::configureGpu (int32_t streams) noexcept
{
    std::unique_ptr<GpuBundle> bundle;
    try
    {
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
                client->updateWeights (weightPointers.data(), (int32_t) weightPointers.size());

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
                bundle->catchUp.input.assign ((size_t) std::max (streams, 1) * (size_t) bundle->historyCapacity, 0.0f);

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
                    // And the stretch a replay from a zero state runs over, so that the runtime
                    // has planned it before a replay has to wait for it.
                    for (const int64_t length : { (int64_t) gpuBlock, replayFromZeroLength (bundle->memorySamples) })
                    {
                        try
                        {
                            const std::vector<float> zeros ((size_t) length * (size_t) std::max (streams, 1), 0.0f);
                            audioModel->run (zeros, hyperModel->getWeightTensors(), (int32_t) length);
                        }
                        catch (...)
                        {
                        }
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

bool PellucidaCompressor::tryResetCpuState() noexcept
{
    return withModel ([this] { return audioModel->zeroState(); });
}

void PellucidaCompressor::leaveGpuPath (int32_t length, bool twoStreams) noexcept
{
    // Leaving the GPU path: the CPU model takes over from the next chunk on, so it must hold the
    // state after the newest chunk, which the GPU received but whose output was never used. When
    // the CPU model followed the GPU path (a degraded client, the shadow), it holds the state
    // after the aligned chunk; otherwise its state is stale and it takes the GPU's own state after
    // that chunk from the GPU's snapshots. Either way only the chunks still in the pipeline are
    // replayed here. On the way, the output the GPU path would have given for this chunk period
    // is kept: the first chunk of the CPU path fades from it to its own output, rather than
    // jumping over the chunks that were in the pipeline.
    //
    // Without a state to start from (no snapshot of the GPU's, a failed GPU) the network's whole
    // memory would have to be replayed, which is far more than a block's time: the CPU model is
    // marked behind instead, its chunks pass unprocessed (the processor crossfades to its dry
    // signal) and the replay runs on the engine's thread (catchUpBehind).
    fadeLength = 0;
    cpuBehind = false;
    const int32_t depth = std::max (pipelineDepth, 1);
    const bool usable = gpu != nullptr && length >= minChunk && length <= maxChunk
                        && (int64_t) (depth + 1) * length <= gpu->historyCapacity;
    if (! usable)
    {
        catchUpFailures.fetch_add (1, std::memory_order_relaxed);
        cpuBehind = true;
        cpuFollowsTo = -1;
        return;
    }

    const int32_t streams = twoStreams ? 2 : 1;
    const bool wasStale = cpuStateStale;

    // Cheapest, and the usual case while the GPU keeps up: its pass over the newest chunk is done,
    // so the CPU model takes the GPU's state after that chunk, and the output the GPU computed for
    // the chunk due now is the one to fade from. Nothing is replayed: the block costs what a
    // block of the CPU path costs.
    if (! gpu->client->degraded && gpu->client->instance != nullptr && ! gpu->gpuStateBuffer.empty())
    {
        auto& client = *gpu->client;
        auto& instance = *client.instance;
        const uint64_t newest = instance.submittedBlocks;
        const uint64_t due = newest + 1 >= (uint64_t) depth ? newest + 1 - (uint64_t) depth : 0;
        float* outs[2] = { fadeFrom[0].data(), fadeFrom[1].data() };
        if (due > 0 && due >= client.getFirstValidBlock() && instance.takeOutput (outs, length, due)
            && client.copyStateAfter (newest, gpu->gpuStateBuffer.data(), 0, nullptr)
            && withModel ([this] { return gpuToCpuState (gpu->gpuStateBuffer); }))
        {
            cpuStateStale = false;
            fadeLength = length;
            return;
        }
    }

    const bool ok = withModel ([&] {
        if (wasStale)
        {
            // The GPU's state after the chunk whose output it delivered last (no gap in its input
            // since), in its layout, into the CPU model's tensors.
            auto& client = *gpu->client;
            const uint64_t aligned = client.getLastOutputBlock();
            if (aligned == 0 || aligned < client.getFirstValidBlock() || gpu->gpuStateBuffer.empty())
                return false;
            const int32_t timeout = offlineMode.load() ? resyncTimeoutOfflineMs : 0;
            if (! client.copyStateAfter (aligned, gpu->gpuStateBuffer.data(), timeout, nullptr))
                return false;
            if (! gpuToCpuState (gpu->gpuStateBuffer))
                return false;
        }
        try
        {
            for (int32_t age = depth - 1; age >= 0; --age)
            {
                const float* input = historyInput (age, length, twoStreams);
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
    if (ok)
    {
        cpuStateStale = false;
        fadeLength = length;
        return;
    }
    catchUpFailures.fetch_add (1, std::memory_order_relaxed);
    cpuBehind = true;
    // A CPU model that followed the GPU path and only missed the pipeline's chunks needs only
    // those; one whose state was stale (or got half rewritten) starts again from zero.
    cpuFollowsTo = wasStale ? -1 : gpu->historyEnd - (int64_t) depth * length;
    cpuStateStale = false;
}

bool PellucidaCompressor::catchUpBehind (int32_t length, bool twoStreams) noexcept
{
    if (! cpuBehind)
        return true;
    const int32_t streams = twoStreams ? 2 : 1;
    if (gpu == nullptr || gpu->historyCapacity <= 0)
    {
        // No history to replay (the GPU client is gone): the model starts over with an empty
        // memory, as after a load, rather than going on from a stale state.
        if (! tryResetCpuState())
            return false;
        cpuBehind = false;
        return true;
    }

    auto& job = gpu->catchUp;
    int32_t state = job.state.load (std::memory_order_acquire);
    if (state == GpuBundle::CatchUp::requested || state == GpuBundle::CatchUp::running)
    {
        // Real time: the replay runs on the engine's thread; the chunk passes unprocessed.
        if (! offlineMode.load())
            return false;
        // Offline rendering never waits for the tick to come round: a replay asked for in real
        // time that it has not taken yet is taken back and run here (below, up to the current
        // chunk). One it has taken is finished before it lets go of tickMutex, which offline may
        // wait for.
        if (offlineCatchUpSeam)
            offlineCatchUpSeam();
        if (! withdrawCatchUp (*gpu))
        {
            const std::lock_guard<std::mutex> tickRunDone (tickMutex);
        }
        state = job.state.load (std::memory_order_acquire);
    }
    if (state == GpuBundle::CatchUp::done || state == GpuBundle::CatchUp::failed)
    {
        cpuFollowsTo = state == GpuBundle::CatchUp::done && job.streams == streams ? job.end : -1;
        job.state.store (GpuBundle::CatchUp::idle, std::memory_order_release);
    }

    // The model must hold the state before the current chunk, which the history already holds.
    const int64_t before = gpu->historyEnd - length;
    const int64_t lag = cpuFollowsTo >= 0 ? before - cpuFollowsTo : -1;
    if (lag == 0)
    {
        cpuBehind = false;
        return true;
    }

    // What is left to replay: from the model's own state when it is only a few chunks behind and
    // those chunks are still in the history, else from a zero state over the network's whole
    // memory (rounded to whole frames of the network's coarsest layer).
    const bool fromZero = lag < 0 || lag > (int64_t) (std::max (pipelineDepth, 1) + 1) * maxChunk
                          || lag % minChunk != 0;
    const int64_t start = fromZero ? before + length - replayFromZeroLength (gpu->memorySamples) : cpuFollowsTo;
    const int64_t total = before + length - start;
    if (total <= 0 || total > gpu->historyCapacity || total % minChunk != 0
        || (size_t) streams * (size_t) total > job.input.size())
    {
        cpuFollowsTo = -1;
        return false;
    }

    if (offlineMode.load())
    {
        // Offline rendering may wait: the replay runs now, up to the current chunk, which the
        // caller then runs (one run over the whole stretch gives the state many short ones
        // would).
        const int64_t upTo = total - length;
        if (upTo <= 0)
        {
            cpuBehind = false;
            return true;
        }
        readHistory (total, (int32_t) upTo, twoStreams, job.input.data());
        job.streams = streams;
        job.length = job.pieceLength = (int32_t) upTo;
        job.fromZero = fromZero;
        const bool ok = withModel ([&] { return runReplay (job); });
        if (! ok)
            return false;
        backgroundCatchUps.fetch_add (1, std::memory_order_relaxed);
        cpuBehind = false;
        return true;
    }

    // Real time: the engine's thread replays up to the end of the current chunk, which passes
    // unprocessed; the next chunk finds the model in step.
    readHistory (total, (int32_t) total, twoStreams, job.input.data());
    job.streams = streams;
    job.length = (int32_t) total;
    // From zero, one run over the whole stretch (of a length the runtime has planned at the
    // configuration); a few chunks left, chunk by chunk at the length the model runs every chunk
    // at, so that no new length costs the runtime a new plan.
    job.pieceLength = fromZero || total % length != 0 ? (int32_t) total : length;
    job.fromZero = fromZero;
    job.end = before + length;
    job.state.store (GpuBundle::CatchUp::requested, std::memory_order_release);
    catchUpBundle.store (gpu.get(), std::memory_order_release);
    periodicRunner.wake();
    return false;
}

bool PellucidaCompressor::runReplay (const GpuBundle::CatchUp& job) noexcept
{
    if (audioModel == nullptr || hyperModel == nullptr || audioModel->getChannelCount() != job.streams)
        return false;
    try
    {
        if (job.fromZero && ! audioModel->zeroState())
            return false;
        // The pieces in order, each laid out stream after stream for its run; a job of one piece
        // runs straight from its input.
        const int32_t piece = job.pieceLength > 0 ? job.pieceLength : job.length;
        if (piece >= job.length)
        {
            audioModel->run (std::span<const float> (job.input.data(), (size_t) job.streams * (size_t) job.length),
                             hyperModel->getWeightTensors(), job.length);
            return true;
        }
        std::vector<float> input;
        for (int32_t at = 0; at < job.length; at += piece)
        {
            const int32_t n = std::min (piece, job.length - at);
            input.resize ((size_t) job.streams * (size_t) n);
            for (int32_t s = 0; s < job.streams; ++s)
                std::copy_n (job.input.data() + (size_t) s * (size_t) job.length + (size_t) at, n,
                             input.data() + (size_t) s * (size_t) n);
            audioModel->run (input, hyperModel->getWeightTensors(), n);
        }
    }
    catch (...)
    {
        return false;
    }
    return true;
}

void PellucidaCompressor::runCatchUpJob() noexcept
{
    // Taking the name takes the request: the audio thread can no longer withdraw it, and the
    // bundle, even if it is retired meanwhile, stays until this run of the steps collects it,
    // after the replay.
    GpuBundle* const bundle = catchUpBundle.exchange (nullptr, std::memory_order_acq_rel);
    if (bundle == nullptr)
        return;
    auto& job = bundle->catchUp;
    job.state.store (GpuBundle::CatchUp::running, std::memory_order_relaxed);
    if (tickReplaySeam)
        tickReplaySeam();
    bool ok = false;
    {
        const std::lock_guard<std::mutex> lock (engineMutex);
        ok = runReplay (job);
    }
    backgroundCatchUps.fetch_add (1, std::memory_order_relaxed);
    job.state.store (ok ? GpuBundle::CatchUp::done : GpuBundle::CatchUp::failed, std::memory_order_release);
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
