#pragma once

#include "core/engine/EnvelopeFollower.h"

#include <atomic>
#include <cmath>

namespace Pellucida
{
/** Smooths a gain ratio: fast rise, and a fall that is slow while the ratio heads for values
    below `slowLimit` (small reductions) and fast for larger ones.

    Lifecycle: setTimes / setSlowRelease (any thread) / reset (owning thread, not during process)
    / process (owning thread; never allocates, never waits). Coefficients are atomics; process
    takes one snapshot per call. */
class RatioSmoother
{
public:
    /** Ratios below this fall with the slow coefficient. */
    static constexpr float slowLimit = 1.3f;

    struct Coefficients
    {
        float rise = 0.0f;
        float fall = 0.0f;
        float slow = 0.0f;
    };

    RatioSmoother() = default;
    RatioSmoother (double rate, double riseSeconds, double fallSeconds) noexcept
    {
        setTimes (rate, riseSeconds, fallSeconds);
    }

    /** Sets the rate and the rise and fall coefficients; the slow coefficient and the state are
        left alone. */
    void setTimes (double rate, double riseSeconds, double fallSeconds) noexcept
    {
        rate_.store (rate, std::memory_order_relaxed);
        riseCoef.store (timeCoefficient (rate, riseSeconds), std::memory_order_relaxed);
        fallCoef.store (timeCoefficient (rate, fallSeconds), std::memory_order_relaxed);
    }

    /** slow := exp(-1 / (rate x seconds)) at the current rate. Until it is first called the slow
        coefficient is 0 (no slow release). */
    void setSlowRelease (double seconds) noexcept
    {
        slowCoef.store (timeCoefficient (rate(), seconds), std::memory_order_relaxed);
    }

    void reset() noexcept { state_ = 0.0f; }

    Coefficients coefficients() const noexcept
    {
        return { riseCoef.load (std::memory_order_relaxed), fallCoef.load (std::memory_order_relaxed),
                 slowCoef.load (std::memory_order_relaxed) };
    }

    /** One value: a := |g|; coefficient := rise if state < a, else slow if a < slowLimit, else
        fall; state := a + (state - a) x coefficient. */
    float process (float g, const Coefficients& c) noexcept
    {
        state_ = next (state_, g, c);
        return state_;
    }

    /** The same step on a state the caller holds (in a register over a run of values). */
    static float next (float state, float g, const Coefficients& c) noexcept
    {
        const float a = std::fabs (g);
        // Chosen by index rather than by branches (see EnvelopeFollower::next).
        const float coefficient[4] = { c.fall, c.slow, c.rise, c.rise };
        return a + (state - a) * coefficient[(state < a ? 2 : 0) + (a < slowLimit ? 1 : 0)];
    }

    void setState (float state) noexcept { state_ = state; }

    float process (float g) noexcept { return process (g, coefficients()); }

    float state() const noexcept { return state_; }
    double rate() const noexcept { return rate_.load (std::memory_order_relaxed); }

private:
    std::atomic<double> rate_ { 0.0 };
    std::atomic<float> riseCoef { 0.0f };
    std::atomic<float> fallCoef { 0.0f };
    std::atomic<float> slowCoef { 0.0f };
    float state_ = 0.0f;
};
} // namespace Pellucida
