// The processor's per-block signal chain around the engine: dry path, trims, power, mix.
#include "core/processor/PellucidaProcessor.h"

#include "core/processor/HostSamples.h"
#include "core/processor/Parameters.h"

#include <algorithm>
#include <cmath>

namespace Pellucida
{
namespace
{
// Multiplies n samples by a ramp that starts at `start` and adds (end - start) / n per sample.
void applyRamp (float* samples, int n, float start, float end) noexcept
{
    const float step = (end - start) / static_cast<float> (n);
    for (int i = 0; i < n; ++i)
        samples[i] *= start + static_cast<float> (i) * step;
}

// Adds n samples of `source` times a ramp from `start` by (end - start) / n per sample.
void addWithRamp (float* destination, const float* source, int n, float start, float end) noexcept
{
    const float step = (end - start) / static_cast<float> (n);
    for (int i = 0; i < n; ++i)
        destination[i] += source[i] * (start + static_cast<float> (i) * step);
}

// The level of `wet` against `dry` over their last (at most 128) samples; `previous` when the
// dry signal is too quiet there to tell.
float levelRatio (const float* wet, const float* dry, int n, float previous) noexcept
{
    const int from = std::max (n - 128, 0);
    double wetSum = 0.0, drySum = 0.0;
    for (int i = from; i < n; ++i)
    {
        wetSum += (double) wet[i] * (double) wet[i];
        drySum += (double) dry[i] * (double) dry[i];
    }
    if (! (drySum > 1.0e-10 * (n - from)) || ! std::isfinite (wetSum))
        return previous;
    return (float) std::clamp (std::sqrt (wetSum / drySum), 0.0, 8.0);
}
} // namespace

void PellucidaProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int inputs = getMainBusNumInputChannels();
    for (int ch = inputs; ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, buffer.getNumSamples());
}

void PellucidaProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    const bool nonRealtime = isNonRealtime();
    // A switch between offline and real-time operation restarts the stream as a stop and a start
    // would.
    if (nonRealtime != lastNonRealtime)
    {
        lastNonRealtime = nonRealtime;
        running = false;
        powerGain.setCurrentAndTargetValue (0.0f);
        fallbackFadeLeft = 0;
    }

    // The door: a sample that is no real signal is silence to everything after it.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        boundHostSamples (buffer.getWritePointer (ch), n);

    // A block longer than prepared is processed in prepared-size pieces, so nothing grows on the
    // audio thread. The views refer to the host's buffer; making them allocates nothing.
    const int piece = preparedBlockSize > 0 ? preparedBlockSize : n;
    if (n <= piece)
    {
        lastBlockProcessed = processPiece (buffer, nonRealtime);
    }
    else
    {
        bool processed = true;
        for (int start = 0; start < n; start += piece)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           std::min (piece, n - start));
            processed = processPiece (view, nonRealtime) && processed;
        }
        lastBlockProcessed = processed;
    }

    // The exit: whatever the network or a gain did, the host receives finite numbers only.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        zeroNonFiniteSamples (buffer.getWritePointer (ch), n);
}

