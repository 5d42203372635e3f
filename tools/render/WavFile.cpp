#include "WavFile.h"

#include "platform/FileWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace Pellucida::render
{
namespace
{
constexpr int integerSamples = 1;  // WAVE_FORMAT_PCM
constexpr int floatSamples = 3;    // WAVE_FORMAT_IEEE_FLOAT
constexpr int extensible = 0xfffe; // WAVE_FORMAT_EXTENSIBLE: the format is the sub-format's

/** What a WAV file's header says: its sample format and where its samples lie. */
struct WavLayout
{
    bool isWave = false;    // starts with a RIFF (or RF64) header of the WAVE form
    bool hasFormat = false; // a format chunk came before the data chunk
    int format = 0;         // integerSamples, floatSamples or another format code
    int channels = 0;
    int bitsPerSample = 0;
    double sampleRate = 0.0;
    juce::int64 dataStart = -1; // -1: no data chunk
    juce::uint64 dataLength = 0;
};

bool readExactly (juce::InputStream& in, void* bytes, int count)
{
    return in.read (bytes, count) == count;
}

juce::uint32 littleEndian32 (const unsigned char* bytes)
{
    return juce::ByteOrder::littleEndianInt (bytes);
}

juce::uint16 littleEndian16 (const unsigned char* bytes)
{
    return juce::ByteOrder::littleEndianShort (bytes);
}

/** Walks the chunks of a RIFF/WAVE (or RF64) file up to the start of its samples. */
WavLayout readLayout (juce::InputStream& in)
{
    WavLayout layout;
    unsigned char head[12];

    if (! readExactly (in, head, 12) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return layout;

    const auto rf64 = std::memcmp (head, "RF64", 4) == 0;

    if (! rf64 && std::memcmp (head, "RIFF", 4) != 0)
        return layout;

    layout.isWave = true;
    juce::uint64 rf64DataLength = 0;

    for (;;)
    {
        unsigned char chunk[8];

        if (! readExactly (in, chunk, 8))
            return layout;

        const auto length = littleEndian32 (chunk + 4);
        const auto start = in.getPosition();

        if (std::memcmp (chunk, "ds64", 4) == 0 && rf64)
        {
            unsigned char sizes[16];
            if (length < 16 || ! readExactly (in, sizes, 16))
                return layout;
            rf64DataLength = juce::ByteOrder::littleEndianInt64 (sizes + 8);
        }
        else if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            unsigned char format[40] {};
            if (length < 16 || ! readExactly (in, format, (int) std::min<juce::uint32> (length, 40)))
                return layout;

            layout.hasFormat = true;
            layout.format = littleEndian16 (format);
            layout.channels = littleEndian16 (format + 2);
            layout.sampleRate = littleEndian32 (format + 4);
            layout.bitsPerSample = littleEndian16 (format + 14);

            if (layout.format == extensible && length >= 40)
            {
                // The sub-format's GUID: the common base with the format code in front, or the
                // ambisonic B-format one, which carries integer samples.
                static constexpr unsigned char base[12] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
                static constexpr unsigned char ambisonic[16] { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                                0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
                const auto* guid = format + 24;
                if (std::memcmp (guid + 4, base, 12) == 0)
                    layout.format = (int) littleEndian32 (guid);
                else if (std::memcmp (guid, ambisonic, 16) == 0)
                    layout.format = integerSamples;
            }
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            layout.dataStart = start;
            layout.dataLength = rf64 && length == 0xffffffffu ? rf64DataLength : length;
            return layout; // the samples follow
        }

        if (! in.setPosition (start + length + (length & 1)))
            return layout;
    }
}

juce::String describeFormat (const WavLayout& layout)
{
    const auto bits = juce::String (layout.bitsPerSample) + "-bit ";

    switch (layout.format)
    {
        case integerSamples: return bits + "integer samples";
        case floatSamples:   return bits + "float samples";
        case 0x0002:         return "Microsoft ADPCM samples";
        case 0x0006:         return "A-law samples";
        case 0x0007:         return "mu-law samples";
        case 0x0011:         return "IMA ADPCM samples";
        case 0x0050:         return "MPEG audio";
        case 0x0055:         return "MP3 audio";
        case extensible:     return "samples of a sub-format it does not know";
        default:             return "samples in WAV format 0x" + juce::String::toHexString (layout.format).paddedLeft ('0', 4);
    }
}

bool readsFormat (const WavLayout& layout)
{
    const auto bits = layout.bitsPerSample;
    return (layout.format == integerSamples && (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        || (layout.format == floatSamples && (bits == 32 || bits == 64));
}

/** Reads `frames` frames of little-endian 64-bit float samples from the stream's position. */
bool readFloat64Samples (juce::InputStream& in, juce::AudioBuffer<float>& samples, int frames)
{
    const auto channels = samples.getNumChannels();
    constexpr int framesPerRead = 4096;
    std::vector<unsigned char> bytes ((size_t) framesPerRead * (size_t) channels * 8);

    for (int done = 0; done < frames;)
    {
        const auto count = std::min (framesPerRead, frames - done);

        if (! readExactly (in, bytes.data(), count * channels * 8))
            return false;

        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const auto bits = juce::ByteOrder::littleEndianInt64 (bytes.data() + ((size_t) i * (size_t) channels + (size_t) c) * 8);
                double value;
                std::memcpy (&value, &bits, sizeof value);
                samples.setSample (c, done + i, (float) value);
            }

        done += count;
    }

    return true;
}

juce::String describeKind (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISFIFO (mode))
        return "a pipe";
    return "not a regular file";
}
} // namespace

bool readWavFile (const juce::File& file, WavAudio& audio, juce::String& error)
{
    const auto path = file.getFullPathName();

    if (! file.existsAsFile())
    {
        error = "no file at " + path;
        return false;
    }

    auto stream = file.createInputStream();

    if (stream == nullptr)
    {
        error = "cannot open " + path;
        return false;
    }

    const auto layout = readLayout (*stream);

    if (! layout.isWave || ! layout.hasFormat || layout.dataStart < 0)
    {
        error = path + " is not a readable WAV file ("
              + (! layout.isWave     ? "it does not start with a RIFF/WAVE header"
                 : ! layout.hasFormat ? "it has no format chunk before its samples"
                                      : "it has no data chunk")
              + ")";
        return false;
    }

    if (! readsFormat (layout))
    {
        error = path + " holds " + describeFormat (layout)
              + ", which pellucida-render does not read (it reads 8-, 16-, 24- and 32-bit integer and 32- and 64-bit float samples)";
        return false;
    }

    if (layout.channels == 0 || layout.sampleRate <= 0.0)
    {
        error = path + " is not a readable WAV file (its header gives " + (layout.channels == 0 ? "no channels" : "no sample rate") + ")";
        return false;
    }

    const auto bytesPerFrame = (juce::uint64) layout.channels * (juce::uint64) layout.bitsPerSample / 8;
    const auto frames = layout.dataLength / bytesPerFrame;
    const auto available = (juce::uint64) std::max<juce::int64> (stream->getTotalLength() - layout.dataStart, 0) / bytesPerFrame;

    if (frames == 0)
    {
        error = path + " holds no samples";
        return false;
    }

    if (available < frames)
    {
        error = path + " is cut off: its header promises " + juce::String (frames) + " samples per channel, the file holds "
              + juce::String (available);
        return false;
    }

    if (frames > (juce::uint64) std::numeric_limits<int>::max())
    {
        error = path + " is too long (" + juce::String (frames) + " samples per channel)";
        return false;
    }

    const auto length = (int) frames;
    audio.samples.setSize (layout.channels, length);
    audio.sampleRate = layout.sampleRate;

    if (layout.format == floatSamples && layout.bitsPerSample == 64)
    {
        if (! stream->setPosition (layout.dataStart) || ! readFloat64Samples (*stream, audio.samples, length))
        {
            error = "cannot read the samples of " + path;
            return false;
        }

        return true;
    }

    stream->setPosition (0);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));

    if (reader == nullptr || reader->lengthInSamples != (juce::int64) frames || (int) reader->numChannels != layout.channels
        || reader->sampleRate != layout.sampleRate)
    {
        error = path + " is not a readable WAV file (its header cannot be read consistently)";
        return false;
    }

    if (! reader->read (&audio.samples, 0, length, 0, true, true))
    {
        error = "cannot read the samples of " + path;
        return false;
    }

    return true;
}

