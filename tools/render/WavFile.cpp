#include "WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace Pellucida::render
{
bool readWavFile (const juce::File& file, WavAudio& audio, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "no file at " + file.getFullPathName();
        return false;
    }

    auto stream = file.createInputStream();

    if (stream == nullptr)
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));

    if (reader == nullptr)
    {
        error = file.getFullPathName() + " is not a readable WAV file";
        return false;
    }

    if (reader->numChannels == 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = file.getFullPathName() + " has no channels or is too long";
        return false;
    }

    const auto length = (int) reader->lengthInSamples;
    audio.samples.setSize ((int) reader->numChannels, length);
    audio.sampleRate = reader->sampleRate;

    if (! reader->read (&audio.samples, 0, length, 0, true, true))
    {
        error = "cannot read the samples of " + file.getFullPathName();
        return false;
    }

    return true;
}

bool writeWavFile (const juce::File& file, const WavAudio& audio, juce::String& error)
{
    if (! file.deleteFile())
    {
        error = "cannot replace " + file.getFullPathName();
        return false;
    }

    const auto parent = file.getParentDirectory().createDirectory();

    if (parent.failed())
    {
        error = "cannot create the folder of " + file.getFullPathName() + ": " + parent.getErrorMessage();
        return false;
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
    {
        error = "cannot write " + file.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
        return false;
    }

    juce::WavAudioFormat format;
    const auto channels = juce::AudioChannelSet::canonicalChannelSet (audio.samples.getNumChannels());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), audio.sampleRate, channels, 32, {}, 0));

    if (writer == nullptr)
    {
        error = "cannot write a WAV file with " + juce::String (audio.samples.getNumChannels()) + " channels at "
              + juce::String (audio.sampleRate) + " Hz";
        return false;
    }

    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (audio.samples, 0, audio.samples.getNumSamples()) || ! writer->flush())
    {
        error = "cannot write the samples of " + file.getFullPathName();
        return false;
    }

    return true;
}
} // namespace Pellucida::render
