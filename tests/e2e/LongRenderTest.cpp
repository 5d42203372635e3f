// Long renders: pellucida-render reads, processes and writes its file a piece at a time, so its
// memory does not grow with the file's length; an output larger than a RIFF header describes is
// written as RF64; the bundle is checked before any sample of the input is read.
#include "Artefacts.h"
#include "TempFolder.h"

#include "WavFile.h"
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
namespace fs = std::filesystem;

constexpr int rate = 48000;

/** Writes `seconds` of stereo noise at 48 kHz as a float WAV file, made a piece at a time; the
    same noise from its start whatever the length. */
void writeNoise (const juce::File& file, int seconds)
{
    std::mt19937 random (55);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    render::WavOutput output;
    output.sampleRate = rate;
    output.channels = 2;
    output.length = (juce::uint64) seconds * rate;
    const auto fill = [&] (juce::AudioBuffer<float>& piece, juce::String&) {
        for (int i = 0; i < piece.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                piece.setSample (c, i, noise (random));
        return true;
    };
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (file.getFullPathName().toStdString(), output, fill, error)) << error;
}

test::ToolResult renderFile (const juce::File& input, const juce::File& output, const std::string& bundle = {})
{
    return test::runTool ({ renderTool().getFullPathName().toStdString(), "--bundle",
                            bundle.empty() ? builtBundle().getFullPathName().toStdString() : bundle, "--out",
                            output.getFullPathName().toStdString(), input.getFullPathName().toStdString() });
}

std::vector<unsigned char> bytesOf (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

juce::uint64 littleEndian (const std::vector<unsigned char>& bytes, size_t at, int size)
{
    juce::uint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes.at (at + (size_t) i);
    return value;
}

std::string nameAt (const std::vector<unsigned char>& bytes, size_t at)
{
    return std::string (bytes.begin() + (long) at, bytes.begin() + (long) at + 4);
}

// Three minutes take no more memory than one second: before, the whole input and the whole output
// were held (a 115 MB input took 731 MB, a 2 GB one crashed past 8 GB). And the long render's first
// second is the short render's, sample for sample, up to the short render's last block (a shorter
// one): the plug-in gets the same blocks either way.
TEST (LongRender, MemoryStaysNearAOneSecondRendersWhateverTheLength)
{
    TempFolder temp;
    constexpr int longSeconds = 180;
    writeNoise (temp.file ("short.wav"), 1);
    writeNoise (temp.file ("long.wav"), longSeconds);

    const auto shortRun = renderFile (temp.file ("short.wav"), temp.file ("short-out.wav"));
    ASSERT_TRUE (shortRun.exited && shortRun.exitCode == 0) << shortRun.howItEnded() << "\n" << shortRun.output;
    const auto longRun = renderFile (temp.file ("long.wav"), temp.file ("long-out.wav"));
    ASSERT_TRUE (longRun.exited && longRun.exitCode == 0) << longRun.howItEnded() << "\n" << longRun.output;

    // The long render's samples alone, as floats, are 69 MB, in and out each.
    EXPECT_LT (longRun.peakMemoryKb, shortRun.peakMemoryKb + 32 * 1024)
        << "one second: " << shortRun.peakMemoryKb << " KiB, " << longSeconds << " s: " << longRun.peakMemoryKb << " KiB";

    constexpr size_t header = 104;
    constexpr size_t bytesPerSecond = rate * 2 * sizeof (float);
    const auto shortOut = bytesOf (temp.file ("short-out.wav"));
    ASSERT_EQ (shortOut.size(), header + bytesPerSecond);
    EXPECT_EQ (temp.file ("long-out.wav").getSize(), (juce::int64) (header + longSeconds * bytesPerSecond));
    std::vector<unsigned char> longStart (shortOut.size());
    std::ifstream (temp.file ("long-out.wav").getFullPathName().toStdString(), std::ios::binary)
        .read (reinterpret_cast<char*> (longStart.data()), (std::streamsize) longStart.size());
    const auto wholeBlocks = (long) (rate / 512 * 512 * 2 * sizeof (float));
    EXPECT_TRUE (std::equal (shortOut.begin() + header, shortOut.begin() + header + wholeBlocks, longStart.begin() + header));
}

// A bundle without its models is refused before the input's samples are read: before, a long
// input was read whole first (a 2 GB one took 15.6 s and 4.2 GB to be told of the bundle).
TEST (LongRender, TheBundleIsCheckedBeforeTheInputIsRead)
{
    TempFolder temp;

    // 512 MiB of 16-bit stereo silence (a sparse file: it takes no room on the disk).
    constexpr juce::uint64 dataSize = 512ull << 20;
    juce::MemoryOutputStream header;
    header.write ("RIFF", 4);
    header.writeInt ((int) (36 + dataSize));
    header.write ("WAVEfmt ", 8);
    header.writeInt (16);
    header.writeShort (1);
    header.writeShort (2);
    header.writeInt (rate);
    header.writeInt (rate * 4);
    header.writeShort (4);
    header.writeShort (16);
    header.write ("data", 4);
    header.writeInt ((int) dataSize);
    const auto input = temp.file ("in.wav");
    ASSERT_TRUE (input.replaceWithData (header.getData(), header.getDataSize()));
    ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), (off_t) (header.getDataSize() + dataSize)), 0);

    // The built bundle's library and runtime, and a folder of models with none in it.
    const fs::path built = builtBundle().getFullPathName().toStdString();
    const fs::path bundle = temp.file ("broken/Pellucida.vst3").getFullPathName().toStdString();
    fs::create_directories (bundle / "Contents/Resources");
    for (const auto* folder : { "x86_64-linux", "Frameworks" })
        fs::create_directory_symlink (built / "Contents" / folder, bundle / "Contents" / folder);

    const auto run = renderFile (input, temp.file ("out.wav"), bundle.string());
    EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
    EXPECT_NE (run.output.find ("nothing is rendered"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find (" is missing"), std::string::npos) << run.output;
    EXPECT_FALSE (temp.file ("out.wav").exists());
    // The samples as floats would take 1 GiB.
    EXPECT_LT (run.peakMemoryKb, 256 * 1024) << run.output;
}

