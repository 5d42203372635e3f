/*
 * Implements the engine's rate mapping, latency reporting, preparation and streaming reset.
 * checkSampleRate chooses the internal rate, the resampling factor and the base latency, and both
 * prepareEngine and processEngineBlock call it. processResampledBlock converts host audio into
 * internalBuffer, runs processEngineBlock on it, and converts the result back into the host
 * buffer. In this build the GPU path never comes on. Block processing only reacts to rate changes
 * and pending flags before it returns.
 */
#include "core/PellucidaCompressor.h"

#include "core/OrtAudioModel.h"
#include "core/OrtHyperModel.h"

#include <algorithm>
#include <cmath>

namespace Pellucida
{
PellucidaCompressor::PellucidaCompressor() = default;

PellucidaCompressor::~PellucidaCompressor() = default;

void PellucidaCompressor::allocateEngineBuffers()
{
    // Clearing the fill and zeroing the FIFOs means the next chunk starts from silence.
    // silentSamples starts at silentForever.
    fifoFill = 0;
    for (auto& fifo : inputFifo)
        fifo.assign (maxChunk, 0.0f);
    for (auto& ring : outputRing)
        ring.allocate (ringCapacity, ringDelay);
    nonSilentRing.allocate (ringCapacity, ringDelay);
    silentSamples = silentForever;
    modelInputScratch.assign (2 * maxChunk, 0.0f);
}

int32_t PellucidaCompressor::checkSampleRate (double rate)
{
    // Native rates run without resampling, with the base latency of one 256-sample ring delay.
    if (rate == 44100.0 || rate == 48000.0 || rate == 88200.0 || rate == 96000.0)
    {
        internalRate = rate;
        resampling = false;
        hostPerInternal = 1.0;
        baseLatency = 256;
        return 0;
    }
    // Low rates are doubled internally. 22050 runs at 44100 with hostPerInternal 0.5.
    if (rate == 22050.0 || rate == 24000.0)
    {
        resampling = true;
        hostPerInternal = 0.5;
        baseLatency = 133;
        internalRate = 2.0 * rate;
        return 0;
    }
    // High rates are halved internally. 192000 runs at 96000 with hostPerInternal 2.0.
    if (rate == 176400.0 || rate == 192000.0)
    {
        resampling = true;
        hostPerInternal = 2.0;
        baseLatency = 517;
        internalRate = rate / 2.0;
        return 0;
    }
    // An unsupported rate leaves every field from the last accepted rate untouched.
    return 1;
}

void PellucidaCompressor::prepareEngine (double sampleRate, int32_t maximumBlockSize, int32_t channels)
{
    // The result is ignored, so an unsupported rate keeps the previous mapping.
    checkSampleRate (sampleRate);

    if (resampling)
    {
        for (auto& r : inputResamplers)
            r.reset();
        for (auto& r : outputResamplers)
            r.reset();
    }

    lastPrepareRate = sampleRate;
    lastPrepareBlock = maximumBlockSize;
    lastPrepareChannels = channels;

    // This build has no GPU engine, so the GPU path is never possible.
    gpuPossible = false;
    gpuPathOn = false;
    preparedBlock = maximumBlockSize;

    primingDeliveries = 0;
    primingChunks = 0;
    shadowCountdown = 0;
    // Offline rendering skips priming entirely. Otherwise priming waits pipelineDepth steps.
    primingCountdown = offlineMode.load() ? 0 : pipelineDepth;
    priming = ! offlineMode.load();
}

bool PellucidaCompressor::isGpuPathActive() const noexcept
{
    // No GPU instance exists in this build.
    return false;
}

EngineState PellucidaCompressor::getEngineState() const noexcept
{
    // No GPU engine exists in this build.
    return EngineState::noGpu;
}

void PellucidaCompressor::setGpuEnabled (bool on)
{
    gpuEnabled.exchange (on);
}

int32_t PellucidaCompressor::getCurrentLatency() const noexcept
{
    // isGpuPathActive returns false here, so this is baseLatency. With the GPU path it would be,
    // for example, 256 × 2 + 256 = 768.
    return isGpuPathActive() ? chunkSize * pipelineDepth + baseLatency : baseLatency;
}

int32_t PellucidaCompressor::getMaximumLatency() const noexcept
{
    // Uses the prepared block size, the largest chunk the GPU path could use, to size the dry
    // path.
    return gpuPossible ? preparedBlock * pipelineDepth + baseLatency : baseLatency;
}

void PellucidaCompressor::processEngineBlock (juce::AudioBuffer<float>& buffer, double rate)
{
    if (reloadModelsPending.load())
        return;

    const int c = buffer.getNumChannels();
    if (audioModel != nullptr && (c == 1 || c == 2))
    {
        inputStereo = (c == 2);
        // The model's channel count is compared once the model carries one (model loading).
    }

    // An unsupported rate raises alertPending without recording hostRate, so each block retries. A
    // supported rate raises the reload and channel-switch flags, and the check below then returns.
    if (rate != hostRate)
    {
        if (checkSampleRate (rate) != 0)
        {
            alertPending = true;
            return;
        }
        hostRate = rate;
        reloadModelsPending = true;
        channelSwitchPending = true;
        alertPending = false;
    }

    if (reloadModelsPending.load() || channelSwitchPending.load() || audioModel == nullptr)
        return;

    // Without a model pair nothing above lets a block through; chunked processing is the
    // model-running path and starts here once a pair can be loaded.
}

void PellucidaCompressor::processResampledBlock (juce::AudioBuffer<float>& buffer, double rate)
{
    const int n = buffer.getNumSamples();
    const int c = buffer.getNumChannels();
    // Internal length. At 192 kHz a 512-sample block gives 256, and at 22050 Hz a 256-sample block
    // gives 512.
    const int m = static_cast<int> (n / hostPerInternal);

    if (internalBuffer.getNumChannels() != c || internalBuffer.getNumSamples() != m)
        internalBuffer.setSize (c, m);
    if (hostOutBuffer.getNumChannels() != c || hostOutBuffer.getNumSamples() != n)
        hostOutBuffer.setSize (c, n);

    // Only the first two channels are resampled, matching the two-element resampler arrays.
    for (int i = 0; i < c && i < 2; ++i)
        inputResamplers[(size_t) i].process (hostPerInternal, buffer.getReadPointer (i), internalBuffer.getWritePointer (i), m);

    processEngineBlock (internalBuffer, rate);

    for (int i = 0; i < c && i < 2; ++i)
    {
        // The inverse ratio turns the m internal samples back into n host samples, which are then
        // copied into the host buffer.
        outputResamplers[(size_t) i].process (1.0 / hostPerInternal, internalBuffer.getReadPointer (i), hostOutBuffer.getWritePointer (i), n);
        buffer.copyFrom (i, 0, hostOutBuffer, i, 0, n);
    }
}

void PellucidaCompressor::setOfflineMode (bool on)
{
    // exchange returns the previous value, so priming is cancelled only on a switch into offline
    // mode.
    const bool was = offlineMode.exchange (on);
    if (on && ! was)
    {
        priming = false;
        primingCountdown = 0;
    }
}

void PellucidaCompressor::restartStreaming()
{
    for (auto& ring : outputRing)
        ring.reset();
    nonSilentRing.reset();
    silentSamples = silentForever;
    silenceGate = 0.0f;
    fifoFill = 0;
    for (auto& r : inputResamplers)
        r.reset();
    for (auto& r : outputResamplers)
        r.reset();
    // Live streaming primes again for pipelineDepth steps.
    primingCountdown = pipelineDepth;
    primingDeliveries = 0;
    primingChunks = 0;
    shadowCountdown = 0;
    priming = true;
}
} // namespace Pellucida
