#include "core/engine/GainReductionMeter.h"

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

float GainReductionMeter::step (float reference, float signal, const Snapshot& c) noexcept
{
    const float r = referenceFollower.process (reference, c.reference);
    const float s = signalFollower.process (signal, c.signal);

    float g = 1.0f;
    if (r > c.threshold)
    {
        g = r / s;
        if (! (g <= maximumRatio)) // also true for NaN
            g = maximumRatio;
    }
    return smoother.process (g, c.smoother);
}

void GainReductionMeter::levelRatio (const float* reference, const float* signal, float* gains, int n) noexcept
{
    const auto c = snapshot();
    for (int i = 0; i < n; ++i)
        gains[i] = step (reference[i], signal[i], c);
}

float GainReductionMeter::ratio (const float* reference, const float* signal, int n) noexcept
{
    if (n <= 0)
        return 1.0f;

    const auto c = snapshot();
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += step (reference[i] * referenceScale, signal[i], c);

    return sum > 0.0 ? static_cast<float> (n / sum) : 1.0f;
}
} // namespace Pellucida
