#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

namespace Pellucida::e2e
{
/** White noise at about -12 dBFS, the same for the same seed. */
juce::AudioBuffer<float> makeNoise (int channels, int length, juce::int64 seed = 1);

/** Success when, from sample `from` on, every channel of `output` is `input` delayed by `delay`
    samples (zeros before the input begins), sample for sample. */
testing::AssertionResult isDelayedCopy (const juce::AudioBuffer<float>& output,
                                        const juce::AudioBuffer<float>& input,
                                        int delay,
                                        int from = 0);
} // namespace Pellucida::e2e
