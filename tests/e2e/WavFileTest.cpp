// The render tool's WAV files: what it reads and refuses, and how it writes its output.
#include "TempFolder.h"

#include "WavFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
/** The bytes of a WAV file, made by hand so that its header can say anything. */
struct WavBytes
{
    int format = 1;  // 1 integer, 3 float, 0xfffe extensible (with `subFormat`), or any other code
    int subFormat = 1;
    int channels = 2;
    int sampleRate = 48000;
    int bits = 16;
    juce::MemoryBlock samples;
    long long declaredLength = -1;  // the data chunk's length in its header; -1: the samples' length
    bool chunkBeforeFormat = false; // an odd-length LIST chunk ahead of the format chunk
    juce::MemoryBlock beforeData;   // bytes between the format chunk and the data chunk

    // The RIFF size is taken from the finished body, so it always matches the bytes that follow
    // it. Only the data chunk's own length can be made to lie, through declaredLength.
    juce::MemoryBlock make() const
    {
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);

        // A chunk of odd length 5 followed by its pad byte checks that a reader skips six bytes,
        // not five, to reach the format chunk.
        if (chunkBeforeFormat)
        {
            body.write ("LIST", 4);
            body.writeInt (5);
            body.write ("INFOx\0", 6); // five bytes and the pad byte
        }

        // Bytes per frame: for example 2 channels × 16 bits / 8 = 4. The byte rate written next is
        // then 48000 × 4 = 192000.
        const auto blockAlign = channels * bits / 8;
        body.write ("fmt ", 4);
        // The extensible format chunk is 40 bytes: the 16 common bytes, a 2-byte size field and
        // the 22 bytes that follow it.
        body.writeInt (format == 0xfffe ? 40 : 16);
        body.writeShort ((short) format);
        body.writeShort ((short) channels);
        body.writeInt (sampleRate);
        body.writeInt (sampleRate * blockAlign);
        body.writeShort ((short) blockAlign);
        body.writeShort ((short) bits);

        // The 22 extension bytes are 2 for the valid bits, 4 for a channel mask, 4 for the
        // sub-format code and the 12 fixed bytes: 2 + 4 + 4 + 12 = 22.
        if (format == 0xfffe)
        {
            static constexpr unsigned char base[12] { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            body.writeShort (22);
            body.writeShort ((short) bits);
            body.writeInt (channels == 2 ? 3 : 4);
            body.writeInt (subFormat);
            body.write (base, 12);
        }

        // Whatever the test puts here lies between the format chunk and the data chunk, where a
        // reader must skip it.
        body.write (beforeData.getData(), beforeData.getSize());
        body.write ("data", 4);
        // The declared length is in bytes and stored in 32 bits. For example, 4 × 48000 declares
        // 48000 stereo 16-bit frames, and 0xffffffff keeps all 32 bits set.
        body.writeInt ((int) (declaredLength >= 0 ? declaredLength : (long long) samples.getSize()));
        body.write (samples.getData(), samples.getSize());

        juce::MemoryOutputStream file;
        file.write ("RIFF", 4);
        file.writeInt ((int) body.getDataSize());
        file.write (body.getData(), body.getDataSize());
        return file.getMemoryBlock();
    }
};

/** `frames` frames of 16-bit samples. */
juce::MemoryBlock int16Samples (int channels, int frames)
{
    juce::MemoryOutputStream out;
    // The loop runs over frames × channels, so the values are interleaved. Each is i × 37 mod
    // 20000 − 10000, in −10000..9999; for example i = 300 gives 11100 − 10000 = 1100.
    for (int i = 0; i < frames * channels; ++i)
        out.writeShort ((short) (i * 37 % 20000 - 10000));
    return out.getMemoryBlock();
}

/** The 64-bit float samples of a quiet, slow sine: sample i of channel c is value (i, c). */
double value (int i, int c)
{
    // The 1e-9 term is lost when the value becomes a float, so a reader must round the double to
    // float exactly as the test's (float) cast does.
    return 0.3 * std::sin (0.001 * i + c) + 1.0e-9; // a part below float precision too
}

