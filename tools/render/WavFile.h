#pragma once

#include "platform/FileWriting.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <string>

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
    (named in the reason) or more than two channels, holds no samples, was written as a stream
    (its header gives no length for the samples), or holds fewer samples than its header
    promises. The chunks after the samples are never parsed: one that claims more than the file
    holds, or bytes there that are no chunk, are told of in `warnings` (when given). */
bool readWavFile (const juce::File& file, WavAudio& audio, juce::String& error, juce::StringArray* warnings = nullptr);

/** The same for the file `path` names as the system resolves it (nothing normalised), which the
    messages name as it is given. */
bool readWavFile (const std::string& path, WavAudio& audio, juce::String& error, juce::StringArray* warnings = nullptr);

/** The start of the name of writeWavFile's temporary file, beside the file it replaces. */
inline constexpr const char* wavTemporaryPrefix = ".pellucida-render-";

/** Whether writeWavFile could write `file`, for a check before a long render: false with a reason
    in `error` when the path, or the file its symbolic links lead to (as the system follows them:
    /dev/stdout names what the standard output is), is an existing folder, device, socket or pipe,
    the file that this process's standard output or error goes to (the tool's report), a file
    without write permission for its owner (one its owner made read-only: kept, also when this
    process runs as root and could write it) or that this process may not write, an immutable or
    append-only file, or when its folder cannot be written or has no room for the temporary
    file's path (see platform::replacementProblem), or is missing and cannot be made. The write
    decides in the end. */
bool checkWavOutput (const juce::File& file, juce::String& error);

/** The same for the file `path` names as the system resolves it (nothing normalised). */
bool checkWavOutput (const std::string& path, juce::String& error);

/** Writes `audio` as a 32-bit float WAV file, so a render keeps every bit of the plug-in's output.
    The file is made in memory and then replaces the contents of `file` whole: a symbolic link is
    written through to its file and stays, an existing file keeps its permissions (and its owner,
    where the process may give it) and is replaced only once the new contents are complete, by
    way of a temporary file beside it named wavTemporaryPrefix and a number, and a path that is
    not a regular file (a folder, a device, a socket, a pipe) is refused and left alone. A missing
    folder is created. The sample rate is one whose bytes per second the header can hold (in 32
    bits). False with a reason in `error` on failure, when nothing has changed. */
bool writeWavFile (const juce::File& file, const WavAudio& audio, juce::String& error);

/** The same for the file `path` names as the system resolves it (nothing normalised), its
    temporary file told to `guard` when one is given (see platform::TemporaryFileGuard). */
bool writeWavFile (const std::string& path, const WavAudio& audio, juce::String& error,
                   platform::TemporaryFileGuard* guard = nullptr);
} // namespace Pellucida::render
