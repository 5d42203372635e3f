// The engine's last step of a block: the automatic make-up (Track, Static, Snap) or the output gain.
#include "core/engine/OutputGain.h"
#include "core/engine/PellucidaCompressor.h"

#include <algorithm>
#include <cmath>

namespace Pellucida
{
namespace
{
constexpr float makeupLimitDb = 15.0f;      // the make-up stays within this of the static value
constexpr float trackStartDb = 1.0f;        // Track starts following above this error
constexpr float trackRestDb = 0.05f;        // and rests below this one
constexpr double trackTimeSeconds = 2.5;    // its time constant
constexpr double trackMaxDbPerSecond = 6.0; // and its largest speed
constexpr double snapMinimumSeconds = 2.0;  // a Snap value needs this much in the window
constexpr double smoothingSeconds = 0.15;   // of the applied make-up
constexpr float startAppliedMakeupDb = 4.66f;

float gainOf (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

float finiteOr (float value, float fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// Multiplies every channel by a ramp from `start` by (end - start) / n per sample.
void applyGainRamp (juce::AudioBuffer<float>& buffer, int32_t n, float start, float end) noexcept
{
    if (start == end)
    {
        buffer.applyGain (0, n, start);
        return;
    }
    const float step = (end - start) / static_cast<float> (n);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* samples = buffer.getWritePointer (ch);
        for (int32_t i = 0; i < n; ++i)
            samples[i] *= start + static_cast<float> (i) * step;
    }
}
} // namespace

void PellucidaCompressor::requestSnapRestore (float db) noexcept
{
    snapRestoreDb.store (db, std::memory_order_relaxed);
    snapRestoreRequested.store (true, std::memory_order_release);
}

float PellucidaCompressor::makeupAtStart() const noexcept
{
    const float st = finiteOr (staticMakeupDb.load (std::memory_order_acquire), 0.0f);
    if (autoGainMode.load (std::memory_order_acquire) != autoGainSnap)
        return st; // Track starts from a zero offset, Static at its value
    // Snap: the value restored from a saved state, else the one held (a switch from Track holds
    // Track's offset, which a preparation has just set to zero).
    if (snapRestoreRequested.load (std::memory_order_acquire))
        return st + std::clamp (finiteOr (snapRestoreDb.load (std::memory_order_relaxed), 0.0f), -makeupLimitDb, makeupLimitDb);
    if (activeAutoGainMode == autoGainTrack)
        return st;
    return st + finiteOr (snapMakeupDb, 0.0f);
}

void PellucidaCompressor::holdSnapValue (float db) noexcept
{
    snapMakeupDb = std::clamp (finiteOr (db, 0.0f), -makeupLimitDb, makeupLimitDb);
    snapCapturing = false;
    snapHeld = true;
}

void PellucidaCompressor::updateAutoGain (juce::AudioBuffer<float>& buffer, int32_t n)
{
    if (n <= 0)
        return;
    n = std::min (n, buffer.getNumSamples());

    // A value that is not a number would stay in the ramp for good and mute the instance.
    appliedMakeupDb = finiteOr (appliedMakeupDb, startAppliedMakeupDb);

    if (! autoGainEnabled.load (std::memory_order_acquire))
    {
        // The output gain (see OutputGain.h).
        const float g = outputGainDb.load (std::memory_order_acquire);
        if (g == mutedOutputGainDb)
        {
            buffer.clear (0, n);
            return;
        }
        const float target = finiteOr (g + outputGainOffsetDb, appliedMakeupDb);
        if (target != appliedMakeupDb)
        {
            applyGainRamp (buffer, n, gainOf (appliedMakeupDb), gainOf (target));
            appliedMakeupDb = target;
        }
        else
        {
            applyGainRamp (buffer, n, gainOf (appliedMakeupDb), gainOf (appliedMakeupDb));
        }
        return;
    }

    const double rate = std::max (internalRate, 1.0);
    const float trim = finiteOr (inputTrimDb.load (std::memory_order_acquire), 0.0f);
    const float st = finiteOr (staticMakeupDb.load (std::memory_order_acquire), 0.0f);
    const int32_t m = autoGainMode.load (std::memory_order_acquire);
    makeupDb = finiteOr (makeupDb, 0.0f);
    trackOffsetDb = finiteOr (trackOffsetDb, 0.0f);
    snapMakeupDb = finiteOr (snapMakeupDb, 0.0f);

    // A new measurement: the meter and the static value it is measured against start afresh.
    const auto restartMeasurement = [this, st] {
        loudnessMeter.reset();
        lastStaticMakeupDb = st;
    };

    // Mode changes.
    if (activeAutoGainMode < 0)
    {
        activeAutoGainMode = m;
        if (m == autoGainSnap)
        {
            snapCapturing = true;
            restartMeasurement();
        }
    }
    else if (m != activeAutoGainMode)
    {
        const int32_t previous = activeAutoGainMode;
        activeAutoGainMode = m;
        if (m == autoGainTrack)
        {
            trackOffsetDb = 0.0f;
            trackActive = false;
            restartMeasurement();
            snapCapturing = false;
        }
        else if (m == autoGainStatic)
        {
            snapCapturing = false;
        }
        else if (m == autoGainSnap)
        {
            if (previous == autoGainTrack)
            {
                // The Track offset is taken over as it stands.
                holdSnapValue (trackOffsetDb);
            }
            else
            {
                snapCapturing = true;
                restartMeasurement();
            }
        }
    }

    // Auto gain was switched on: everything measures anew.
    if (snapRearm.exchange (false, std::memory_order_acq_rel))
    {
        if (activeAutoGainMode == autoGainSnap)
            snapCapturing = true;
        trackOffsetDb = 0.0f;
        trackActive = false;
        restartMeasurement();
        lastInputTrimDb = trim;
    }

    // "Snap again".
    if (captureRequested.exchange (false, std::memory_order_acq_rel) && activeAutoGainMode == autoGainSnap)
    {
        snapCapturing = true;
        restartMeasurement();
    }

    // A Snap value from the saved state: its value was stored before the flag.
    if (snapRestoreRequested.exchange (false, std::memory_order_acquire))
        holdSnapValue (snapRestoreDb.load (std::memory_order_relaxed));

    // A moved static value or input trim invalidates what the window holds.
    if (std::abs (st - lastStaticMakeupDb) >= 0.5f || std::abs (trim - lastInputTrimDb) >= 0.5f)
    {
        lastStaticMakeupDb = st;
        lastInputTrimDb = trim;
        loudnessMeter.clearWindow();
        if (loudnessMeter.state == LoudnessMeter::ready)
            loudnessMeter.state = LoudnessMeter::measuring;
    }

    const bool measurementUsable = loudnessMeter.state == LoudnessMeter::ready && ! loudnessMeter.inputSilent
                                   && ! loudnessMeter.windowQuiet;
    const double seconds = static_cast<double> (n) / rate;
    float target = st;
    if (activeAutoGainMode == autoGainTrack)
    {
        if (measurementUsable)
        {
            const float e = std::clamp (loudnessMeter.levelDifferenceDb() - trim - st, -makeupLimitDb, makeupLimitDb)
                            - trackOffsetDb;
            if (! trackActive && std::abs (e) > trackStartDb)
                trackActive = true;
            if (trackActive)
            {
                const double maxStep = trackMaxDbPerSecond * seconds;
                const double step = (1.0 - std::exp (-seconds / trackTimeSeconds)) * e;
                trackOffsetDb += static_cast<float> (std::clamp (step, -maxStep, maxStep));
                if (std::abs (e) < trackRestDb)
                    trackActive = false;
            }
        }
        target = st + trackOffsetDb;
    }
    else if (activeAutoGainMode == autoGainSnap)
    {
        if (snapCapturing && measurementUsable
            && loudnessMeter.samplesInWindow / std::max (loudnessMeter.rate, 1.0) >= snapMinimumSeconds)
            holdSnapValue (loudnessMeter.levelDifferenceDb() - trim - st);
        target = st + snapMakeupDb;
    }
    else if (activeAutoGainMode != autoGainStatic)
    {
        target = st + trackOffsetDb;
    }

    // For the editor and the saved state: the value before the flag that says it is held.
    publishedSnapDb.store (snapMakeupDb, std::memory_order_release);
    autoGainCapturing.store (activeAutoGainMode == autoGainSnap && snapCapturing, std::memory_order_release);
    publishedSnapHeld.store (snapHeld, std::memory_order_release);

    makeupDb += static_cast<float> (1.0 - std::exp (-static_cast<double> (n) / (rate * smoothingSeconds))) * (target - makeupDb);
    makeupDb = finiteOr (makeupDb, 0.0f);
    autoGainDb.store (makeupDb, std::memory_order_release);

    applyGainRamp (buffer, n, gainOf (appliedMakeupDb), gainOf (makeupDb));
    appliedMakeupDb = makeupDb;
}
} // namespace Pellucida