juce::MemoryBlock float64Samples (int channels, int frames)
{
    juce::MemoryOutputStream out;
    // Frame by frame, one double per channel, so the channels are interleaved as a WAV file holds
    // them.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeDouble (value (i, c));
    return out.getMemoryBlock();
}

void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // A file that cannot be written fails the test here, before any reading is checked.
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Pairs a hand-made file with a piece of the reason the reader must give for refusing it.
struct RefusedFile
{
    const char* name;
    WavBytes wav;
    const char* message;  // a part of the reason given
};

// Takes the WavBytes by value, so an empty {} gets every header default and only the samples and
// declared length change. The default −1 declares the samples' real length.
WavBytes withSamples (WavBytes wav, juce::MemoryBlock samples, long long declared = -1)
{
    wav.samples = std::move (samples);
    wav.declaredLength = declared;
    return wav;
}

TEST (WavFile, FilesItCannotReadWhollyAreRefusedWithTheFault)
{
    WavBytes adpcm;
    adpcm.format = 2;
    adpcm.bits = 4;
    WavBytes twelveBit;
    twelveBit.bits = 12;
    WavBytes extensibleUnknown;
    extensibleUnknown.format = 0xfffe;
    extensibleUnknown.subFormat = 0x55;
    WavBytes noChannels;
    noChannels.channels = 0;
    WavBytes threeChannels;
    threeChannels.channels = 3;
    WavBytes hugeRate;
    // The conversion keeps the 32 bits of 4000000000. A reader that takes the field as unsigned
    // sees 4000000000 Hz, which the expected message names.
    hugeRate.sampleRate = (int) 4000000000u;
    WavBytes longChunkBeforeData;
    {
        juce::MemoryOutputStream chunk;
        chunk.write ("LIST", 4);
        // 0x7fffffff is 2147483647 bytes, far past the end of a file of a few hundred bytes.
        chunk.writeInt (0x7fffffff);
        chunk.write ("INFO", 4);
        longChunkBeforeData.beforeData = chunk.getMemoryBlock();
    }

    // clang-format off
    const std::vector<RefusedFile> refused {
        { "cut off",                 withSamples ({}, int16Samples (2, 1000), 4 * 48000), "is cut off: its header promises 48000 samples per channel, the file holds 1000" },
        { "a frame short",           withSamples ({}, int16Samples (2, 1000), 4 * 1001),   "its header promises 1001 samples per channel, the file holds 1000" },
        { "empty",                   withSamples ({}, {}),                                 "holds no samples" },
        { "ADPCM",                   withSamples (adpcm, juce::MemoryBlock (64, true)),    "holds Microsoft ADPCM samples, which pellucida-render does not read (it reads 8-, 16-, 24- and 32-bit integer and 32- and 64-bit float samples)" },
        { "12-bit integer",          withSamples (twelveBit, juce::MemoryBlock (60, true)), "holds 12-bit integer samples, which pellucida-render does not read" },
        { "unknown sub-format",      withSamples (extensibleUnknown, juce::MemoryBlock (64, true)), "holds MP3 audio, which pellucida-render does not read" },
        { "no channels",             withSamples (noChannels, juce::MemoryBlock (64, true)), "its header gives no channels" },
        { "three channels",          withSamples (threeChannels, int16Samples (3, 100)),   "holds 3 channels; pellucida-render reads mono and stereo files (1 or 2 channels)" },
        { "rate past 32 bits signed", withSamples (hugeRate, int16Samples (2, 100)),       "is not a readable WAV file (its header gives a sample rate of 4000000000 Hz)" },
        { "chunk past the end",      withSamples (longChunkBeforeData, int16Samples (2, 100)), "is not a readable WAV file (its 'LIST' chunk before the samples claims 2147483647 bytes, more than the file holds)" },
        { "streamed",                withSamples ({}, int16Samples (2, 1000), 0xffffffff), "was written as a stream: its header gives no length for its samples (the size 0xFFFFFFFF" },
    };
    // clang-format on

    for (const auto& file : refused)
    {
        // For the first case, 4 × 48000 bytes of 4-byte frames promise 48000 frames while 1000 are
        // present. For the second, 4 × 1001 promises one frame more than the file holds.
        SCOPED_TRACE (file.name);
        TempFolder temp;
        writeBytes (temp.file ("in.wav"), file.wav.make());
        render::WavAudio audio;
        juce::String error;
        EXPECT_FALSE (render::readWavFile (temp.file ("in.wav"), audio, error));
        // Every refusal must name the file by its full path, besides its reason.
        EXPECT_TRUE (error.contains (temp.file ("in.wav").getFullPathName())) << error;
        EXPECT_TRUE (error.contains (file.message)) << error;
    }

    // Not a WAV file at all, and a WAV file without its samples.
    TempFolder temp;
    temp.file ("text.wav").replaceWithText ("this is not audio");
    auto noData = WavBytes {}.make();
    // A file with no samples ends in the data chunk's 8-byte header, "data" and its length, so
    // cutting 8 bytes removes the chunk entirely.
    noData.setSize (noData.getSize() - 8); // the data chunk's header gone
    writeBytes (temp.file ("nodata.wav"), noData);
    // A zero-byte file gets the same reason as text: neither starts with the RIFF/WAVE header.
    temp.file ("nothing.wav").create();
    temp.file ("folder.wav").createDirectory();
    const std::pair<const char*, const char*> notWav[] {
        { "text.wav", "is not a readable WAV file (it does not start with a RIFF/WAVE header)" },
        { "nothing.wav", "is not a readable WAV file (it does not start with a RIFF/WAVE header)" },
        { "nodata.wav", "is not a readable WAV file (it has no data chunk)" },
        { "folder.wav", "folder.wav is a folder, not a file" },
        { "/dev/zero", "/dev/zero is a device, not a file: pellucida-render reads its input from a WAV file" },
    };
    for (const auto& [name, message] : notWav)
    {
        render::WavAudio audio;
        juce::String error;
        // getChildFile takes an absolute name as it stands, so the /dev/zero entry reads the
        // device itself, not a file in the temporary folder.
        EXPECT_FALSE (render::readWavFile (temp.file (name), audio, error)) << name;
        EXPECT_TRUE (error.contains (message)) << error;
    }
}

