#include "WavFile.h"

#include "platform/FileWriting.h"
#include "platform/RegularFileReading.h"
#include "tools/common/FileAttributes.h"
#include "tools/common/ToolPaths.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

/** The most channels a file may hold: the plug-in renders mono or stereo. Checked before any
    buffer is sized by the header's channel count. */
constexpr int mostChannels = 2;

/** The bytes of samples read and converted at a time. */
constexpr size_t bytesPerRead = 1 << 16;

/** How many chunks after the samples are looked at (their headers only), for a warning about
    one that is malformed; any after these are not looked at. */
constexpr int chunksLookedAtAfterSamples = 1000;

/** An input file opened once, read at given places and never past the length it had when it was
    opened: every size in the file is checked against that length before anything is read. */
class InputFile
{
public:
    InputFile() = default;
    ~InputFile() { close(); }

    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    InputFile (const InputFile&) = delete;
    InputFile& operator= (const InputFile&) = delete;

    int fd = -1;
    juce::uint64 length = 0;

    /** Reads `count` bytes at `offset`: false when the file holds fewer there or cannot be read. */
    bool readAt (juce::uint64 offset, void* bytes, size_t count) const
    {
        if (offset > length || count > length - offset)
            return false;

        auto* at = static_cast<unsigned char*> (bytes);

        while (count > 0)
        {
            const auto got = ::pread (fd, at, count, (off_t) offset);

            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;

            at += got;
            offset += (juce::uint64) got;
            count -= (size_t) got;
        }

        return true;
    }
};

/** What a WAV file's header says: its sample format and where its samples lie. */
struct WavLayout
{
    bool isWave = false;    // starts with a RIFF (or RF64) header of the WAVE form
    bool hasFormat = false; // a format chunk came before the data chunk
    bool hasData = false;   // a data chunk was found
    bool streamed = false;  // a RIFF file whose data chunk gives no length (0xFFFFFFFF), as one
                            // written as a stream carries
    juce::String fault;     // why the chunks before the samples cannot be read, when they cannot
    int format = 0;         // integerSamples, floatSamples or another format code
    int channels = 0;
    int bitsPerSample = 0;
    juce::uint32 sampleRate = 0;
    juce::uint64 dataStart = 0;
    juce::uint64 dataLength = 0;
};

juce::uint32 littleEndian32 (const unsigned char* bytes)
{
    return juce::ByteOrder::littleEndianInt (bytes);
}

juce::uint16 littleEndian16 (const unsigned char* bytes)
{
    return juce::ByteOrder::littleEndianShort (bytes);
}

/** A chunk's four-letter name as text, quoted; a byte that is no printable character as \xNN. */
juce::String chunkName (const unsigned char* id)
{
    juce::String name;

    for (int i = 0; i < 4; ++i)
        name += id[i] >= 0x20 && id[i] < 0x7f ? juce::String::charToString ((juce::juce_wchar) id[i])
                                               : "\\x" + juce::String::toHexString ((int) id[i]).paddedLeft ('0', 2);

    return "'" + name + "'";
}

bool isChunkName (const unsigned char* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] >= 0x7f)
            return false;

    return true;
}

/** Walks the chunks of a RIFF/WAVE (or RF64) file up to the start of its samples. Each chunk
    before the data chunk lies within the file, or the walk stops with a fault; only the format
    chunk and RF64's size chunk are read. */
