/*
 * Measures gain reduction chunk by chunk. Each sample feeds the reference and signal envelope
 * followers, and their ratio (taken only above the threshold and clamped to maximumRatio) goes
 * through the smoother. The chunk measure is n divided by the sum of the smoothed ratios. Every
 * measuring call reads the coefficients once into a Snapshot, copies the three states into locals
 * with loadStates, steps, then writes them back with storeStates. retime and reset clear the
 * states and must not overlap a measurement.
 */
#include "core/engine/GainReductionMeter.h"

#include <cmath>

namespace Pellucida
{
GainReductionMeter::GainReductionMeter (double rate, double threshold, double tRefRise, double tRefFall,
                                        double tSigRise, double tSigFall, double tRise, double tFall) noexcept
{
    retime (rate, threshold, tRefRise, tRefFall, tSigRise, tSigFall, tRise, tFall);
}

void GainReductionMeter::retime (double rate, double threshold, double tRefRise, double tRefFall,
                                 double tSigRise, double tSigFall, double tRise, double tFall) noexcept
{
    rate_.store (rate, std::memory_order_relaxed);
    threshold_.store (threshold, std::memory_order_relaxed);
    referenceFollower.setTimes (rate, tRefRise, tRefFall);
    signalFollower.setTimes (rate, tSigRise, tSigFall);
    smoother.setTimes (rate, tRise, tFall);
    // The states are cleared last, so every follower and the smoother start again from 0 under the
    // new coefficients.
    reset();
}

void GainReductionMeter::setSlowRelease (double seconds) noexcept
{
    smoother.setSlowRelease (seconds);
}

void GainReductionMeter::reset() noexcept
{
    referenceFollower.reset();
    signalFollower.reset();
    smoother.reset();
}

GainReductionMeter::Snapshot GainReductionMeter::snapshot() const noexcept
{
    return { threshold(), referenceFollower.coefficients(), signalFollower.coefficients(),
             smoother.coefficients() };
}

inline float GainReductionMeter::step (States& states, float reference, float signal, const Snapshot& c) noexcept
{
    states.reference = EnvelopeFollower::next (states.reference, reference, c.reference);
    states.signal = EnvelopeFollower::next (states.signal, signal, c.signal);

    // Stays 1 while the reference envelope is at or below the threshold, so quiet input reads as
    // no reduction; above it, a reference envelope of 0.5 against a signal envelope of 0.25 gives
    // g = 2.
    float g = 1.0f;
    if (states.reference > c.threshold)
    {
        g = states.reference / states.signal;
        // A signal envelope of 0 gives infinity or NaN, and both fail this test, so g becomes 1e5.
        if (! (g <= maximumRatio)) // also true for NaN
            g = maximumRatio;
    }
    states.smoother = RatioSmoother::next (states.smoother, g, c.smoother);
    return states.smoother;
}

GainReductionMeter::States GainReductionMeter::loadStates() const noexcept
{
    // The steps never make a state that is not finite from finite ones; a state set from outside
    // that is not finite starts again from 0.
    const auto finiteOrZero = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
    return { finiteOrZero (referenceFollower.state()), finiteOrZero (signalFollower.state()),
             finiteOrZero (smoother.state()) };
}

void GainReductionMeter::storeStates (const States& states) noexcept
{
    referenceFollower.setState (states.reference);
    signalFollower.setState (states.signal);
    smoother.setState (states.smoother);
}

// The loops keep the three states in locals over the chunk: held in the members, they would be
// stored and loaded again on every sample, since the sample pointers might point at them.
void GainReductionMeter::levelRatio (const float* reference, const float* signal, float* gains, int n) noexcept
{
    const auto c = snapshot();
    auto states = loadStates();
    // With n <= 0 no step runs, and the states go back as loaded, except that any state that is
    // not finite is now 0.
    for (int i = 0; i < n; ++i)
        gains[i] = step (states, reference[i], signal[i], c);
    storeStates (states);
}

float GainReductionMeter::ratio (const float* reference, const float* signal, int n) noexcept
{
    if (n <= 0)
        return 1.0f;

    const auto c = snapshot();
    auto states = loadStates();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += step (states, reference[i] * referenceScale, signal[i], c);
    storeStates (states);

    // For example, n = 4 with smoothed ratios of 2, 2, 2 and 2 gives a sum of 8 and a measure of
    // 0.5. A sum that is not above 0 gives 1.
    return sum > 0.0 ? static_cast<float> (n / sum) : 1.0f;
}

std::pair<float, float> GainReductionMeter::ratioOfTwo (GainReductionMeter& first, const float* reference0, const float* signal0,
                                                        GainReductionMeter& second, const float* reference1, const float* signal1,
                                                        int n) noexcept
{
    if (n <= 0)
        return { 1.0f, 1.0f };

    const auto c0 = first.snapshot();
    const auto c1 = second.snapshot();
    auto states0 = first.loadStates();
    auto states1 = second.loadStates();
    double sum0 = 0.0;
    double sum1 = 0.0;
    // The two meters share no state, so interleaving their steps changes no value.
    for (int i = 0; i < n; ++i)
    {
        sum0 += step (states0, reference0[i] * referenceScale, signal0[i], c0);
        sum1 += step (states1, reference1[i] * referenceScale, signal1[i], c1);
    }
    first.storeStates (states0);
    second.storeStates (states1);

    return { sum0 > 0.0 ? static_cast<float> (n / sum0) : 1.0f, sum1 > 0.0 ? static_cast<float> (n / sum1) : 1.0f };
}
} // namespace Pellucida
