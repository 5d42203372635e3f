#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace Pellucida::render
{
/** Audio read from or written to a WAV file. */
struct WavAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** Reads a whole WAV file (any of the framework's WAV sample formats) as float samples. False
    with a reason in `error` when the file is missing or is not a readable WAV file. */
bool readWavFile (const juce::File& file, WavAudio& audio, juce::String& error);

/** Writes `audio` as a 32-bit float WAV file, replacing any existing file, so a render keeps
    every bit of the plug-in's output. False with a reason in `error` on failure. */
bool writeWavFile (const juce::File& file, const WavAudio& audio, juce::String& error);
} // namespace Pellucida::render
