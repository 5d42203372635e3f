#pragma once

#include "platform/FileWriting.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

namespace Pellucida::render
{
/** Audio read from or written to a WAV file. */
struct WavAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

/** A WAV file read in pieces, so that memory does not grow with the file: mono or stereo, 8-, 16-,
    24- or 32-bit integer or 32- or 64-bit float samples (64-bit ones rounded to float), in a RIFF
    or an RF64 file, the format given directly or as WAVE_FORMAT_EXTENSIBLE's sub-format. */
class WavReader
{
public:
    WavReader();
    ~WavReader();

    /** Opens the file `path` names as the system resolves it (nothing normalised), which the
        messages name as it is given, and reads its header: only the format chunk (and RF64's size
        chunk) before the samples, each size checked against the file's length first. False with
        a reason in `error` when the file is missing, is not a regular file (a pipe, a device, a
        folder), is not a WAV file, has a chunk before its samples that claims more than the file
        holds, holds samples in another format (named in the reason) or more than two channels,
        holds no samples, was written as a stream (its header gives no length for the samples),
        or holds fewer samples than its header promises. The chunks after the samples are never
        parsed: one that claims more than the file holds, or bytes there that are no chunk, are
        told of in `warnings` (when given). */
    bool open (const std::string& path, juce::String& error, juce::StringArray* warnings = nullptr);

    double getSampleRate() const noexcept;
    int getNumChannels() const noexcept;

    /** The samples per channel the file holds. */
    juce::uint64 getLength() const noexcept;

    /** Reads the next samples, as many as `samples` holds per channel (it has the file's channel
        count, and no more samples than are left), as float samples: integers scaled so that full
        scale is 1. False with a reason in `error` when the file cannot be read. The file is
        closed once its last sample is read. */
    bool read (juce::AudioBuffer<float>& samples, juce::String& error);

private:
    struct Opened;
    std::unique_ptr<Opened> opened;
    juce::uint64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (WavReader)
};

/** Reads a whole WAV file, as WavReader reads it, into `audio`: also false when it holds more
    samples per channel than a buffer takes (2^31 - 1). */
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

/** The largest RIFF size (the bytes after the first eight) a RIFF header describes: a larger file
    is written as RF64. */
inline constexpr juce::uint64 largestRiffSize = 0xffffffffu;

/** What writeWavFile writes: 32-bit float samples, so a render keeps every bit of the plug-in's
    output. */
struct WavOutput
{
    double sampleRate = 0.0;
    int channels = 0;            // 1 or 2
    juce::uint64 length = 0;     // samples per channel
    int samplesPerPiece = 65536; // the most samples per channel the source is asked for at a time

    /** The RIFF size above which the file is written as RF64 (for tests of RF64 without 4 GB). */
    juce::uint64 riffSizeLimit = largestRiffSize;
};

/** Gives the samples of a WAV file in order, in pieces: fills `piece` (the output's channels, as
    many samples as it holds) and returns true, or returns false with a reason in `error`, which
    ends the write with nothing changed. */
using WavSource = std::function<bool (juce::AudioBuffer<float>& piece, juce::String& error)>;

/** Writes a 32-bit float WAV file of `output.length` samples per channel that `source` gives, piece
    by piece, so that memory does not grow with the file: a RIFF/WAVE file (a JUNK chunk, where an
    RF64 size chunk could go, then a 16-byte IEEE-float format chunk, then the samples) when its
    size fits in the RIFF header, else an RF64 file as EBU Tech 3306 describes it ("RF64" and
    a ds64 chunk with the 64-bit sizes, the 32-bit sizes 0xFFFFFFFF). The samples go to a
    temporary file as they come, and it replaces the contents of `path` (as the system resolves
    it, nothing normalised) whole once complete: a symbolic link is written through to its file
    and stays, an existing file keeps its permissions (and its owner, where the process may give
    it), by way of a temporary file beside it named wavTemporaryPrefix and a number, told to
    `guard` when one is given (see platform::TemporaryFileGuard), and a path that is not a
    regular file (a folder, a device, a socket, a pipe) is refused and left alone. A missing
    folder is created (and removed again when the write fails). The sample rate is one whose
    bytes per second the header can hold (in 32 bits). False with a reason in `error` on failure
    (the source's own when it gave up), when nothing has changed. */
bool writeWavFile (const std::string& path, const WavOutput& output, const WavSource& source, juce::String& error,
                   platform::TemporaryFileGuard* guard = nullptr);

/** Writes `audio` whole, as the above. */
bool writeWavFile (const juce::File& file, const WavAudio& audio, juce::String& error);

/** The same for the file `path` names as the system resolves it (nothing normalised), its
    temporary file told to `guard` when one is given. */
bool writeWavFile (const std::string& path, const WavAudio& audio, juce::String& error,
                   platform::TemporaryFileGuard* guard = nullptr);
} // namespace Pellucida::render