void PellucidaProcessor::fadeToDry (juce::AudioBuffer<float>& buffer, int n, int c) noexcept
{
    // A fade starts from the power gain the output has now and lasts fallbackFadeSamples,
    // however many blocks that takes: the gain moves by the same step per sample at any host
    // block size. The power gain itself is 0 from here on, so the way back is the usual one (the
    // warm-up wait, then the power ramp).
    if (fallbackFadeLeft <= 0)
    {
        fallbackFadeFrom = powerGain.getCurrentValue();
        fallbackFadeLeft = fallbackFadeSamples;
        powerGain.setCurrentAndTargetValue (0.0f);
    }
    const int done = fallbackFadeSamples - fallbackFadeLeft;
    const float g0 = fallbackFadeFrom;
    const float length = (float) std::max (fallbackFadeSamples, 1);

    const float m = mixAmount.getCurrentValue();
    mixAmount.setTargetValue (values.mix->load());
    mixAmount.skip (n);
    const float s = inputTrimGain.getCurrentValue();
    const float u = outputTrimGain.getCurrentValue();
    outputTrimGain.setTargetValue (trimDbToGain (values.outputTrim->load()));
    outputTrimGain.skip (n);

    // The power gain falls from where it was to 0 over the fade and the output is mixed as for
    // any block: wet (here the stand-in) at m x g, the trimmed dry at (1 - m) x g, and the
    // untrimmed dry at 1 - g, then the output trim at u x g + (1 - g).
    const int fading = std::min (fallbackFadeLeft, n);
    for (int k = 0; k < c; ++k)
    {
        float* out = buffer.getWritePointer (k);
        const float* dry = dryBlock.getReadPointer (k);
        const float gain = wetToDryGain[(size_t) k];
        for (int i = 0; i < n; ++i)
        {
            const float g = i < fading ? g0 * (1.0f - (float) (done + i + 1) / length) : 0.0f;
            const float mixed = dry[i] * (m * g * gain + (1.0f - m) * g * s + (1.0f - g));
            out[i] = mixed * (u * g + (1.0f - g));
        }
    }
    fallbackFadeLeft -= fading;
    gainReductionDb = 0.0f;
}