TEST (WavFile, SixtyFourBitFloatSamplesAreRead)
{
    // The same 64-bit float samples are written once with format code 3 and once as extensible
    // with sub-format 3. Each file has the odd-length chunk ahead of its format chunk.
    for (const auto extensible : { false, true })
    {
        SCOPED_TRACE (extensible ? "extensible header" : "plain header");
        TempFolder temp;
        WavBytes wav;
        wav.format = extensible ? 0xfffe : 3;
        wav.subFormat = 3;
        wav.bits = 64;
        wav.sampleRate = 44100;
        wav.samples = float64Samples (2, 5000);
        wav.chunkBeforeFormat = true;
        writeBytes (temp.file ("in.wav"), wav.make());

        render::WavAudio audio;
        juce::String error;
        ASSERT_TRUE (render::readWavFile (temp.file ("in.wav"), audio, error)) << error;
        EXPECT_EQ (audio.sampleRate, 44100.0);
        ASSERT_EQ (audio.samples.getNumChannels(), 2);
        ASSERT_EQ (audio.samples.getNumSamples(), 5000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 5000; ++i)
                ASSERT_EQ (audio.samples.getSample (c, i), (float) value (i, c)) << "channel " << c << ", sample " << i;
    }
}

TEST (WavFile, IntegerSamplesBehindOtherChunksAreRead)
{
    TempFolder temp;
    WavBytes wav;
    wav.channels = 1;
    // 3001 mono frames behind the odd-length chunk; the reader must land on the format chunk to
    // get the count right.
    wav.samples = int16Samples (1, 3001);
    wav.chunkBeforeFormat = true;
    writeBytes (temp.file ("in.wav"), wav.make());

    render::WavAudio audio;
    juce::String error;
    ASSERT_TRUE (render::readWavFile (temp.file ("in.wav"), audio, error)) << error;
    ASSERT_EQ (audio.samples.getNumSamples(), 3001);
    for (int i = 0; i < 3001; ++i)
        ASSERT_EQ (audio.samples.getSample (0, i), (float) (i * 37 % 20000 - 10000) / 32768.0f) << i;
}

