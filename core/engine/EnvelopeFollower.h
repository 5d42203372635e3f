#pragma once

#include <atomic>
#include <cmath>
#include <limits>

namespace Pellucida
{
/** Smoothing coefficient for a time constant of `seconds` at `rate` Hz: exp(-1 / (rate x seconds)).
    A time that is not positive (or a rate that is not) gives 0, a follower that jumps to its
    input; the coefficient never reaches 1, so a follower cannot run away. */
inline float timeCoefficient (double rate, double seconds) noexcept
{
    const double product = rate * seconds;
    if (! (product > 0.0) || ! std::isfinite (product))
        return 0.0f;
    return static_cast<float> (std::exp (-1.0 / product));
}

/** Peak envelope of a signal with separate rise and fall times.

    Lifecycle: setTimes (any thread) / reset (owning thread, not during process) / process (owning
    thread; never allocates, never waits). The coefficients are atomics so that another thread
    may retime them while the owning thread processes; process takes one snapshot per call. */
class EnvelopeFollower
{
public:
    struct Coefficients
    {
        float rise = 0.0f;
        float fall = 0.0f;
    };

    EnvelopeFollower() = default;
    EnvelopeFollower (double rate, double riseSeconds, double fallSeconds) noexcept
    {
        setTimes (rate, riseSeconds, fallSeconds);
    }

    /** Sets the rate and both coefficients; the state is left alone. */
    void setTimes (double rate, double riseSeconds, double fallSeconds) noexcept
    {
        rate_.store (rate, std::memory_order_relaxed);
        riseCoef.store (timeCoefficient (rate, riseSeconds), std::memory_order_relaxed);
        fallCoef.store (timeCoefficient (rate, fallSeconds), std::memory_order_relaxed);
    }

    /** State back to 0. */
    void reset() noexcept { state_ = 0.0f; }

    /** One snapshot of both coefficients, for a run of process calls. */
    Coefficients coefficients() const noexcept
    {
        return { riseCoef.load (std::memory_order_relaxed), fallCoef.load (std::memory_order_relaxed) };
    }

    /** One sample: a := |x|; state := a + (state - a) x (rise if state < a, else fall). */
    float process (float x, const Coefficients& c) noexcept
    {
        state_ = next (state_, x, c);
        return state_;
    }

    /** The same step on a state the caller holds (in a register over a run of samples). A
        sample that is not finite counts as silence: one NaN or infinity would otherwise stay in
        the state for good. */
    static float next (float state, float x, const Coefficients& c) noexcept
    {
        const float magnitude = std::fabs (x);
        const float a = magnitude <= std::numeric_limits<float>::max() ? magnitude : 0.0f; // false for NaN

        // Chosen by index rather than by a branch: on noise the comparison is a coin toss, and
        // a mispredicted branch per sample costs more than the whole step.
        const float coefficient[2] = { c.fall, c.rise };
        return a + (state - a) * coefficient[state < a ? 1 : 0];
    }

    void setState (float state) noexcept { state_ = state; }

    float process (float x) noexcept { return process (x, coefficients()); }

    float state() const noexcept { return state_; }
    double rate() const noexcept { return rate_.load (std::memory_order_relaxed); }

private:
    std::atomic<double> rate_ { 0.0 };
    std::atomic<float> riseCoef { 0.0f };
    std::atomic<float> fallCoef { 0.0f };
    float state_ = 0.0f;
};
} // namespace Pellucida
