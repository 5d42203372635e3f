/*
 * Builds noise that repeats for the same seed, and checks sample for sample that an output buffer
 * is an input buffer shifted later by a given delay.
 */
#include "AudioChecks.h"

namespace Pellucida::e2e
{
juce::AudioBuffer<float> makeNoise (int channels, int length, juce::int64 seed)
{
    // A fixed seed gives the same sequence, and the channels take their samples from it one after
    // another, so the same arguments always give the same buffer.
    juce::Random random (seed);
    juce::AudioBuffer<float> noise (channels, length);

    // nextFloat lies in [0, 1), so each sample lies in [-0.25, 0.25), a peak about 12 dB below
    // full scale.
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < length; ++i)
            noise.setSample (channel, i, (random.nextFloat() * 2.0f - 1.0f) * 0.25f);

    return noise;
}

testing::AssertionResult isDelayedCopy (const juce::AudioBuffer<float>& output,
                                        const juce::AudioBuffer<float>& input,
                                        int delay,
                                        int from)
{
    // A different shape fails before any sample is read, which keeps every getSample index below
    // in range.
    if (output.getNumChannels() != input.getNumChannels() || output.getNumSamples() != input.getNumSamples())
        return testing::AssertionFailure() << "output has " << output.getNumChannels() << " channels of "
                                           << output.getNumSamples() << " samples, input "
                                           << input.getNumChannels() << " of " << input.getNumSamples();

    for (int channel = 0; channel < output.getNumChannels(); ++channel)
    {
        // Samples before `from` are not compared; a `from` at or past the length compares nothing
        // and succeeds.
        for (int i = from; i < output.getNumSamples(); ++i)
        {
            // Before the delay the output must be silence: with delay 768, sample 700 expects 0
            // and sample 800 expects input sample 32.
            const auto expected = i >= delay ? input.getSample (channel, i - delay) : 0.0f;
            const auto actual = output.getSample (channel, i);

            // The comparison is exact, with no tolerance, and the first differing sample ends the
            // check with its channel and index.
            if (actual != expected)
                return testing::AssertionFailure() << "channel " << channel << ", sample " << i << ": " << actual
                                                   << " where the input delayed by " << delay << " has "
                                                   << expected;
        }
    }

    return testing::AssertionSuccess();
}
} // namespace Pellucida::e2e