// Each sample format read, at full scale both ways, zero, the smallest steps and a few between:
// integers scaled so that full scale is 1 (8-bit samples unsigned around 128), floats as they are.
TEST (WavFile, EverySampleFormatIsReadExactly)
{
    struct Format
    {
        int format;
        int bits;
        // For floats a value v stands for v / 2^20: 524288 is 0.5, 1048576 is 1.0, and 2097152 is
        // 2.0, past full scale, which must come back unclipped.
        std::vector<long long> values;  // integers as stored; for floats, the sample times 2^20
    };

    // clang-format off
    const std::vector<Format> formats {
        { 1, 8,  { 0, 1, 127, 128, 129, 200, 255 } },
        { 1, 16, { -32768, -32767, -1, 0, 1, 12345, 32767 } },
        { 1, 24, { -8388608, -8388607, -1, 0, 1, 1234567, 8388607 } },
        { 1, 32, { -2147483648LL, -2147483647LL, -16777217, -1, 0, 1, 16777217, 123456789, 2147483647LL } },
        { 3, 32, { -1048576, -3, 0, 1, 524288, 1048576, 2097152 } },
        { 3, 64, { -1048576, -3, 0, 1, 524288, 1048576, 2097152 } },
    };
    // clang-format on

    for (const auto& format : formats)
    {
        SCOPED_TRACE (juce::String (format.bits) + (format.format == 1 ? "-bit integer" : "-bit float"));
        juce::MemoryOutputStream samples;
        std::vector<float> expected;

        for (const auto value : format.values)
        {
            if (format.format == 3)
            {
                // Every float value here fits a float exactly, so the expected sample and the
                // stored one are the same number.
                expected.push_back ((float) std::ldexp ((double) value, -20));
                if (format.bits == 32)
                    samples.writeFloat (expected.back());
                else
                    samples.writeDouble (std::ldexp ((double) value, -20));
                continue;
            }

            switch (format.bits)
            {
                // 8-bit samples are unsigned around 128: 0 reads as −1, 128 as 0, and 255 as
                // 127/128.
                case 8:  samples.writeByte ((char) value); expected.push_back ((float) ((double) (value - 128) / 128.0)); break;
                case 16: samples.writeShort ((short) value); break;
                // 24-bit samples are three little-endian bytes: the low 16 bits, then the top
                // byte. For example, −1 is written as 0xffff and then 0xff.
                case 24: samples.writeShort ((short) (value & 0xffff)); samples.writeByte ((char) (value >> 16)); break;
                default: samples.writeInt ((int) value); break;
            }

            // Integers are scaled by 2^(1 − bits): 32767 at 16 bits is 32767/32768. At 32 bits,
            // 16777217 × 2^−31 needs 25 bits of mantissa, so the cast rounds it, and the reader
            // must round it the same way.
            if (format.bits != 8)
                expected.push_back ((float) std::ldexp ((double) value, 1 - format.bits));
        }

        WavBytes wav;
        wav.format = format.format;
        wav.bits = format.bits;
        wav.channels = 1;
        wav.samples = samples.getMemoryBlock();
        TempFolder temp;
        writeBytes (temp.file ("in.wav"), wav.make());

        render::WavAudio audio;
        juce::String error;
        ASSERT_TRUE (render::readWavFile (temp.file ("in.wav"), audio, error)) << error;
        // One sample per value, since the file is mono.
        ASSERT_EQ (audio.samples.getNumSamples(), (int) expected.size());
        for (int i = 0; i < (int) expected.size(); ++i)
            EXPECT_EQ (audio.samples.getSample (0, i), expected[(size_t) i]) << "value " << format.values[(size_t) i];
    }
}

