#pragma once

namespace Pellucida::reference
{
/** How the level detector reads the signal before the gain computer. */
enum class Detector
{
    rms,        ///< mean square, averaged by a one-pole filter over `detectorMs`, in dB
    heldPeak    ///< the largest |x| of the last `detectorMs`, in dB
};

/** One mode's behaviour: the curves the shipped models were trained to follow.

    Textbook musical values: the effect network remembers about 17 k past samples (its deepest
    slots, C5 and OC, have 33 taps at one frame per 256 samples), 176 ms at 96 kHz and 383 ms at
    44.1 kHz, so that a release of 60 ms has come within 10 % of its end (2.3 time constants)
    well inside the memory of every family. All four rate families share the same times in
    milliseconds. */
struct CompressorCurve
{
    Detector detector;
    float detectorMs;       ///< rms: averaging time constant; heldPeak: hold window
    float ratio;            ///< above the knee; 0 stands for infinity (a ceiling)
    float kneeDb;           ///< full width of the soft knee
    float thresholdAtNoReductionDb;   ///< Reduction 0: the knee begins at 0 dB
    float thresholdAtFullReductionDb; ///< Reduction 100
    float attackMs;         ///< time constant of the gain smoothing when the reduction grows
    float releaseMs;        ///< time constant when it shrinks

    /** Threshold in dB for Reduction 0..1 (straight in dB). */
    float thresholdDb (float reduction) const
    {
        return thresholdAtNoReductionDb + reduction * (thresholdAtFullReductionDb - thresholdAtNoReductionDb);
    }

    /** Output level minus input level in dB per dB above the knee: 1 / ratio - 1. */
    float slope() const { return (ratio > 0.0f ? 1.0f / ratio : 0.0f) - 1.0f; }
};

/** Comp (mode 0): a musical 4:1 compressor on the RMS level over 10 ms (a full-scale sine reads
    -3 dB), attack 5 ms and release 60 ms: the gain does not follow the cycles of a bass note. */
inline constexpr CompressorCurve compCurve { Detector::rms, 10.0f, 4.0f, 6.0f, 3.0f, -37.0f, 5.0f, 60.0f };

/** Limit (mode 1): peaks held at a ceiling (the threshold) with a 2 dB knee, instant attack
    (no smoothing when the reduction grows, so no sample passes above the ceiling) and release
    40 ms. The detector holds the largest peak of the last 10 ms, longer than half a cycle of a
    50 Hz tone, so the gain stays steady between the peaks of low notes rather than releasing
    and catching each one. The network can follow the instant attack because it sees the rest
    of its 256-sample block. */
inline constexpr CompressorCurve limitCurve { Detector::heldPeak, 10.0f, 0.0f, 2.0f, 1.0f, -24.0f, 0.0f, 40.0f };

/** The curve of a mode value (below 0.5 Comp, else Limit). */
inline const CompressorCurve& curveForMode (float mode)
{
    return mode < 0.5f ? compCurve : limitCurve;
}
} // namespace Pellucida::reference
