// One chunk of audio through the network on the CPU.
#include "core/engine/PellucidaCompressor.h"
#include "core/model/ModelPair.h"

#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Pellucida
{
namespace
{
bool anyNonSilent (const float* samples, int32_t n) noexcept
{
    for (int32_t i = 0; i < n; ++i)
        if (std::abs (samples[i]) >= 1.0e-9f)
            return true;
    return false;
}
} // namespace

bool PellucidaCompressor::runCpuModel (const float* input, int32_t streams, int32_t length) noexcept
{
    const std::span<const float> samples (input, static_cast<std::size_t> (streams * length));
    const float* result = nullptr;
    const char* failure = nullptr;
    std::string failureText;

    auto run = [&] {
        // Offline: the worker takes the mutex (its caller does not hold it), so waiting is fine.
        std::lock_guard<std::mutex> lock (engineMutex);
        result = audioModel->run (samples, hyperModel->getWeightTensors(), length).data();
    };

    try
    {
        if (offlineMode.load() && backgroundWorker.isRunning())
        {
            backgroundWorker.runJob (run);
        }
        else
        {
            // Real time: a mutex held by the tick (a weight copy, a model swap) is not waited for;
            // the chunk passes through unprocessed instead.
            std::unique_lock<std::mutex> lock (engineMutex, std::try_to_lock);
            if (! lock.owns_lock())
            {
                busyChunks.fetch_add (1, std::memory_order_relaxed);
                return false;
            }
            result = audioModel->run (samples, hyperModel->getWeightTensors(), length).data();
        }
    }
    catch (const std::exception& e)
    {
        failure = e.what();
        failureText = failure;
    }
    catch (...)
    {
        failureText = "unknown failure";
    }

    if (result == nullptr)
    {
        // Kept for diagnosis; the copy is bounded and the caller passes the chunk through.
        const auto text = failureText.empty() ? std::string ("no output") : failureText;
        const auto count = std::min (text.size(), lastRunError.size() - 1);
        std::memcpy (lastRunError.data(), text.data(), count);
        lastRunError[count] = '\0';
        failedChunks.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    cpuOutput = result;
    return true;
}

void PellucidaCompressor::installCurrentWeights() noexcept
{
    const std::array<float, 2> wanted { mode.load(), reduction.load() };
    auto work = [this, &wanted] {
        // The hypernetwork is the tick's, which is held off; the tensors are the model's.
        const std::lock_guard<std::mutex> lock (engineMutex);
        computeModelWeights (*hyperModel, wanted[0], wanted[1]);
        weightsConditioning[0] = wanted[0];
        weightsConditioning[1] = wanted[1];
        computedConditioning = wanted;
        // A set the tick left for the audio thread is older than these.
        weightHandOver.clear();
    };
    try
    {
        backgroundWorker.runJob (work);
        gpuWeightsPending = gpu != nullptr;
        setSlowRelease();
    }
    catch (const std::exception& e)
    {
        recordTickError ("weight update", e.what());
    }
    catch (...)
    {
        recordTickError ("weight update", "unknown failure");
    }
}

void PellucidaCompressor::applyNewWeights() noexcept
{
    if (hyperModel == nullptr || audioModel == nullptr)
        return;

    // Offline, every chunk runs with the weights of the mode and reduction set when it starts,
    // whichever thread set them: they are computed now if they are new, while the audio thread
    // waits. The tick stays out meanwhile (it takes the same lock for its steps).
    const bool offline = offlineMode.load();
    if (offline && ! weightsCurrent())
    {
        const std::lock_guard<std::mutex> tickLock (tickMutex);
        installCurrentWeights();
    }

    const bool clientReady = gpu != nullptr && gpu->client->instance != nullptr;
    if (! clientReady)
        gpuWeightsPending = false;
    const bool newSet = ! offline && weightHandOver.isReady();
    if (! newSet && ! gpuWeightsPending)
        return;

    // Real time: the newest set the tick computed is copied into the tensors the model runs with,
    // between two chunks and only if the engine mutex is free (else it is tried again at the next
    // chunk). The GPU client runs with the same weights from its next pass on; in real time it
    // may not take them at once (its previous set is being loaded), and they are handed over
    // again later.
    std::unique_lock<std::mutex> lock (engineMutex, std::defer_lock);
    if (offline)
        lock.lock();
    else if (! lock.try_lock())
        return;
    WeightHandOver::Conditioning conditioning {};
    if (newSet && weightHandOver.take (hyperModel->getWeightTensors(), conditioning))
    {
        weightsConditioning[0] = conditioning[0];
        weightsConditioning[1] = conditioning[1];
        gpuWeightsPending = clientReady;
    }
    if (gpuWeightsPending && gpu->client->updateWeights (weightPointers.data(), (int32_t) weightPointers.size()))
        gpuWeightsPending = false;
}

bool PellucidaCompressor::processChunk (int32_t length, bool twoStreams)
{
    const int32_t streams = twoStreams ? 2 : 1;
    installGpuBundle();
    applyNewWeights();

    // Automatic retry of a degraded client: re-seed the GPU from the CPU model's state.
    if (gpuEnabled.load() && gpu != nullptr && gpu->client->instance != nullptr && gpu->client->degraded
        && gpu->client->checkAutoRetry())
    {
        skipCpuResetOnGap = true;
        shadowWanted = true;
        if (gpuPathOn && historyLength == length)
            reseedGpuFromCpu (length, twoStreams);
    }

    // One test picks the path and the latency the processor reports.
    const bool gpuPath = gpuPathSelected (twoStreams);
    if (gpuPath != gpuPathWasTaken)
    {
        if (gpuPath)
        {
            // Onto the GPU path: the client's pipeline restarts, primed, with the shadow armed.
            gpu->client->reset();
            shadowWanted = true;
            cpuStateStale = false;
            cpuBehind = false;
            priming = ! offlineMode.load();
            primingCountdown = offlineMode.load() ? 0 : pipelineDepth;
            primingDeliveries = primingChunks = 0;
        }
        else
        {
            // Off the GPU path, whatever the reason: the CPU model catches up with the audio it
            // did not follow, at once or (marked behind) from the engine's thread.
            leaveGpuPath (historyLength, twoStreams);
        }
        gpuPathWasTaken = gpuPath;
    }
    gpuPathLive = gpuPath;
    if (gpuPath)
    {
        const bool processed = processGpuChunk (length, twoStreams);
        publishGpuState();
        return processed;
    }
    priming = false;
    publishGpuState();

    const float* input = inputFifo[0].data();
    if (twoStreams)
    {
        std::copy_n (inputFifo[0].data(), length, modelInputScratch.data());
        std::copy_n (inputFifo[1].data(), length, modelInputScratch.data() + length);
        input = modelInputScratch.data();
    }
    // The history follows the CPU path too, so that a later catch-up finds the stream's audio.
    recordHistory (length, twoStreams);

    // A chunk the model could not run passes through unprocessed (dry, aligned with the latency)
    // and is marked so: the blocks that output it report it, and the processor crossfades to
    // its delayed dry signal for them instead of this chunk with the make-up gain. So does a
    // chunk while the model is still catching up with audio it did not follow: its state would
    // not match the audio.
    const bool caughtUp = catchUpBehind (length, twoStreams);
    const bool ran = caughtUp && hyperModel != nullptr && audioModel != nullptr && runCpuModel (input, streams, length);
    const float* output = ran ? cpuOutput : input;
    const bool processed = ran;

    // The first chunk after leaving the GPU path fades from what that path would have output.
    const int32_t fade = processed ? std::min (fadeLength, length) : 0;
    fadeLength = 0;
    for (int32_t s = 0; s < streams; ++s)
    {
        auto& ring = outputRing[(size_t) s];
        const float* streamOut = output + s * length;
        const float* from = fadeFrom[(size_t) s].data();
        for (int32_t i = 0; i < fade; ++i)
            ring.write (from[i] + (streamOut[i] - from[i]) * (float) (i + 1) / (float) fade);
        for (int32_t i = fade; i < length; ++i)
            ring.write (streamOut[i]);
    }

    bool nonSilent = anyNonSilent (inputFifo[0].data(), length);
    if (twoStreams && ! nonSilent)
        nonSilent = anyNonSilent (inputFifo[1].data(), length);
    const float flag = nonSilent ? 1.0f : 0.0f;
    const float unprocessedFlag = processed ? 0.0f : 1.0f;
    for (int32_t i = 0; i < length; ++i)
    {
        nonSilentRing.write (flag);
        unprocessedRing.write (unprocessedFlag);
    }

    if (! ran)
    {
        gainReductionLinear = 1.0f;
        return false;
    }
    float g = 1.0f;
    if (twoStreams)
    {
        const auto [g0, g1] = GainReductionMeter::ratioOfTwo (*grMeter[0], inputFifo[0].data(), output, *grMeter[1], inputFifo[1].data(), output + length, length);
        g = std::min (g0, g1);
    }
    else
    {
        g = grMeter[0]->ratio (inputFifo[0].data(), output, length);
    }
    gainReductionLinear = g;
    return processed;
}
} // namespace Pellucida
