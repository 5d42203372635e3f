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

/** Reads a whole WAV file as float samples: mono or stereo, 8-, 16-, 24- or 32-bit integer or 32-
    or 64-bit float samples (64-bit ones rounded to float). Only the header's format chunk and the
    samples of its data chunk are read, each size checked against the file's length first, so the
    memory taken is in proportion to the file. False with a reason in `error` when the file is
    missing, is not a regular file (a pipe, a device, a folder), is not a WAV file, has a chunk
    before its samples that claims more than the file holds, holds samples in another format
    (named in the reason) or more than two channels, holds no samples, or holds fewer samples than
    its header promises. The chunks after the samples are never parsed: one that claims more than
    the file holds, or bytes there that are no chunk, are told of in `warnings` (when given). */
bool readWavFile (const juce::File& file, WavAudio& audio, juce::String& error, juce::StringArray* warnings = nullptr);

/** Whether writeWavFile could write `file`, for a check before a long render: false with a reason
    in `error` when the path, or the file its symbolic links lead to, is an existing folder,
    device, socket or pipe, or a file without write permission for its owner (one its owner made
    read-only: kept, also when this process runs as root and could write it) or that this process
    may not write, or lies in a folder that cannot be written. The write decides in the end. */
bool checkWavOutput (const juce::File& file, juce::String& error);

/** Writes `audio` as a 32-bit float WAV file, so a render keeps every bit of the plug-in's output.
    The file is made in memory and then replaces the contents of `file` whole: a symbolic link is
    written through to its file and stays, an existing file keeps its permissions and is replaced
    only once the new contents are complete, and a path that is not a regular file (a folder, a
    device, a socket, a pipe) is refused and left alone. A missing folder is created. False with a
    reason in `error` on failure, when nothing has changed. */
bool writeWavFile (const juce::File& file, const WavAudio& audio, juce::String& error);
} // namespace Pellucida::render