WavLayout readLayout (const InputFile& in)
{
    WavLayout layout;
    unsigned char head[12];

    if (! in.readAt (0, head, 12) || std::memcmp (head + 8, "WAVE", 4) != 0)
        return layout;

    const auto rf64 = std::memcmp (head, "RF64", 4) == 0;

    if (! rf64 && std::memcmp (head, "RIFF", 4) != 0)
        return layout;

    layout.isWave = true;
    juce::uint64 rf64DataLength = 0;

    // Each step moves on by at least 8 bytes and never past the end, so the walk ends.
    for (juce::uint64 offset = 12; in.length - offset >= 8;)
    {
        unsigned char chunk[8];

        if (! in.readAt (offset, chunk, 8))
        {
            layout.fault = "it cannot be read";
            return layout;
        }

        const auto length = littleEndian32 (chunk + 4);
        const auto start = offset + 8;

        if (std::memcmp (chunk, "data", 4) == 0)
        {
            layout.hasData = true;
            layout.dataStart = start;
            layout.dataLength = rf64 && length == 0xffffffffu ? rf64DataLength : length;
            layout.streamed = ! rf64 && length == 0xffffffffu;
            return layout; // the samples follow; their length is checked against the file's
        }

        if (length > in.length - start)
        {
            layout.fault = "its " + chunkName (chunk) + " chunk before the samples claims " + juce::String (length)
                         + " bytes, more than the file holds";
            return layout;
        }

        if (std::memcmp (chunk, "ds64", 4) == 0 && rf64)
        {
            unsigned char sizes[16];

            if (length < 16 || ! in.readAt (start, sizes, 16))
            {
                layout.fault = "its RF64 size chunk is too short";
                return layout;
            }

            rf64DataLength = juce::ByteOrder::littleEndianInt64 (sizes + 8);
        }
        else if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            unsigned char format[40] {};

            if (length < 16 || ! in.readAt (start, format, std::min<size_t> (length, sizeof format)))
            {
                layout.fault = "its format chunk is too short";
                return layout;
            }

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

        offset = start + length + (length & 1);

        if (offset > in.length) // the pad byte of the last chunk is missing
            break;
    }

    return layout;
}

/** Looks at the headers of the chunks after the samples, never at their contents (nothing in them
    is needed): one that claims more than the file holds, or bytes that are no chunk, are told of
    in `warnings`. The samples are whole either way. */
