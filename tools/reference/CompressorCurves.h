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

    The effect network remembers only what its causal convolutions hold: with kernel 3 on all
    fourteen slots and factors 4, 4, 4, 4 it sees about 1530 past samples (plus the rest of the
    current 256-sample block), 35 ms at 44.1 kHz but only 16 ms at 96 kHz. A gain reduction
    must therefore have recovered within about 15 ms, so detector, hold and release times stay
    short enough that three release time constants fit into the 96 kHz window. All four rate
    families share the same times in milliseconds. */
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

/** Comp (mode 0): a musical 4:1 compressor on the RMS level (a full-scale sine reads -3 dB). */
inline constexpr CompressorCurve compCurve { Detector::rms, 2.0f, 4.0f, 6.0f, 3.0f, -37.0f, 2.0f, 5.0f };

/** Limit (mode 1): peaks held at a ceiling (the threshold) with a 2 dB knee; the held peak
    keeps the gain steady between the peaks of tones down to about 170 Hz. The attack is
    instant (no smoothing when the reduction grows), so no sample passes above the ceiling: a
    smoothed attack lets a later, higher peak of a noisy hit through (by about 2 dB at 0.2 ms).
    The network can follow an instant attack because it sees the rest of its 256-sample block. */
inline constexpr CompressorCurve limitCurve { Detector::heldPeak, 3.0f, 0.0f, 2.0f, 1.0f, -24.0f, 0.0f, 4.0f };

/** The curve of a mode value (below 0.5 Comp, else Limit). */
inline const CompressorCurve& curveForMode (float mode)
{
    return mode < 0.5f ? compCurve : limitCurve;
}
} // namespace Pellucida::reference
