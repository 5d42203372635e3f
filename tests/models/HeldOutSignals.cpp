/*
 * Builds repeatable synthetic mono test signals for the model tests: plain sines, sines with a
 * level step, drum bursts from the reference tools, and envelope-shaped chords and noise with
 * level steps. heldOutSignals draws chords, noise and tone-step settings from one SeededRandom, so
 * each signal depends on every draw made before it, and adding, removing or reordering a draw
 * changes all later signals. Drums take their own seed per index and leave that shared generator
 * untouched. Chords and stepped noise are scaled at the end by normalisePeak to their requested
 * peak.
 */
#include "HeldOutSignals.h"

#include "tools/reference/ReferenceProgramme.h"
#include "tools/reference/SignalTools.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Pellucida::models
{
namespace
{
using reference::gainOf;
using reference::normalisePeak;
using reference::SeededRandom;
using reference::twoPi;

std::vector<float> chord (double rate, SeededRandom& random, float peakDb, int length)
{
    std::vector<float> x ((size_t) length, 0.0f);
    const int notes = 1 + int (random.uniform (0, 3));
    for (int n = 0; n < notes; ++n)
    {
        // Each note starts in the first half, so it has at least half the signal to sound.
        const auto start = int (random.uniform (0, length / 2));
        // Drawn uniformly in log frequency between 60 and 2500 Hz, so each octave is equally
        // likely.
        const auto base = std::exp (random.uniform (std::log (60.0), std::log (2500.0)));
        const auto attack = random.uniform (0.001, 0.04);
        const auto decay = random.uniform (0.03, 0.25);
        const auto sustain = random.uniform (0.3, 1.0);
        const auto releaseAt = random.uniform (0.05, 0.3);
        for (int i = start; i < length; ++i)
        {
            const auto t = (i - start) / rate;
            // A linear ramp over `attack` seconds, then an exponential fall from 1 toward
            // `sustain` with time constant `decay`: at t = attack + decay it is sustain + (1 -
            // sustain) / e.
            auto envelope = std::min (t / attack, 1.0) * (sustain + (1 - sustain) * std::exp (-std::max (t - attack, 0.0) / decay));
            // After `releaseAt` seconds the note dies with an 80 ms time constant whatever its
            // sustain; releaseAt can come before the ramp has finished.
            if (t > releaseAt)
                envelope *= std::exp (-(t - releaseAt) / 0.08);
            // The fundamental with partials at 1.5 and 2 times its frequency, at amplitudes 0.5
            // and 0.3.
            const auto value = std::sin (twoPi * base * t) + 0.5 * std::sin (twoPi * base * 1.5 * t) + 0.3 * std::sin (twoPi * base * 2.0 * t);
            x[(size_t) i] += float (envelope * value);
        }
    }
    // Overlapping notes can sum past 1, so the level is set only here, from the peak.
    normalisePeak (x, peakDb);
    return x;
}

std::vector<float> steppedNoise (SeededRandom& random, float peakDb, int length)
{
    std::vector<float> x ((size_t) length);
    double low = 0.0;
    // Half the signals are low-passed by a one-pole filter with coefficient 0.9, scaled by 3 to
    // restore some of the level it removes.
    const bool dark = random.uniform (0, 1) < 0.5;
    for (auto& v : x)
    {
        const auto white = random.normal();
        low = 0.9 * low + 0.1 * white;
        v = float (dark ? 3.0 * low : white);
    }
    float gain = 1.0f;
    // The gain is 1 until the first step, which falls in the first third; each later step comes
    // length/8 to length/2 samples after the previous one.
    auto next = int (random.uniform (0, length / 3));
    for (int i = 0; i < length; ++i)
    {
        if (i == next)
        {
            gain = gainOf (float (random.uniform (-30, 0)));
            next += int (random.uniform (length / 8, length / 2));
        }
        x[(size_t) i] *= gain;
    }
    // Normalising after the steps lifts the loudest segment to peakDb, with quieter ones up to 30
    // dB below it.
    normalisePeak (x, peakDb);
    return x;
}
} // namespace

std::vector<float> sine (double rate, double frequency, float levelDb, int length)
{
    std::vector<float> x ((size_t) length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = gainOf (levelDb) * float (std::sin (twoPi * frequency * i / rate));
    return x;
}

std::vector<float> levelStep (double rate, double frequency, float lowDb, float highDb, int stepAt, int backAt, int length)
{
    auto x = sine (rate, frequency, 0.0f, length);
    for (int i = 0; i < length; ++i)
        x[(size_t) i] *= gainOf (i >= stepAt && i < backAt ? highDb : lowDb);
    return x;
}

TestSignal drums (double rate, uint32_t seed, float peakDb, int length)
{
    auto hits = reference::drumHits (rate, seed, peakDb, length);
    return { "drums", std::move (hits.samples), std::vector<int> (hits.onsets.begin(), hits.onsets.end()) };
}

std::vector<TestSignal> heldOutSignals (double rate, int count, int length)
{
    // The seed includes the rate, so each rate gets its own signals, the same on every run.
    SeededRandom random (20261213u + (uint32_t) rate);
    std::vector<TestSignal> signals;
    for (int i = 0; i < count; ++i)
    {
        // peak levels spread evenly over -40..0 dBFS, in a different order per kind
        const auto level = [&] (int k) { return -40.0f + 40.0f * float ((i * 7 + k * 3) % count) / float (std::max (count - 1, 1)); };

        // The level of kind k cycles with i and k; with count 3 the k * 3 term vanishes modulo 3,
        // so all four kinds of signal i share a level: -40, -20 and 0 dBFS for i = 0, 1, 2. With
        // count 1 the divisor is clamped to 1 and every level is -40.
        signals.push_back (drums (rate, (uint32_t) (977 * i + 5), level (0), length));
        signals.push_back ({ "chord", chord (rate, random, level (1), length), {} });
        signals.push_back ({ "noise steps", steppedNoise (random, level (2), length), {} });
        // The tone step's low level is 10 to 25 dB below its high level, and the high part covers
        // the middle half of the signal.
        const auto low = level (3) - float (random.uniform (10, 25));
        signals.push_back ({ "tone step", levelStep (rate, random.uniform (80, 3000), low, level (3), length / 4, length * 3 / 4, length), {} });
    }
    return signals;
}
} // namespace Pellucida::models