render::WavAudio someAudio (int length = 300)
{
    // Two channels at 48000 Hz, each sample 0.001 × (i − c); for example channel 1, sample 0 is
    // −0.001.
    render::WavAudio audio { juce::AudioBuffer<float> (2, length), 48000.0 };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.samples.setSample (c, i, 0.001f * (float) (i - c));
    return audio;
}

bool sameAudio (const juce::File& file, const render::WavAudio& expected)
{
    render::WavAudio read;
    juce::String error;
    // A file that cannot be read, or whose length differs, is not the same audio.
    if (! render::readWavFile (file, read, error) || read.samples.getNumSamples() != expected.samples.getNumSamples())
        return false;
    // Compares both channels byte for byte, so the write and the read must carry each float
    // unchanged.
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (read.samples.getReadPointer (c), expected.samples.getReadPointer (c),
                         sizeof (float) * (size_t) expected.samples.getNumSamples())
            != 0)
            return false;
    return true;
}

TEST (WavFile, OutputThroughASymbolicLinkReplacesItsTarget)
{
    TempFolder temp;
    temp.file ("target.wav").replaceWithText ("old contents");
    // Mode 0600 is checked after the write, to show the link's target kept its permission bits
    // when replaced.
    ASSERT_EQ (::chmod (temp.file ("target.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("target.wav", temp.file ("link.wav").getFullPathName().toRawUTF8()), 0);

    juce::String error;
    EXPECT_TRUE (render::checkWavOutput (temp.file ("link.wav"), error)) << error;
    // checkWavOutput and writeWavFile both follow the link to its target instead of replacing the
    // link.
    ASSERT_TRUE (render::writeWavFile (temp.file ("link.wav"), someAudio(), error)) << error;

    EXPECT_TRUE (temp.file ("link.wav").isSymbolicLink());
    EXPECT_EQ (temp.file ("link.wav").getLinkedTarget(), temp.file ("target.wav"));
    EXPECT_TRUE (sameAudio (temp.file ("target.wav"), someAudio()));
    struct stat info {};
    ASSERT_EQ (::stat (temp.file ("target.wav").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // A file in place is replaced whole, and nothing else is left in the folder.
    ASSERT_TRUE (render::writeWavFile (temp.file ("target.wav"), someAudio (100), error)) << error;
    EXPECT_TRUE (sameAudio (temp.file ("link.wav"), someAudio (100)));
    // Only target.wav and link.wav remain, so no temporary file is left beside them.
    EXPECT_EQ (temp.file ("").findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
}

TEST (WavFile, OutputThatIsNotAFileIsRefusedAndLeftAlone)
{
    TempFolder temp;
    temp.file ("folder").createDirectory();
    temp.file ("full").createDirectory();
    temp.file ("full/kept.txt").replaceWithText ("kept");
    ASSERT_EQ (::symlink ("folder", temp.file ("folder-link").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::mkfifo (temp.file ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("missing/out.wav", temp.file ("dangling").getFullPathName().toRawUTF8()), 0);

    // A socket, bound through a descriptor of its folder: the folder's own path may be longer
    // than a socket address holds.
    const auto folderFd = ::open (temp.file ("").getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    // The /proc/self/fd path through the folder's descriptor stays short, so it fits the socket
    // address's sun_path whatever the temporary folder's path length.
    ASSERT_GE (folderFd, 0);
    const auto socketPath = "/proc/self/fd/" + std::to_string (folderFd) + "/socket";
    const auto socketFd = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy (address.sun_path, socketPath.c_str());
    ASSERT_EQ (::bind (socketFd, reinterpret_cast<const sockaddr*> (&address), sizeof address), 0) << std::strerror (errno);
    ::close (socketFd);
    ::close (folderFd);

    // Each path the output may not take, with part of the reason. folder-link is named through
    // where it leads, and dangling through its target's missing folder.
    const std::pair<const char*, const char*> refused[] {
        { "folder", "is a folder, not a file" },
        { "full", "is a folder, not a file" },
        { "folder-link", "leads to " },
        { "pipe", "is a pipe, not a file" },
        { "socket", "is a socket, not a file" },
        { "dangling", "lies in a folder that does not exist" },
    };

    for (const auto& [name, message] : refused)
    {
        SCOPED_TRACE (name);
        const auto file = temp.file (name);
        juce::String error;
        EXPECT_FALSE (render::checkWavOutput (file, error));
        EXPECT_TRUE (error.contains (message)) << error;

        // The write itself refuses too, and leaves the path as it was.
        struct stat before {}, after {};
        // lstat rather than stat, so a link is compared as itself. The same type and inode
        // afterwards show the path was neither replaced nor removed.
        ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &before), 0);
        EXPECT_FALSE (render::writeWavFile (file, someAudio(), error));
        EXPECT_TRUE (error.startsWith ("the output was not written: ")) << error;
        ASSERT_EQ (::lstat (file.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_EQ (before.st_mode, after.st_mode);
        EXPECT_EQ (before.st_ino, after.st_ino);
    }

    EXPECT_TRUE (temp.file ("full/kept.txt").existsAsFile());
    // The refused write through the dangling link made none of the folders its target lies in.
    EXPECT_FALSE (temp.file ("missing").exists());

    // A new file, also in a folder yet to be made, is fine.
    juce::String error;
    // Paths that do not exist yet are accepted, also when folders on the way are missing; the
    // write below makes new/sub.
    EXPECT_TRUE (render::checkWavOutput (temp.file ("new.wav"), error)) << error;
    EXPECT_TRUE (render::checkWavOutput (temp.file ("new/sub/out.wav"), error)) << error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("new/sub/out.wav"), someAudio(), error)) << error;
    EXPECT_TRUE (sameAudio (temp.file ("new/sub/out.wav"), someAudio()));
}

// The header holds the rate and the bytes per second in 32 bits each: a rate whose bytes per second
// do not fit is refused, and nothing is written; the highest the render takes fits.
TEST (WavFile, ARateTheHeaderCannotHoldIsNotWritten)
{
    TempFolder temp;
    // Rate and channel pairs whose bytes per second the 32-bit header field cannot hold, plus a
    // rate of 0.
    const std::pair<double, int> refused[] { { 2147483647.0, 1 }, { 536870912.0, 2 }, { 0.0, 1 } };
    for (const auto& [rate, channels] : refused)
    {
        SCOPED_TRACE (rate);
        juce::String error;
        EXPECT_FALSE (render::writeWavFile (temp.file ("out.wav"), { juce::AudioBuffer<float> (channels, 10), rate }, error));
        EXPECT_TRUE (error.startsWith ("cannot write a WAV file with " + juce::String (channels) + " channels at ")) << error;
        // A refused rate leaves no file behind, not even an empty or partial one.
        EXPECT_FALSE (temp.file ("out.wav").exists());
    }

    juce::String error;
    // 384000 Hz stereo is written and reads back at the same rate.
    ASSERT_TRUE (render::writeWavFile (temp.file ("out.wav"), { juce::AudioBuffer<float> (2, 10), 384000.0 }, error)) << error;
    render::WavAudio audio;
    ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), audio, error)) << error;
    EXPECT_EQ (audio.sampleRate, 384000.0);
}
} // namespace
} // namespace Pellucida::e2e
