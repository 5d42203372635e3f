// The engine's periodic tick: model loading, channel layout, weights and the rate alert.
#include "core/engine/PellucidaCompressor.h"

#include "core/model/ModelPair.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"

#include <exception>
#include <stdexcept>

namespace Pellucida
{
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

std::string PellucidaCompressor::modelFailure() const
{
    std::lock_guard<std::mutex> lock (modelFailureMutex);
    return modelFailureText;
}

void PellucidaCompressor::recordModelFailure (int32_t rate, const std::string& why)
{
    const auto* family = modelFamilyOf (rate);
    // A failed load leaves the pair in place that was loaded before, if any: it goes on
    // processing, whatever the rate.
    const auto* inPlace = audioModelPresent.load() ? modelFamilyOf (gpuModelKey) : nullptr;
    std::string text = "the models for " + std::string (family != nullptr ? family->rates : std::to_string (rate) + " Hz")
                       + " cannot be loaded: " + why + "; ";
    if (inPlace != nullptr && inPlace != family)
        text += "the models for " + std::string (inPlace->rates) + " process audio at those rates in their place";
    else
        text += "audio at those rates passes through unprocessed";
    {
        std::lock_guard<std::mutex> lock (modelFailureMutex);
        modelFailureText = std::move (text);
    }
    modelLoadFailed = true;
    modelFailureCount.fetch_add (1);
    modelFailureUnreported = true;
}

bool PellucidaCompressor::buildResourcePaths (const std::string& moduleFolder)
{
    const std::string folder = ! resourceOverrideFolder.empty() ? resourceOverrideFolder : moduleFolder + "/../Resources";
    for (size_t i = 0; i < resourcePaths.size(); ++i)
        resourcePaths[i] = folder + "/" + modelResourceFiles[i];
    return true;
}

void PellucidaCompressor::engineTick()
{
    const std::lock_guard<std::mutex> lock (tickMutex);
    runTickSteps();
}

void PellucidaCompressor::runTickSteps()
{
    // A replay the audio thread asked for comes first: its chunks pass unprocessed meanwhile.
    runCatchUpJob();

    // Each step catches its own failure, records it and clears its flag: a model the runtime
    // rejects is not tried again on every run, and nothing reaches the thread's caller.
    if (reloadModelsPending.load())
    {
        const auto rate = static_cast<int32_t> (hostRate);
        try
        {
            loadModels (rate);
        }
        catch (const std::exception& e)
        {
            recordTickError ("model loading", e.what());
            recordModelFailure (rate, modelRunFailure (e));
        }
        catch (...)
        {
            recordTickError ("model loading", "unknown failure");
            recordModelFailure (rate, "unknown failure");
        }
        reloadModelsPending = false;
    }

    // Said once per failed load, once a host runs the engine.
    if (enginePrepared.load() && modelFailureUnreported.exchange (false) && reportModelFailure)
        reportModelFailure (modelFailure());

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

    // Taken before the update: a change that comes during it asks for the next one. Offline,
    // the audio thread computes the weights of every chunk itself.
    if (! offlineMode.load() && weightsStale.exchange (false))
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

    // GPU clients the audio thread replaced are freed here (and by the destructor), nowhere
    // else: the replay taken above has run, and one still waiting was withdrawn at retirement.
    collectRetiredGpu();

    if (alertPending.load() && ! alertShown.load())
    {
        if (showUnsupportedRateAlert)
            showUnsupportedRateAlert (unsupportedRate.load());
        alertShown = true;
        alertPending = false;
    }
}

void PellucidaCompressor::warmUpModel (int32_t streams, int32_t chunk)
{
    const int32_t length = std::clamp (chunk > 0 ? chunk : warmUpLength.load(), minChunk, maxChunk);
    runModelOnSilence (*audioModel, hyperModel->getWeightTensors(), streams, length, warmUpRuns);
}

bool PellucidaCompressor::loadModels (int32_t rate)
{
    const auto* family = modelFamilyOf (rate);
    if (family == nullptr)
        return false;

    // The new pair is built and its weights computed before anything is replaced, so a pair
    // that cannot be loaded leaves the previous one in place.
    ModelPair pair;
    std::string why;
    if (! loadModelPair (resourcePaths[(size_t) family->fileIndex], resourcePaths[(size_t) family->fileIndex + 1], pair, why))
    {
        recordTickError ("model loading", why.c_str());
        recordModelFailure (rate, why);
        return false;
    }
    std::vector<uint8_t> hyperBytes = std::move (pair.hyperBytes);
    std::vector<uint8_t> effectBytes = std::move (pair.effectBytes);
    auto newHyper = std::move (pair.hyper);
    auto newAudio = std::move (pair.audio);

    const float conditioning[2] = { mode.load(), reduction.load() };
    computeModelWeights (*newHyper, conditioning[0], conditioning[1]);

    hyperInput.assign (conditioning, conditioning + 2);
    setSlowRelease();

    {
        std::lock_guard<std::mutex> lock (engineMutex);
        audioModelPresent = false;
        audioModel.reset();
        weightsConditioning[0] = conditioning[0];
        weightsConditioning[1] = conditioning[1];
        computedConditioning = { conditioning[0], conditioning[1] };
        // The hand-over slot takes this model's tensors; a set left for the old model goes.
        weightHandOver.resize (newHyper->getWeightTensors());
        weightPointers.clear();
        for (const auto& tensor : newHyper->getWeightTensors())
            weightPointers.push_back (tensor.data());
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

    {
        std::lock_guard<std::mutex> lock (modelFailureMutex);
        modelFailureText.clear();
    }
    modelLoadFailed = false;
    modelFailureUnreported = false;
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
    const std::array<float, 2> conditioning { mode.load(), reduction.load() };
    // Already the newest weights computed (an earlier run made them).
    if (computedConditioning == conditioning)
        return true;
    hyperInput.assign (conditioning.begin(), conditioning.end());
    setSlowRelease();

    // Neither the run nor the hand-over takes the engine mutex: only the tick uses the
    // hypernetwork's session, and the audio thread copies the new set into the tensors its model
    // runs with at its next chunk (and hands it to the GPU client), so its runs are never kept
    // waiting for a weight update.
    const float input[2] = { conditioning[0], conditioning[1] };
    std::vector<const float*> inputs (hyperModel->getNumInputs(), input);
    const auto outputs = hyperModel->run (inputs);
    std::vector<const float*> data;
    std::vector<int64_t> sizes;
    for (const auto& output : outputs)
    {
        data.push_back (output.data);
        sizes.push_back (output.elementCount);
    }
    if (! weightHandOver.publish (data.data(), sizes.data(), data.size(), conditioning))
        throw std::runtime_error ("the hypernetwork's outputs do not match the effect network's weights");
    computedConditioning = conditioning;
    return true;
}
} // namespace Pellucida
