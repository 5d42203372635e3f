/*
 * Turns each input sample into a gain in dB. detectLevelDb makes a level, staticGainDb maps it to
 * a target through the threshold, knee and ratio, and processSample smooths the reduction with the
 * attack or release coefficient. Coefficients and threshold are fixed at construction.
 * `meanSquare`, `peaks`, `index` and `reductionDb` carry state from one sample to the next, so
 * samples must arrive in order; reset() clears that state.
 */
#include "tools/reference/ReferenceCompressor.h"

#include <algorithm>
#include <cmath>

namespace Pellucida::reference
{
namespace
{
// Per-sample coefficient for a time constant: 10 ms at 48 kHz is 480 samples, giving exp(-1/480) ≈
// 0.99792. A time of 0 ms gives exp(-inf) = 0, so there is no smoothing at all.
double onePole (double milliseconds, double sampleRate)
{
    return std::exp (-1.0 / (milliseconds * 0.001 * sampleRate));
}
} // namespace

ReferenceCompressor::ReferenceCompressor (double sampleRate, float mode, float reduction)
    : ReferenceCompressor (sampleRate, curveForMode (mode), reduction)
{
}

ReferenceCompressor::ReferenceCompressor (double sampleRate, const CompressorCurve& curveToUse, float reduction)
    : curve (curveToUse),
      threshold (curve.thresholdDb (std::clamp (reduction, 0.0f, 1.0f)))
{
    detectorCoefficient = onePole (curve.detectorMs, sampleRate);
    // At least one sample; 10 ms at 44.1 kHz gives 441.
    holdSamples = std::max<int64_t> (1, std::llround (curve.detectorMs * 0.001 * sampleRate));
    attackCoefficient = onePole (curve.attackMs, sampleRate);
    releaseCoefficient = onePole (curve.releaseMs, sampleRate);
}

void ReferenceCompressor::reset()
{
    meanSquare = 0.0;
    peaks.clear();
    index = 0;
    reductionDb = 0.0;
}

float ReferenceCompressor::detectLevelDb (float x)
{
    if (curve.detector == Detector::rms)
    {
        meanSquare = detectorCoefficient * meanSquare + (1.0 - detectorCoefficient) * double (x) * double (x);
        // The 1e-12 floor keeps silence at -120 dB instead of -infinity.
        return float (10.0 * std::log10 (meanSquare + 1e-12));
    }

    // Sliding maximum of |x| over the hold window.
    const auto magnitude = std::abs (x);
    // Entries no larger than the new magnitude can never be the maximum again, so the deque stays
    // decreasing and its front holds the maximum.
    while (! peaks.empty() && peaks.back().second <= magnitude)
        peaks.pop_back();
    peaks.emplace_back (index, magnitude);
    // Drops entries older than the window. With holdSamples 441 at index 500, entries up to index
    // 59 go, which leaves samples 60 to 500. The entry pushed just before keeps the deque from
    // becoming empty.
    while (peaks.front().first <= index - holdSamples)
        peaks.pop_front();
    ++index;
    return float (20.0 * std::log10 (double (peaks.front().second) + 1e-6));
}

float ReferenceCompressor::staticGainDb (float levelDb) const
{
    const auto over = levelDb - threshold;
    const auto knee = curve.kneeDb;

    if (2.0f * over < -knee)
        return 0.0f;
    // Quadratic knee: at over = -knee/2 it gives 0, and at +knee/2 it gives slope·over, so it
    // joins both straight parts. Comp with over = 0: into is 3, so -0.75·9/12 = -0.5625 dB.
    if (2.0f * std::abs (over) <= knee)
    {
        const auto into = over + 0.5f * knee;
        return curve.slope() * into * into / (2.0f * knee);
    }
    return curve.slope() * over;
}

float ReferenceCompressor::processSample (float x)
{
    const auto target = -double (staticGainDb (detectLevelDb (x)));
    // A growing reduction uses the attack time; a steady or shrinking one uses the release time.
    const auto coefficient = target > reductionDb ? attackCoefficient : releaseCoefficient;
    reductionDb = coefficient * reductionDb + (1.0 - coefficient) * target;
    return float (-reductionDb);
}
} // namespace Pellucida::reference
