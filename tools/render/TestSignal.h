#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace Pellucida::render
{
/** The signal rendered when no input file is given: tone bursts that start at -12 dBFS and
    decay, one every half second, so a dynamics processor sees attacks, decays and quiet gaps.
    The left channel is a 440 Hz tone, the right one (when there is one) a 550 Hz tone. */
juce::AudioBuffer<float> makeTestSignal (double sampleRate, int channels, double seconds);

/** Peak level of each burst of the test signal, in dBFS. */
constexpr float testSignalPeakDb = -12.0f;
} // namespace Pellucida::render
