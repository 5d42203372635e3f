#pragma once

#include "tools/reference/CompressorCurves.h"

#include <cstdint>
#include <deque>
#include <utility>

namespace Pellucida::reference
{
/** The textbook feed-forward compressor/limiter the shipped models learn: level detector in
    dB, static curve with threshold, soft knee and ratio, then attack/release smoothing of the
    gain reduction (a branching one-pole smoother in dB). It computes the gain only; the audio
    is input x 10^(gain / 20). Starts (and resets to) silence: no reduction, empty detector. */
class ReferenceCompressor
{
public:
    ReferenceCompressor (double sampleRate, float mode, float reduction);

    /** A compressor of another curve (for comparisons with other designs). */
    ReferenceCompressor (double sampleRate, const CompressorCurve& curve, float reduction);

    /** Takes the next input sample and returns the gain to apply to it, in dB (<= 0). */
    float processSample (float x);

    void reset();

    /** The static curve alone: gain in dB for a detector level in dB. */
    float staticGainDb (float levelDb) const;

private:
    float detectLevelDb (float x);

    CompressorCurve curve;
    float threshold;
    double detectorCoefficient = 0.0;
    int64_t holdSamples = 1;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;

    double meanSquare = 0.0;
    std::deque<std::pair<int64_t, float>> peaks; // decreasing |x|, with the sample index
    int64_t index = 0;
    double reductionDb = 0.0;
};
} // namespace Pellucida::reference