// Past the size a RIFF header describes, the file is RF64 (EBU Tech 3306): "RF64" and a ds64 chunk
// with the 64-bit sizes, the 32-bit ones 0xFFFFFFFF; up to it, the RIFF file the render always
// wrote. The limit is lowered here, so that no 4 GB file is needed. Before, the framework's writer
// cut sizes past 4 GB and crashed.
TEST (LongRender, AnOutputPastWhatARiffHeaderDescribesIsRf64)
{
    constexpr int length = 1000;
    constexpr juce::uint64 riffSize = 4 + 60 + 24 + 8 + length * 8;
    std::vector<float> samples (2 * length);
    std::mt19937 random (64);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (auto& sample : samples)
        sample = noise (random);
    samples[0] = -0.0f;
    samples[1] = std::numeric_limits<float>::denorm_min();
    samples[2] = std::numeric_limits<float>::quiet_NaN();

    const std::pair<juce::uint64, bool> cases[] { { render::largestRiffSize, false }, { riffSize, false }, { riffSize - 1, true } };

    for (const auto& [limit, rf64] : cases)
    {
        SCOPED_TRACE (limit);
        TempFolder temp;
        const auto file = temp.file ("out.wav");
        render::WavOutput output;
        output.sampleRate = 44100;
        output.channels = 2;
        output.length = length;
        output.samplesPerPiece = 300; // the last piece shorter
        output.riffSizeLimit = limit;
        int done = 0;
        const auto fill = [&] (juce::AudioBuffer<float>& piece, juce::String&) {
            for (int i = 0; i < piece.getNumSamples(); ++i, ++done)
                for (int c = 0; c < 2; ++c)
                    piece.setSample (c, i, samples[(size_t) (2 * done + c)]);
            return true;
        };
        juce::String error;
        ASSERT_TRUE (render::writeWavFile (file.getFullPathName().toStdString(), output, fill, error)) << error;

        const auto bytes = bytesOf (file);
        const size_t header = rf64 ? 80 : 104;
        ASSERT_EQ (bytes.size(), header + length * 8);
        EXPECT_EQ (nameAt (bytes, 0), rf64 ? "RF64" : "RIFF");
        EXPECT_EQ (littleEndian (bytes, 4, 4), rf64 ? 0xffffffffu : riffSize);
        EXPECT_EQ (nameAt (bytes, 8), "WAVE");
        size_t format = 72;
        if (rf64)
        {
            EXPECT_EQ (nameAt (bytes, 12), "ds64");
            EXPECT_EQ (littleEndian (bytes, 16, 4), 28u);
            EXPECT_EQ (littleEndian (bytes, 20, 8), bytes.size() - 8);    // the RIFF size
            EXPECT_EQ (littleEndian (bytes, 28, 8), (juce::uint64) length * 8); // the data's
            EXPECT_EQ (littleEndian (bytes, 36, 8), (juce::uint64) length);     // samples per channel
            EXPECT_EQ (littleEndian (bytes, 44, 4), 0u);                        // no table
            format = 48;
        }
        else
        {
            EXPECT_EQ (nameAt (bytes, 12), "JUNK");
            EXPECT_EQ (littleEndian (bytes, 16, 4), 52u);
        }
        EXPECT_EQ (nameAt (bytes, format), "fmt ");
        EXPECT_EQ (littleEndian (bytes, format + 4, 4), 16u);
        EXPECT_EQ (littleEndian (bytes, format + 8, 2), 3u); // IEEE float
        EXPECT_EQ (littleEndian (bytes, format + 10, 2), 2u);
        EXPECT_EQ (littleEndian (bytes, format + 12, 4), 44100u);
        EXPECT_EQ (littleEndian (bytes, format + 16, 4), 44100u * 8);
        EXPECT_EQ (littleEndian (bytes, format + 20, 2), 8u);
        EXPECT_EQ (littleEndian (bytes, format + 22, 2), 32u);
        EXPECT_EQ (nameAt (bytes, format + 24), "data");
        EXPECT_EQ (littleEndian (bytes, format + 28, 4), rf64 ? 0xffffffffu : (juce::uint64) length * 8);
        EXPECT_EQ (std::memcmp (bytes.data() + header, samples.data(), samples.size() * sizeof (float)), 0);

        render::WavAudio read;
        ASSERT_TRUE (render::readWavFile (file, read, error)) << error;
        ASSERT_EQ (read.samples.getNumSamples(), length);
        int differing = 0;
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < 2; ++c)
                differing += std::memcmp (read.samples.getReadPointer (c) + i, &samples[(size_t) (2 * i + c)], sizeof (float)) != 0;
        EXPECT_EQ (differing, 0);
    }
}
} // namespace
} // namespace Pellucida::e2e