bool checkWavOutput (const juce::File& file, juce::String& error)
{
    const auto path = file.getFullPathName().toStdString();
    std::string reason;
    const auto target = platform::resolveSymbolicLinks (path, reason);

    if (target.empty())
    {
        error = juce::String (reason);
        return false;
    }

    const auto where = juce::String (path) + (target != path ? " leads to " + juce::String (target) + ", which" : juce::String());
    struct stat info {};

    if (::stat (target.c_str(), &info) == 0)
    {
        if (! S_ISREG (info.st_mode))
        {
            error = where + " is " + describeKind (info.st_mode) + ", not a file";
            return false;
        }

        // A file its owner made read-only is kept, though its folder would let it be replaced.
        if (::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES)
        {
            error = where + " is read-only; it is not replaced";
            return false;
        }
    }
    else if (const auto code = errno; code != ENOENT)
    {
        error = juce::String (target) + ": " + juce::String (std::strerror (code));
        return false;
    }

    // The folder the new contents go to (a missing one is created by the write).
    const auto folder = juce::File (juce::String (target)).getParentDirectory().getFullPathName().toStdString();

    if (::stat (folder.c_str(), &info) != 0)
    {
        // The write creates a missing folder for the path given, not for the file a link leads to.
        if (target != path)
        {
            error = where + " lies in a folder that does not exist";
            return false;
        }
    }
    else
    {
        if (! S_ISDIR (info.st_mode))
        {
            error = where + " lies in " + juce::String (folder) + ", which is not a folder";
            return false;
        }

        if (::access (folder.c_str(), W_OK | X_OK) != 0)
        {
            const auto code = errno;
            error = where + " lies in " + juce::String (folder) + ", which cannot be written: " + juce::String (std::strerror (code));
            return false;
        }
    }

    return true;
}

bool writeWavFile (const juce::File& file, const WavAudio& audio, juce::String& error)
{
    juce::MemoryBlock bytes;

    {
        juce::WavAudioFormat format;
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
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

        if (! writer->writeFromAudioSampleBuffer (audio.samples, 0, audio.samples.getNumSamples()))
        {
            error = "cannot make the WAV data of " + file.getFullPathName();
            return false;
        }
    } // the writer completes the header as it goes

    const auto parent = file.getParentDirectory();

    if (! parent.exists())
    {
        const auto created = parent.createDirectory();

        if (created.failed())
        {
            error = "cannot create the folder of " + file.getFullPathName() + ": " + created.getErrorMessage();
            return false;
        }
    }

    std::string reason;

    if (! platform::replaceFileContents (file.getFullPathName().toStdString(), bytes.getData(), bytes.getSize(), reason))
    {
        error = "the output was not written: " + juce::String (reason);
        return false;
    }

    return true;
}
} // namespace Pellucida::render