bool PellucidaProcessor::processPiece (juce::AudioBuffer<float>& buffer, bool nonRealtime)
{
    const int n = buffer.getNumSamples();
    const bool active = isActive();

    if (freshPrepare)
    {
        freshPrepare = false;
        if (nonRealtime && active && running)
        {
            warmUpSamples = 0;
            powerGain.setCurrentAndTargetValue (1.0f);
        }
    }

    if (active && ! running)
    {
        fallbackFadeLeft = 0;
        engine.restartStreaming();
        warmUpSamples = std::max (engine.getCurrentLatency(), 0);
        running = true;
    }

    for (int ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        if (ch < buffer.getNumChannels())
            buffer.clear (ch, 0, n);

    const int latency = engine.getCurrentLatency();
    if (latency != lastLatency.load())
    {
        lastLatency = latency;
        previousDryDelay = dryDelay;
        dryDelay = std::max (latency, 1);
        // The message thread's timer reports it to the host.
    }

    // Dry path: the untrimmed input, delayed by the latency; a latency change crossfades from the
    // old delay to the new one across this block.
    const int lineLength = dryDelayLine.getNumSamples();
    const int c = std::min (dryDelayLine.getNumChannels(), buffer.getNumChannels());
    if (lineLength > 0 && c > 0)
    {
        if (dryBlock.getNumSamples() < n)
            dryBlock.setSize (2, n, false, false, true);

        const int d = std::min (dryDelay, lineLength - 1);
        const int d0 = std::min (previousDryDelay, lineLength - 1);
        const bool crossfade = previousDryDelay >= 0 && d0 != d;
        int p = dryWritePosition;
        for (int k = 0; k < c; ++k)
        {
            p = dryWritePosition;
            const float* input = buffer.getReadPointer (k);
            float* line = dryDelayLine.getWritePointer (k);
            float* dry = dryBlock.getWritePointer (k);
            for (int i = 0; i < n; ++i)
            {
                line[p] = input[i];
                const float a = line[(p - d + lineLength) % lineLength];
                if (crossfade)
                {
                    const float b = line[(p - d0 + lineLength) % lineLength];
                    dry[i] = b + (a - b) * static_cast<float> (i + 1) / static_cast<float> (std::max (n, 1));
                }
                else
                {
                    dry[i] = a;
                }
                if (++p == lineLength)
                    p = 0;
            }
        }
        dryWritePosition = p;
        previousDryDelay = -1;
    }

    if (! running)
    {
        for (int k = 0; k < c; ++k)
            buffer.copyFrom (k, 0, dryBlock, k, 0, n);
        gainReductionDb = 0.0f;
        return false;
    }

    engine.setOfflineMode (nonRealtime);

    inputTrimGain.setTargetValue (trimDbToGain (values.inputTrim->load()));
    const float s0 = inputTrimGain.getCurrentValue();
    const float s1 = inputTrimGain.skip (n);
    if (n > 0 && ! (s0 == 1.0f && s1 == 1.0f))
        for (int k = 0; k < buffer.getNumChannels(); ++k)
            applyRamp (buffer.getWritePointer (k), n, s0, s1);

    engine.warmingUp = warmUpSamples > 0;
    const bool processed = engine.resampling ? engine.processResampledBlock (buffer, getSampleRate())
                                             : engine.processEngineBlock (buffer, getSampleRate());

    // Only a block the engine processed counts as wet; any other is replaced by the dry path below
    // (its power gain goes to 0), whatever the engine's flags say by now: no model yet, pending
    // work in real time, or samples of a chunk the model could not run.
    const bool ready = processed;
    const bool fadeIn = ready && warmUpSamples == 0;

    if ((ready && engine.priming.load() && engine.isGpuPathActive()) || ! ready)
        warmUpSamples = std::max (warmUpSamples, std::max (engine.getCurrentLatency(), 0));
    else
        warmUpSamples = std::max (warmUpSamples - n, 0);

    if (fallbackFadeLeft > 0 && c > 0)
    {
        // A fade to dry is under way: it runs to its end whatever the engine delivers now.
        fadeToDry (buffer, n, c);
        return false;
    }
    if (ready)
    {
        for (int k = 0; k < c; ++k)
            wetToDryGain[(size_t) k] = levelRatio (buffer.getReadPointer (k), dryBlock.getReadPointer (k), n,
                                                   wetToDryGain[(size_t) k]);
    }
    else if (powerGain.getCurrentValue() > 0.0f && c > 0)
    {
        // The engine could not deliver this block while its output was (partly) in use: the output
        // crossfades to the dry signal over a few milliseconds. What stands in for the missing
        // processed samples is the dry signal at the level the processed one last had, which
        // continues it closely at the start of the fade.
        fadeToDry (buffer, n, c);
        return false;
    }

    if (! ready)
        powerGain.setCurrentAndTargetValue (0.0f);

    powerGain.setTargetValue (active && fadeIn ? 1.0f : 0.0f);
    mixAmount.setTargetValue (values.mix->load());

    const float g0 = powerGain.getCurrentValue();
    const float g1 = powerGain.skip (n);
    const float m0 = mixAmount.getCurrentValue();
    const float m1 = mixAmount.skip (n);

    const float wet0 = m0 * g0;
    const float wet1 = m1 * g1;
    if (n > 0 && (wet0 < 0.9999f || wet1 < 0.9999f))
    {
        const float dry0 = (1.0f - m0) * g0 * s0 + (1.0f - g0);
        const float dry1 = (1.0f - m1) * g1 * s1 + (1.0f - g1);
        for (int k = 0; k < c; ++k)
        {
            float* out = buffer.getWritePointer (k);
            applyRamp (out, n, wet0, wet1);
            addWithRamp (out, dryBlock.getReadPointer (k), n, dry0, dry1);
        }
    }

    outputTrimGain.setTargetValue (trimDbToGain (values.outputTrim->load()));
    const float u0 = outputTrimGain.getCurrentValue();
    const float u1 = outputTrimGain.skip (n);
    const float start = u0 * g0 + (1.0f - g0);
    const float end = u1 * g1 + (1.0f - g1);
    if (n > 0 && ! (start == 1.0f && end == 1.0f))
        for (int k = 0; k < buffer.getNumChannels(); ++k)
            applyRamp (buffer.getWritePointer (k), n, start, end);

    if (! active && g1 <= 0.0001f)
        running = false;

    if (! active || warmUpSamples > 0)
    {
        gainReductionDb = 0.0f;
    }
    else
    {
        const float r = engine.gainReductionLinear;
        gainReductionDb = r > 0.0f ? std::max (20.0f * std::log10 (r), -100.0f) : -100.0f;
    }
    return processed;
}
} // namespace Pellucida
