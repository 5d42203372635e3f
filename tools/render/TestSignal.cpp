/*
 * Generates the test signal as a buffer: each channel is a sine whose amplitude restarts at the
 * peak every half second and decays exponentially.
 */
#include "TestSignal.h"

#include <cmath>

namespace Pellucida::render
{
juce::AudioBuffer<float> makeTestSignal (double sampleRate, int channels, double seconds)
{
    constexpr double burstPeriodSeconds = 0.5;
    constexpr double decaySeconds = 0.08;
    constexpr double toneHz[] { 440.0, 550.0 };

    // Rounded to the nearest sample: 4 seconds at 44100 Hz gives 176400 samples.
    const auto length = (int) std::lround (seconds * sampleRate);
    const auto peak = juce::Decibels::decibelsToGain ((double) testSignalPeakDb);
    juce::AudioBuffer<float> signal (channels, length);

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* out = signal.getWritePointer (channel);
        const auto hz = toneHz[channel % 2];

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / sampleRate;
            // The envelope restarts every 0.5 s, while the sine runs on from t, so its phase is
            // continuous across bursts. At 0.5 s the envelope has fallen to e^-6.25, about 0.2 %
            // of the peak.
            const auto sinceBurst = std::fmod (t, burstPeriodSeconds);
            const auto envelope = peak * std::exp (-sinceBurst / decaySeconds);
            out[i] = (float) (envelope * std::sin (juce::MathConstants<double>::twoPi * hz * t));
        }
    }

    return signal;
}
} // namespace Pellucida::render
