// The engine's periodic tick: model loading, channel layout, weights and the rate alert.
#include "core/PellucidaCompressor.h"

#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "core/model/ResourceFile.h"
#include "core/model/SecureWipe.h"

#include <exception>

namespace Pellucida
{
namespace
{
const char* const resourceNames[8] = { "/common1.rsc", "/table.rsc", "/common2.rsc", "/style.rsc",
                                       "/sec1.rsc",    "/paramAtt.rsc", "/sec2.rsc", "/paramRel.rsc" };

// Index of the hypernetwork file of a host rate's pair in resourcePaths; -1 for no pair.
int pairIndex (int32_t rate) noexcept
{
    switch (rate)
    {
        case 44100: case 22050: return 0;
        case 48000: case 24000: return 2;
        case 88200: case 176400: return 4;
        case 96000: case 192000: return 6;
        default: return -1;
    }
}

// Reads and deciphers one model file; the secret lives only as long as the read.
std::vector<uint8_t> readModel (const std::string& path)
{
    char secret[secretBufferSize] = {};
    perFileSecret (resourceBaseName (path), secret);
    ResourceData data = readResourceFile (path, secret);
    secureWipe (secret, sizeof (secret));
    if (data.data == nullptr || data.size <= 0)
        return {};
    return std::vector<uint8_t> (data.data.get(), data.data.get() + data.size);
}
} // namespace

std::string PellucidaCompressor::lastTickError() const
{
    std::lock_guard<std::mutex> lock (tickErrorMutex);
    return tickError;
}

void PellucidaCompressor::recordTickError (const char* step, const char* what)
{
    {
        std::lock_guard<std::mutex> lock (tickErrorMutex);
        tickError = std::string (step) + ": " + what;
    }
    tickFailures.fetch_add (1);
}

bool PellucidaCompressor::buildResourcePaths (const std::string& moduleFolder)
{
    const std::string folder = ! resourceOverrideFolder.empty() ? resourceOverrideFolder : moduleFolder + "/../Resources";
    for (size_t i = 0; i < resourcePaths.size(); ++i)
        resourcePaths[i] = folder + resourceNames[i];
    return true;
}

void PellucidaCompressor::engineTick()
{
    const std::lock_guard<std::mutex> lock (tickMutex);
    runTickSteps();
}

void PellucidaCompressor::runTickSteps()
{
    // Each step catches its own failure, records it and clears its flag: a model the runtime
    // rejects is not tried again on every run, and nothing reaches the thread's caller.
    if (reloadModelsPending.load())
    {
        try
        {
            loadModels (static_cast<int32_t> (hostRate));
        }
        catch (const std::exception& e)
        {
            recordTickError ("model loading", e.what());
        }
        catch (...)
        {
            recordTickError ("model loading", "unknown failure");
        }
        reloadModelsPending = false;
    }

    // The channel layout changes only while the audio thread stays out of the engine: it has
    // acknowledged the pending switch, or it is not inside a block (it checks the pending flag
    // after marking itself inside, so it cannot slip in unnoticed).
    if (channelSwitchPending.load() && (channelSwitchAcknowledged.load() || ! audioInBlock.load()))
    {
        try
        {
            switchChannelLayout();
        }
        catch (const std::exception& e)
        {
            recordTickError ("channel switch", e.what());
        }
        catch (...)
        {
            recordTickError ("channel switch", "unknown failure");
        }
        channelSwitchAcknowledged = false;
        streamResetRequested = true;
        channelSwitchPending = false;
    }

    // Taken before the update: a change that comes during it asks for the next one.
    if (weightsStale.exchange (false))
    {
        try
        {
            updateHyperWeights();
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

    // GPU clients the audio thread replaced are freed here, and weights it had no room for yet
    // are handed over again.
    collectRetiredGpu();
    if (gpuWeightsDirty.load())
        stageGpuWeights();

    if (alertPending.load() && ! alertShown.load())
    {
        if (showUnsupportedRateAlert)
            showUnsupportedRateAlert();
        alertShown = true;
        alertPending = false;
    }
}

void PellucidaCompressor::warmUpModel (int32_t streams, int32_t chunk)
{
    const int32_t length = std::clamp (chunk > 0 ? chunk : warmUpLength.load(), minChunk, maxChunk);
    const std::vector<float> zeros (static_cast<size_t> (streams * length), 0.0f);
    for (int i = 0; i < warmUpRuns; ++i)
        audioModel->run (zeros, hyperModel->getWeightTensors(), length);
}

bool PellucidaCompressor::loadModels (int32_t rate)
{
    const int index = pairIndex (rate);
    if (index < 0)
        return false;

    std::vector<uint8_t> hyperBytes = readModel (resourcePaths[(size_t) index]);
    if (hyperBytes.empty())
        return false;
    std::vector<uint8_t> effectBytes = readModel (resourcePaths[(size_t) index + 1]);
    if (effectBytes.empty())
        return false;

    const float conditioning[2] = { mode.load(), reduction.load() };

    // The new pair is built and its weights computed before anything is replaced, so a model
    // the runtime rejects leaves the previous pair in place.
    auto newHyper = std::make_unique<OrtHyperModel> (hyperBytes.data(), hyperBytes.size());
    auto newAudio = std::make_unique<OrtAudioModel> (effectBytes.data(), effectBytes.size());
    {
        std::vector<const float*> inputs (newHyper->getNumInputs(), conditioning);
        const auto outputs = newHyper->run (inputs);
        auto& weights = newHyper->getWeightTensors();
        for (size_t i = 0; i < outputs.size() && i < weights.size(); ++i)
            if (outputs[i].elementCount > 0)
                std::copy_n (outputs[i].data, std::min<int64_t> (outputs[i].elementCount, (int64_t) weights[i].size()),
                             weights[i].begin());
    }

    hyperInput.assign (conditioning, conditioning + 2);
    setSlowRelease();

    {
        std::lock_guard<std::mutex> lock (engineMutex);
        audioModelPresent = false;
        audioModel.reset();
        weightsConditioning[0] = conditioning[0];
        weightsConditioning[1] = conditioning[1];
        hyperModel = std::move (newHyper);
        hyperModelBytes = std::move (hyperBytes);
        audioModel = std::move (newAudio);
        effectModelBytes = std::move (effectBytes);
        effectModelSize = effectModelBytes.size();
        gpuModelKey = rate;
    }

    configureGpu (inputStereo.load() && dualMono.load() ? 2 : 1);

    {
        std::lock_guard<std::mutex> lock (engineMutex);
        warmUpModel (1);
        audioModelPresent = true;
    }

    alertShown = false;
    streamResetRequested = true;
    return true;
}

void PellucidaCompressor::switchChannelLayout()
{
    if (audioModel == nullptr || hyperModel == nullptr)
        return;
    const int32_t streams = inputStereo.load() && dualMono.load() ? 2 : 1;
    {
        std::lock_guard<std::mutex> lock (engineMutex);
        audioModel->setChannels (streams);
        audioModel->resetState();
        warmUpModel (streams);
    }
    streamResetRequested = true;
    configureGpu (streams);
}

bool PellucidaCompressor::updateHyperWeights()
{
    if (hyperModel == nullptr)
        return false;
    const float conditioning[2] = { mode.load(), reduction.load() };
    // Already the weights of this conditioning (an earlier run made them).
    if (weightsConditioning[0].load() == conditioning[0] && weightsConditioning[1].load() == conditioning[1])
        return true;
    hyperInput.assign (conditioning, conditioning + 2);
    setSlowRelease();

    // The run itself needs no lock: only the tick uses the hypernetwork's session. The copy into
    // the tensors the audio thread runs with is short and holds the mutex.
    std::vector<const float*> inputs (hyperModel->getNumInputs(), conditioning);
    const auto outputs = hyperModel->run (inputs);
    {
        // The conditioning is published with the weights, so that whoever sees it current (the
        // offline audio thread, under the tick's lock) also finds the weights in place.
        std::lock_guard<std::mutex> lock (engineMutex);
        auto& weights = hyperModel->getWeightTensors();
        for (size_t i = 0; i < outputs.size() && i < weights.size(); ++i)
            if (outputs[i].elementCount > 0)
                std::copy_n (outputs[i].data, std::min<int64_t> (outputs[i].elementCount, (int64_t) weights[i].size()),
                             weights[i].begin());
        weightsConditioning[0] = conditioning[0];
        weightsConditioning[1] = conditioning[1];
    }
    // The GPU client gets the same weights through the audio thread.
    stageGpuWeights();
    return true;
}
} // namespace Pellucida