void checkChunksAfterSamples (const InputFile& in, juce::uint64 offset, const juce::String& path, juce::StringArray& warnings)
{
    for (int looked = 0; looked < chunksLookedAtAfterSamples && offset < in.length; ++looked)
    {
        const auto left = in.length - offset;
        unsigned char chunk[8] {};

        if (! in.readAt (offset, chunk, (size_t) std::min<juce::uint64> (left, 8)))
            return;

        if (left < 8)
        {
            // A few zero bytes are padding some writers leave; anything else is a cut-off chunk.
            if (std::any_of (chunk, chunk + left, [] (unsigned char byte) { return byte != 0; }))
                warnings.add (path + ": the last " + juce::String (left)
                              + " bytes, after the samples, are not a whole chunk; they are ignored");
            return;
        }

        if (! isChunkName (chunk))
        {
            warnings.add (path + ": the " + juce::String (left) + " bytes after the samples are not a chunk ("
                          + chunkName (chunk) + "); they are ignored");
            return;
        }

        const auto length = littleEndian32 (chunk + 4);

        if (length > left - 8)
        {
            warnings.add (path + ": its " + chunkName (chunk) + " chunk after the samples claims " + juce::String (length)
                          + " bytes, but the file holds only " + juce::String (left - 8)
                          + " more; the chunk is ignored (the samples are whole)");
            return;
        }

        offset += 8 + (juce::uint64) length + (length & 1);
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

/** One sample of the layout's format at `bytes` as a float: integers scaled so that full scale is
    1 (8-bit samples are unsigned, around 128), 64-bit floats rounded to float. */
float decodeSample (const WavLayout& layout, const unsigned char* bytes)
{
    if (layout.format == floatSamples)
    {
        if (layout.bitsPerSample == 32)
        {
            const auto bits = littleEndian32 (bytes);
            float value;
            std::memcpy (&value, &bits, sizeof value);
            return value;
        }

        const auto bits = juce::ByteOrder::littleEndianInt64 (bytes);
        double value;
        std::memcpy (&value, &bits, sizeof value);
        return (float) value;
    }

    switch (layout.bitsPerSample)
    {
        case 8:  return (float) ((int) bytes[0] - 128) * (1.0f / 128.0f);
        case 16: return (float) (juce::int16) littleEndian16 (bytes) * (1.0f / 32768.0f);
        case 24: return (float) juce::ByteOrder::littleEndian24Bit (bytes) * (1.0f / 8388608.0f);
        default: return (float) ((double) (juce::int32) littleEndian32 (bytes) * (1.0 / 2147483648.0));
    }
}

/** Reads as many of the layout's samples as `samples` holds per channel, from the sample
    `position` on, all of which the file holds. */
bool readSamples (const InputFile& in, const WavLayout& layout, juce::uint64 position, juce::AudioBuffer<float>& samples)
{
    const auto channels = samples.getNumChannels();
    const auto bytesPerSample = (size_t) layout.bitsPerSample / 8;
    const auto bytesPerFrame = bytesPerSample * (size_t) channels;
    const auto framesPerRead = (int) (bytesPerRead / bytesPerFrame);
    unsigned char bytes[bytesPerRead];
    const auto start = layout.dataStart + position * bytesPerFrame;

    for (int done = 0; done < samples.getNumSamples();)
    {
        const auto count = std::min (framesPerRead, samples.getNumSamples() - done);

        if (! in.readAt (start + (juce::uint64) done * bytesPerFrame, bytes, (size_t) count * bytesPerFrame))
            return false;

        for (int c = 0; c < channels; ++c)
        {
            auto* out = samples.getWritePointer (c, done);
            const auto* at = bytes + (size_t) c * bytesPerSample;

            for (int i = 0; i < count; ++i, at += bytesPerFrame)
                out[i] = decodeSample (layout, at);
        }

        done += count;
    }

    return true;
}

/** The folder of `path` as text, with nothing normalised: everything before its last slash. */
std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    return path.substr (path.find_last_of ('/') + 1);
}

/** How writeWavFile replaces its file: a short temporary name of its own beside it (whatever the
    length of the file's name), which a later write into that folder removes should a killed
    render have left it. */
platform::ReplaceOptions replaceOptions (platform::TemporaryFileGuard* guard)
{
    platform::ReplaceOptions options;
    options.temporaryPrefix = wavTemporaryPrefix;
    options.guard = guard;
    // A replaced output keeps its ACL and extended attributes.
    return tools::keepingFileAttributes (options);
}

/** Why the missing folder `folder` (of a path with no link at its end) cannot be made, or empty
    when its nearest existing folder can take it: the folders to make are plain names. */
juce::String folderMakingProblem (const std::string& folder)
{
    auto existing = folder;
    struct stat info {};
    for (;;)
    {
        const auto name = nameOf (existing);
        if (name == "." || name == "..")
            return ", which does not exist";
        existing = folderOf (existing);
        if (::stat (existing.c_str(), &info) == 0)
            break;
        if (errno != ENOENT || existing == "/" || existing == ".")
            return ", which cannot be made: " + juce::String (existing) + ": " + juce::String (std::strerror (errno));
    }
    if (! S_ISDIR (info.st_mode))
        return ", which cannot be made: " + juce::String (existing) + " is not a folder";
    if (::access (existing.c_str(), W_OK | X_OK) != 0)
        return ", which does not exist and cannot be made: " + juce::String (existing) + " cannot be written: "
             + juce::String (std::strerror (errno));
    int flags = 0;
    const int fd = ::open (existing.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
    {
        if (::ioctl (fd, FS_IOC_GETFLAGS, &flags) != 0)
            flags = 0;
        ::close (fd);
    }
    if ((flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0)
        return ", which does not exist and cannot be made: " + juce::String (existing) + " is "
             + ((flags & FS_IMMUTABLE_FL) != 0 ? "immutable (chattr +i)" : "append-only (chattr +a)");
    return {};
}

/** Makes the missing folders of `folder`, from the nearest existing one down, adding each it makes
    to `made`. */
bool makeFolders (const std::string& folder, std::vector<std::string>& made, juce::String& error)
{
    std::vector<std::string> missing;
    struct stat info {};
    for (auto at = folder; ::stat (at.c_str(), &info) != 0 && errno == ENOENT && at != "/" && at != "."; at = folderOf (at))
        missing.push_back (at);
    for (auto making = missing.rbegin(); making != missing.rend(); ++making)
    {
        if (::mkdir (making->c_str(), 0777) == 0)
            made.push_back (*making);
        else if (errno != EEXIST)
        {
            error = "cannot create the folder " + juce::String (*making) + ": " + juce::String (std::strerror (errno));
            return false;
        }
    }
    return true;
}

/** Removes the folders of `made` again, the deepest first, each only while it is empty. */
void removeFolders (const std::vector<std::string>& made)
{
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        if (::rmdir (folder->c_str()) != 0)
            return;
}

void putLittleEndian (std::vector<unsigned char>& bytes, juce::uint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back ((unsigned char) (value >> (8 * i)));
}

void putName (std::vector<unsigned char>& bytes, const char* name)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((unsigned char) name[i]);
}

/** The bytes of the header of a 32-bit float WAV file of `output`, up to the start of the samples.
    A file whose RIFF size fits in `output.riffSizeLimit` is a RIFF file with a 52-byte JUNK chunk
    ahead of its 16-byte format chunk (104 bytes before the samples: the room an RF64 header would
    take, as the framework's writer lays it out, whose files these are bit for bit); a larger one is
    an RF64 file (EBU Tech 3306): "RF64" and "WAVE", then the ds64 chunk with the file's size less
    8, the data chunk's size and the number of samples per channel in 64 bits each and no table,
    then the format chunk, then the data chunk, the 32-bit sizes of RF64 and data 0xFFFFFFFF
    (their sizes are the ds64 chunk's). */
std::vector<unsigned char> wavHeader (const WavOutput& output)
{
    constexpr juce::uint64 bytesPerSample = sizeof (float);
    const auto bytesPerFrame = bytesPerSample * (juce::uint64) output.channels;
    const auto dataSize = bytesPerFrame * output.length; // a multiple of 4: no pad byte
    const auto riffSize = 4 + (8 + 52) + (8 + 16) + 8 + dataSize;
    const auto rf64Size = 4 + (8 + 28) + (8 + 16) + 8 + dataSize;
    const auto rf64 = riffSize > output.riffSizeLimit;
    constexpr juce::uint64 sizeInDs64 = 0xffffffffu;

    std::vector<unsigned char> bytes;
    putName (bytes, rf64 ? "RF64" : "RIFF");
    putLittleEndian (bytes, rf64 ? sizeInDs64 : riffSize, 4);
    putName (bytes, "WAVE");

    if (rf64)
    {
        putName (bytes, "ds64");
        putLittleEndian (bytes, 28, 4);
        putLittleEndian (bytes, rf64Size, 8);
        putLittleEndian (bytes, dataSize, 8);
        putLittleEndian (bytes, output.length, 8);
        putLittleEndian (bytes, 0, 4); // no table of other chunks' sizes
    }
    else
    {
        putName (bytes, "JUNK");
        putLittleEndian (bytes, 52, 4);
        bytes.resize (bytes.size() + 52, 0);
    }

    putName (bytes, "fmt ");
    putLittleEndian (bytes, 16, 4);
    putLittleEndian (bytes, floatSamples, 2);
    putLittleEndian (bytes, (juce::uint64) output.channels, 2);
    // A rate with a fraction is written without it; the bytes per second are the rate's, cut.
    putLittleEndian (bytes, (juce::uint64) output.sampleRate, 4);
    putLittleEndian (bytes, (juce::uint64) ((double) bytesPerFrame * output.sampleRate), 4);
    putLittleEndian (bytes, bytesPerFrame, 2);
    putLittleEndian (bytes, 8 * bytesPerSample, 2);

    putName (bytes, "data");
    putLittleEndian (bytes, rf64 ? sizeInDs64 : dataSize, 4);
    return bytes;
}
} // namespace

struct WavReader::Opened
{
    InputFile in;
    WavLayout layout;
    juce::String path;
    juce::uint64 length = 0;
};

WavReader::WavReader() = default;
WavReader::~WavReader() = default;

double WavReader::getSampleRate() const noexcept
{
    return opened != nullptr ? (double) opened->layout.sampleRate : 0.0;
}

int WavReader::getNumChannels() const noexcept
{
    return opened != nullptr ? opened->layout.channels : 0;
}

juce::uint64 WavReader::getLength() const noexcept
{
    return opened != nullptr ? opened->length : 0;
}

bool WavReader::open (const std::string& name, juce::String& error, juce::StringArray* warnings)
{
    opened.reset();
    position = 0;
    const auto path = juce::String (name);
    auto file = std::make_unique<Opened>();
    auto& in = file->in;

    // Not blocking: opening a pipe with no writer would wait for one.
    in.fd = ::open (name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);

    if (in.fd < 0)
    {
        const auto code = errno;
        error = code == ENOENT ? "no file at " + path : "cannot open " + path + ": " + juce::String (std::strerror (code));
        return false;
    }

    struct stat info {};

    if (::fstat (in.fd, &info) != 0)
    {
        const auto code = errno;
        error = "cannot open " + path + ": " + juce::String (std::strerror (code));
        return false;
    }

    // A stream has no length to check the header's sizes against: a file is needed.
    if (! S_ISREG (info.st_mode))
    {
        error = path + " is " + juce::String (platform::describeFileKind (info.st_mode)) + ", not a file"
              + (S_ISDIR (info.st_mode) ? juce::String()
                                        : juce::String (": pellucida-render reads its input from a WAV file (save the audio "
                                                        "to a file and give that)"));
        return false;
    }

    in.length = (juce::uint64) info.st_size;
    file->layout = readLayout (in);
    const auto& layout = file->layout;

    if (! layout.isWave || layout.fault.isNotEmpty() || ! layout.hasFormat || ! layout.hasData)
    {
        error = path + " is not a readable WAV file ("
              + (! layout.isWave                ? juce::String ("it does not start with a RIFF/WAVE header")
                 : layout.fault.isNotEmpty()    ? layout.fault
                 : ! layout.hasFormat           ? juce::String ("it has no format chunk before its samples")
                                                : juce::String ("it has no data chunk"))
              + ")";
        return false;
    }

    if (! readsFormat (layout))
    {
        error = path + " holds " + describeFormat (layout)
              + ", which pellucida-render does not read (it reads 8-, 16-, 24- and 32-bit integer and 32- and 64-bit float samples)";
        return false;
    }

    if (layout.channels == 0 || layout.sampleRate == 0)
    {
        error = path + " is not a readable WAV file (its header gives " + (layout.channels == 0 ? "no channels" : "no sample rate") + ")";
        return false;
    }

    if (layout.sampleRate > (juce::uint32) std::numeric_limits<int>::max())
    {
        error = path + " is not a readable WAV file (its header gives a sample rate of " + juce::String (layout.sampleRate) + " Hz)";
        return false;
    }

    if (layout.channels > mostChannels)
    {
        error = path + " holds " + juce::String (layout.channels)
              + " channels; pellucida-render reads mono and stereo files (1 or 2 channels)";
        return false;
    }

    if (layout.streamed)
    {
        error = path + " was written as a stream: its header gives no length for its samples (the size 0xFFFFFFFF, "
                       "which a recorder writes before it knows the length); pellucida-render reads a WAV file whose "
                       "header gives it (save the recording again as a whole file)";
        return false;
    }

    const auto bytesPerFrame = (juce::uint64) layout.channels * (juce::uint64) layout.bitsPerSample / 8;
    const auto frames = layout.dataLength / bytesPerFrame;
    const auto available = (in.length - layout.dataStart) / bytesPerFrame;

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

    if (warnings != nullptr)
        checkChunksAfterSamples (in, layout.dataStart + layout.dataLength + (layout.dataLength & 1), path, *warnings);

    file->path = path;
    file->length = frames;
    opened = std::move (file);
    return true;
}

bool WavReader::read (juce::AudioBuffer<float>& samples, juce::String& error)
{
    const auto count = (juce::uint64) samples.getNumSamples();

    if (opened == nullptr || samples.getNumChannels() != opened->layout.channels || count > opened->length - position)
    {
        error = "cannot read the samples asked for";
        return false;
    }

    if (! readSamples (opened->in, opened->layout, position, samples))
    {
        error = "cannot read the samples of " + opened->path;
        return false;
    }

    position += count;

    // Read to its end: the file is let go at once, not when the render is over.
    if (position == opened->length)
        opened->in.close();

    return true;
}

bool readWavFile (const juce::File& file, WavAudio& audio, juce::String& error, juce::StringArray* warnings)
{
    return readWavFile (file.getFullPathName().toStdString(), audio, error, warnings);
}

bool readWavFile (const std::string& path, WavAudio& audio, juce::String& error, juce::StringArray* warnings)
{
    WavReader reader;

    if (! reader.open (path, error, warnings))
        return false;

    if (reader.getLength() > (juce::uint64) std::numeric_limits<int>::max())
    {
        error = juce::String (path) + " is too long (" + juce::String (reader.getLength()) + " samples per channel)";
        return false;
    }

    // At most two channels of as many samples as the file holds: in proportion to the file.
    audio.samples.setSize (reader.getNumChannels(), (int) reader.getLength());
    audio.sampleRate = reader.getSampleRate();
    return reader.read (audio.samples, error);
}

bool checkWavOutput (const juce::File& file, juce::String& error)
{
    return checkWavOutput (file.getFullPathName().toStdString(), error);
}

bool checkWavOutput (const std::string& path, juce::String& error)
{
    using Verdict = tools::OutputFileCheck::Verdict;
    const auto given = juce::String (path);
    const auto check = tools::checkOutputFile (path);
    const auto& target = check.target;
    const auto where = given + (target != path && check.reachable ? " leads to " + juce::String (target) + ", which" : juce::String());
    switch (check.verdict)
    {
        case Verdict::replaceable:
        case Verdict::missing:
            break;
        case Verdict::cannotStat: error = given + ": " + juce::String (check.detail); return false;
        case Verdict::linkUnreadable: error = juce::String (check.detail); return false;
        case Verdict::notAFile: error = where + " is " + juce::String (platform::describeFileKind (check.mode)) + ", not a file"; return false;
        case Verdict::holdsTheReport:
            error = given + " is the file that holds the tool's report (" + juce::String (check.detail)
                  + " goes there); a render never replaces it: give another --out";
            return false;
        case Verdict::unreachable:
            error = given + " names a file that cannot be replaced by a name (a link to an open file that has none)";
            return false;
        case Verdict::readOnly: error = where + " is read-only; it is not replaced"; return false;
    }

    const auto folder = folderOf (target);
    struct stat info {};

    if (::stat (folder.c_str(), &info) != 0 && errno == ENOENT)
    {
        // The write makes a missing folder for the path given, not for the file a link leads to.
        if (target != path)
        {
            error = where + " lies in a folder that does not exist";
            return false;
        }
        if (const auto problem = folderMakingProblem (folder); problem.isNotEmpty())
        {
            error = where + " lies in " + juce::String (folder) + problem;
            return false;
        }
        return true;
    }

    if (const auto problem = platform::replacementProblem (target, replaceOptions (nullptr)); ! problem.empty())
    {
        error = where + " " + juce::String (problem);
        return false;
    }

    return true;
}

bool writeWavFile (const std::string& path, const WavOutput& output, const WavSource& source, juce::String& error,
                   platform::TemporaryFileGuard* guard)
{
    // The header holds the rate, and the bytes per second, in 32 bits each.
    const auto bytesPerSecond = output.sampleRate * output.channels * (double) sizeof (float);
    if (output.channels < 1 || output.channels > mostChannels || ! (output.sampleRate >= 1.0) || bytesPerSecond > 4294967295.0)
    {
        error = "cannot write a WAV file with " + juce::String (output.channels) + " channels at "
              + juce::String (output.sampleRate) + " Hz";
        return false;
    }

    // A missing folder is made for the path given (not for the file a link at its end leads to).
    std::vector<std::string> madeFolders;
    struct stat link {};
    if (::lstat (path.c_str(), &link) != 0 && errno == ENOENT && ! makeFolders (folderOf (path), madeFolders, error))
    {
        removeFolders (madeFolders);
        return false;
    }

    std::string reason;

    // Earlier versions named the temporary file after the output: one a killed render left goes too.
    if (const auto target = platform::resolveSymbolicLinks (path, reason); ! target.empty())
        platform::removeAbandonedTemporaryFiles (folderOf (target), nameOf (target) + ".");

    const auto header = wavHeader (output);
    juce::String sourceError;

    const auto writeContents = [&] (const platform::ContentsSink& write) {
        if (! write (header.data(), header.size()))
            return false;

        const auto channels = output.channels;
        const auto mostPerPiece = std::max (1, output.samplesPerPiece);
        juce::AudioBuffer<float> piece (channels, mostPerPiece);
        std::vector<unsigned char> bytes ((size_t) mostPerPiece * (size_t) channels * sizeof (float));

        for (juce::uint64 done = 0; done < output.length;)
        {
            const auto count = (int) std::min<juce::uint64> ((juce::uint64) mostPerPiece, output.length - done);
            piece.setSize (channels, count, false, false, true);

            if (! source (piece, sourceError))
            {
                if (sourceError.isEmpty())
                    sourceError = "the samples of " + juce::String (path) + " could not be made";
                return false;
            }

            // Interleaved, each sample's bits as they are (little-endian).
            auto* at = bytes.data();
            const auto* const* from = piece.getArrayOfReadPointers();
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c, at += sizeof (float))
                {
                    juce::uint32 bits;
                    std::memcpy (&bits, from[c] + i, sizeof bits);
                    bits = juce::ByteOrder::swapIfBigEndian (bits);
                    std::memcpy (at, &bits, sizeof bits);
                }

            if (! write (bytes.data(), (size_t) (at - bytes.data())))
                return false;

            done += (juce::uint64) count;
        }

        return true;
    };

    if (! platform::replaceFileContents (path, writeContents, reason, replaceOptions (guard)))
    {
        removeFolders (madeFolders);
        error = sourceError.isNotEmpty() ? sourceError : "the output was not written: " + juce::String (reason);
        return false;
    }

    return true;
}

bool writeWavFile (const juce::File& file, const WavAudio& audio, juce::String& error)
{
    return writeWavFile (file.getFullPathName().toStdString(), audio, error);
}

bool writeWavFile (const std::string& path, const WavAudio& audio, juce::String& error, platform::TemporaryFileGuard* guard)
{
    WavOutput output;
    output.sampleRate = audio.sampleRate;
    output.channels = audio.samples.getNumChannels();
    output.length = (juce::uint64) audio.samples.getNumSamples();
    int done = 0;

    const auto copy = [&] (juce::AudioBuffer<float>& piece, juce::String&) {
        for (int c = 0; c < piece.getNumChannels(); ++c)
            piece.copyFrom (c, 0, audio.samples, c, done, piece.getNumSamples());
        done += piece.getNumSamples();
        return true;
    };

    return writeWavFile (path, output, copy, error, guard);
}
} // namespace Pellucida::render
