#pragma once

#include "core/engine/EnvelopeFollower.h"
#include "core/engine/RatioSmoother.h"

#include <atomic>
#include <utility>

namespace Pellucida
{
/** Gain reduction of one stream, measured chunk by chunk: the envelope of the chunk's input (the
    reference) against the envelope of the processed chunk (the signal), sample by sample, with
    the ratio smoothed by a `RatioSmoother`.

    Lifecycle: construction / retime are the prepare step (set the rate, the threshold and the six
    time constants, clear all states); reset clears the states; levelRatio and ratio are the
    process step: they never allocate, lock or wait. retime and reset must not run while a chunk
    is being measured (prepareToPlay is never concurrent with processing).

    Threads: the audio thread measures. The rate, the threshold and every coefficient are atomics,
    read once per chunk into a snapshot, so setSlowRelease from the periodic thread (and a retime
    from the preparing thread) never races with a measurement.

    The reference scale: ratio() takes the raw input samples of the chunk and applies the 1.05
    factor itself, sample by sample as it feeds the reference follower. It keeps no copy of the
    chunk, so there is no scratch memory to preallocate and no chunk-length limit.

    The division: a signal envelope of 0 (a muted or not yet started output) under a reference
    above the threshold would give an infinite ratio, which turns the smoother's state into NaN
    for good. Every ratio is therefore clamped to `maximumRatio` (100 dB of reduction), which also
    catches NaN, so the smoother always stays finite. */
class GainReductionMeter
{
public:
    /** The reference is scaled by this before it is measured. */
    static constexpr float referenceScale = 1.05f;

    /** Largest ratio of reference to signal envelope that is passed to the smoother. */
    static constexpr float maximumRatio = 1.0e5f;

    GainReductionMeter (double rate, double threshold, double tRefRise, double tRefFall,
                        double tSigRise, double tSigFall, double tRise, double tFall) noexcept;

    /** Sets the rate, the threshold and the six coefficients, and clears all three states. The
        slow release coefficient is kept as it was (set it again with setSlowRelease). */
    void retime (double rate, double threshold, double tRefRise, double tRefFall,
                 double tSigRise, double tSigFall, double tRise, double tFall) noexcept;

    /** Slow release of the smoother: exp(-1 / (rate x seconds)). Safe while a chunk is measured. */
    void setSlowRelease (double seconds) noexcept;

    /** Clears the states of both followers and the smoother. */
    void reset() noexcept;

    /** For i = 0..n-1: r := reference follower over reference[i], s := signal follower over
        signal[i], g := r / s (clamped to maximumRatio) when r > threshold, else 1, and
        gains[i] := smoother over g. The states carry on from the previous call. */
    void levelRatio (const float* reference, const float* signal, float* gains, int n) noexcept;

    /** The chunk measure: levelRatio over (reference x 1.05, signal), and n / (sum of the smoothed
        ratios): 1 for no reduction, below 1 for reduction. n <= 0 gives 1 and changes nothing. */
    float ratio (const float* reference, const float* signal, int n) noexcept;

    /** ratio() of two meters over their own streams of the same length, in one loop: the two
        streams' per-sample chains interleave, which halves the time of two separate calls on a
        processor that can run both at once. The results are exactly those of
        `first.ratio (reference0, signal0, n)` and `second.ratio (reference1, signal1, n)`. */
    static std::pair<float, float> ratioOfTwo (GainReductionMeter& first, const float* reference0, const float* signal0,
                                               GainReductionMeter& second, const float* reference1, const float* signal1,
                                               int n) noexcept;

    double rate() const noexcept { return rate_.load (std::memory_order_relaxed); }
    double threshold() const noexcept { return threshold_.load (std::memory_order_relaxed); }

private:
    struct Snapshot
    {
        double threshold;
        EnvelopeFollower::Coefficients reference;
        EnvelopeFollower::Coefficients signal;
        RatioSmoother::Coefficients smoother;
    };

    /** The followers' and the smoother's states, held in locals over a chunk. */
    struct States
    {
        float reference;
        float signal;
        float smoother;
    };

    Snapshot snapshot() const noexcept;
    States loadStates() const noexcept;
    void storeStates (const States& states) noexcept;
    static float step (States& states, float reference, float signal, const Snapshot& c) noexcept;

    std::atomic<double> rate_ { 0.0 };
    std::atomic<double> threshold_ { 0.0 };
    EnvelopeFollower referenceFollower;
    EnvelopeFollower signalFollower;
    RatioSmoother smoother;
};
} // namespace Pellucida
