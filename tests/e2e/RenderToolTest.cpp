// pellucida-render run on the built bundle as a user would run it.
#include "AudioChecks.h"
#include "Artefacts.h"
#include "BundleLoading.h"
#include "RenderRun.h"
#include "TempFolder.h"

#include "WavFile.h"

#include "tests/support/FileModesApply.h"
#include "tests/support/ToolProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
bool reportHas (const juce::String& report, const std::string& pattern)
{
    return std::regex_search (report.toStdString(), std::regex (pattern, std::regex::multiline));
}

struct RenderCase
{
    const char* name;
    bool fromFile;  // false: the generated test signal
    double sampleRate;
    int channels;
    int blockSize;
    bool realtime;
};

// clang-format off
const std::vector<RenderCase> renderCases {
    { "stereo file at 48 kHz",              true,  48000.0, 2, 512,  false },
    { "mono file at 44.1 kHz, odd blocks",  true,  44100.0, 1, 100,  false },
    { "generated stereo signal",            false, 48000.0, 2, 512,  false },
    { "generated mono signal at 96 kHz",    false, 96000.0, 1, 1024, true  },
};
// clang-format on

TEST (RenderTool, RendersFilesAndTheTestSignal)
{
    for (const auto& renderCase : renderCases)
    {
        SCOPED_TRACE (renderCase.name);
        TempFolder temp;
        const auto outFile = temp.file ("out.wav");
        juce::StringArray arguments { "--bundle", builtBundle().getFullPathName(),
                                      "--out", outFile.getFullPathName(),
                                      "--block", juce::String (renderCase.blockSize) };
        int expectedLength = (int) (4.0 * renderCase.sampleRate);
        juce::String error;

        if (renderCase.fromFile)
        {
            expectedLength = 30000;
            const render::WavAudio input { makeNoise (renderCase.channels, expectedLength), renderCase.sampleRate };
            ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), input, error)) << error;
            arguments.add (temp.file ("in.wav").getFullPathName());
        }
        else
        {
            arguments.addArray ({ "--rate", juce::String ((int) renderCase.sampleRate),
                                  "--channels", juce::String (renderCase.channels) });
        }

        if (renderCase.realtime)
            arguments.add ("--realtime");

        const auto run = runRenderTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        render::WavAudio output;
        ASSERT_TRUE (render::readWavFile (outFile, output, error)) << error;
        EXPECT_EQ (output.sampleRate, renderCase.sampleRate);
        EXPECT_EQ (output.samples.getNumChannels(), renderCase.channels);
        EXPECT_EQ (output.samples.getNumSamples(), expectedLength);

        const auto rate = std::to_string ((int) renderCase.sampleRate);
        EXPECT_TRUE (reportHas (run.output, "^sample rate: " + rate + " Hz$")) << run.output;
        EXPECT_TRUE (reportHas (run.output, "^block size: " + std::to_string (renderCase.blockSize) + " samples$"))
            << run.output;
        EXPECT_TRUE (reportHas (run.output, "^channels: " + std::to_string (renderCase.channels) + "$")) << run.output;
        EXPECT_TRUE (reportHas (run.output, "^latency: [0-9]+ samples")) << run.output;
        EXPECT_TRUE (reportHas (run.output, "^time taken: [0-9.]+ s$")) << run.output;
        EXPECT_TRUE (reportHas (run.output, "^real-time factor: [0-9.]+")) << run.output;
        EXPECT_TRUE (reportHas (run.output, renderCase.realtime ? "^processing: real-time$" : "^processing: offline"))
            << run.output;
    }
}

TEST (RenderTool, ParametersFromTheCommandLineReachThePlugin)
{
    TempFolder temp;
    const render::WavAudio input { makeNoise (2, 24000), 48000.0 };
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), input, error)) << error;

    const auto run = runRenderTool ({ "--bundle", builtBundle().getFullPathName(),
                                      "--out", temp.file ("out.wav").getFullPathName(),
                                      "--param", "mode=Limit",
                                      "--param", "input_trim=6",
                                      "--param", "bypass=0",
                                      temp.file ("in.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("parameter: Mode (mode) = Limit")) << run.output;
    EXPECT_TRUE (run.output.contains ("parameter: Input Trim (input_trim) = +6.0 dB")) << run.output;
    EXPECT_TRUE (run.output.contains ("parameter: Power (bypass) = Off")) << run.output;

    // Power off: after the 50 ms fade, which ends with the fifth block of 512 samples at 48 kHz,
    // the output is the untrimmed input, delayed.
    std::smatch latency;
    const auto report = run.output.toStdString();
    ASSERT_TRUE (std::regex_search (report, latency, std::regex ("latency: ([0-9]+) samples"))) << report;
    render::WavAudio output;
    ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), output, error)) << error;
    EXPECT_TRUE (isDelayedCopy (output.samples, input.samples, std::max (std::stoi (latency[1]), 1), 5 * 512));
}

TEST (RenderTool, HelpDescribesTheCommandLine)
{
    const auto run = runRenderTool ({ "--help" });
    EXPECT_EQ (run.exitCode, 0);

    for (const auto* option : { "Usage: pellucida-render", "--bundle", "--out", "--rate", "--block", "--channels",
                                "--param", "--realtime", "--list" })
        EXPECT_TRUE (run.output.contains (option)) << option;
}

TEST (RenderTool, ListNamesEveryParameterByTheIdParamTakes)
{
    TempFolder temp;
    const auto run = runRenderTool ({ "--bundle", builtBundle().getFullPathName(), "--list",
                                      "--out", temp.file ("out.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_FALSE (temp.file ("out.wav").exists()) << "--list renders nothing";

    // The table's rows after its head: ID, name, range, default, unit.
    juce::StringArray lines;
    lines.addLines (run.output);
    int headLine = -1;
    for (int i = 0; i < lines.size() && headLine < 0; ++i)
        if (lines[i].startsWith ("ID ") && lines[i].contains ("NAME") && lines[i].contains ("UNIT"))
            headLine = i;
    ASSERT_GE (headLine, 0) << run.output;
    juce::StringArray rows;
    for (int i = headLine + 1; i < lines.size(); ++i)
        if (lines[i].trim().isNotEmpty())
            rows.add (lines[i]);

    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));
    const auto& parameters = host.getPlugin().getParameters();
    ASSERT_EQ (rows.size(), parameters.size()) << run.output;
    for (int i = 0; i < rows.size(); ++i)
    {
        const auto id = rows[i].upToFirstOccurrenceOf (" ", false, false);
        EXPECT_EQ (host.findParameter (id), parameters[i]) << rows[i];
        EXPECT_FALSE (id.containsOnly ("0123456789")) << "the plug-in's own ID, not the VST3 number: " << rows[i];
        EXPECT_TRUE (rows[i].contains ("  " + parameters[i]->getName (100) + "  ")) << rows[i];
    }

    // The knob numbers, the units in the texts and the choices.
    const auto rowOf = [&] (const juce::String& id)
    {
        for (const auto& r : rows)
            if (r.startsWith (id + " "))
                return r.toStdString();
        return std::string();
    };
    EXPECT_TRUE (std::regex_search (rowOf ("outputgain"),
                                    std::regex ("Gain +0 to 100 +40 +the knob's number, not dB; the gain it gives after the "
                                                "compression \\(Auto Gain off\\): 0 mutes, 30\\.3 = 0\\.0 dB \\(unity\\), "
                                                "40 = \\+4\\.7 dB \\(the default\\), 50 = \\+10\\.0 dB, 100 = \\+40\\.0 dB$")))
        << rowOf ("outputgain");
    EXPECT_TRUE (std::regex_search (rowOf ("input_trim"), std::regex ("Input Trim +-18\\.0 dB to \\+18\\.0 dB +0\\.0 dB +dB$")))
        << rowOf ("input_trim");
    EXPECT_TRUE (std::regex_search (rowOf ("mix"), std::regex ("Mix +0 % to 100 % +100 % +%"))) << rowOf ("mix");
    EXPECT_TRUE (std::regex_search (rowOf ("reduction"), std::regex ("Reduction +0 to 100 +60 +none$"))) << rowOf ("reduction");
    EXPECT_TRUE (std::regex_search (rowOf ("autogain_mode"), std::regex ("Track, Static, Snap +Snap +choice"))) << rowOf ("autogain_mode");
}

TEST (RenderTool, GainFiguresOfTheListAreWhatARenderGives)
{
    TempFolder temp;
    auto run = runRenderTool ({ "--bundle", builtBundle().getFullPathName(), "--list" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // "N = +X dB" or "N mutes" for each point of Gain's scale.
    std::vector<std::pair<std::string, double>> points;  // the knob's number and its gain (NaN: mutes)
    const auto list = run.output.toStdString();
    const std::regex point ("(?:: |, )([0-9.]+) (?:= ([-+]?[0-9.]+) dB|mutes)");
    const auto gainRow = list.substr (list.find ("outputgain "));
    for (auto it = std::sregex_iterator (gainRow.begin(), gainRow.begin() + (long) gainRow.find ('\n'), point); it != std::sregex_iterator(); ++it)
        points.emplace_back ((*it)[1], (*it)[2].matched ? std::stod ((*it)[2]) : std::nan (""));
    ASSERT_EQ (points.size(), 5u) << gainRow;

    // A steady tone at -20 dBFS, which Reduction 0 leaves as it is.
    constexpr int length = 24000;
    render::WavAudio input { juce::AudioBuffer<float> (1, length), 48000.0 };
    for (int i = 0; i < length; ++i)
        input.samples.setSample (0, i, 0.1f * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) i / 48000.0f));
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), input, error)) << error;

    for (const auto& [number, gainDb] : points)
    {
        SCOPED_TRACE ("Gain " + number);
        run = runRenderTool ({ "--bundle", builtBundle().getFullPathName(), "--out", temp.file ("out.wav").getFullPathName(),
                               "--param", "reduction=0", "--param", juce::String ("outputgain=") + number,
                               temp.file ("in.wav").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        render::WavAudio output;
        ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), output, error)) << error;
        const auto level = [] (const juce::AudioBuffer<float>& audio) { return audio.getRMSLevel (0, length / 2, length / 2); };
        if (std::isnan (gainDb))
            EXPECT_EQ (output.samples.getMagnitude (0, 0, length), 0.0f);
        else
            EXPECT_NEAR (juce::Decibels::gainToDecibels (level (output.samples) / level (input.samples)), gainDb, 0.05);
    }
}

struct FailureCase
{
    const char* name;
    juce::StringArray arguments;  // "@bundle" and "@temp/" stand for the built bundle and the temp folder
    int exitCode;
    const char* message;
};

TEST (RenderTool, FailsClearlyOnBadInput)
{
    // clang-format off
    const std::vector<FailureCase> failureCases {
        { "no bundle",             { "@temp/in.wav" },                                    2, "--bundle is required" },
        { "missing bundle",        { "--bundle", "@temp/Missing.vst3" },                  1, "no VST3 bundle at" },
        { "empty bundle",          { "--bundle", "@temp/Empty.vst3" },                    1, "holds no VST3 plug-in" },
        { "unsupported layout",    { "--bundle", "@bundle", "--channels", "6" },          2, "--channels needs 1 (mono) or 2 (stereo), not \"6\"" },
        { "missing input",         { "--bundle", "@bundle", "@temp/missing.wav" },        1, "no file at" },
        { "unreadable input",      { "--bundle", "@bundle", "@temp/text.wav" },           1, "is not a readable WAV file" },
        { "cut-off input",         { "--bundle", "@bundle", "@temp/cut.wav" },            1, "cut.wav is cut off: its header promises 1000 samples per channel, the file holds 500" },
        { "empty input",           { "--bundle", "@bundle", "@temp/empty.wav" },          1, "empty.wav holds no samples" },
        { "rate of the input",     { "--bundle", "@bundle", "--rate", "44100", "@temp/in.wav" }, 2, "differs from the rate" },
        { "huge rate",             { "--bundle", "@bundle", "--rate", "99999999999" },    2, "--rate needs a sample rate from 8000 to 384000 Hz" },
        { "huge block",            { "--bundle", "@bundle", "--block", "999999999" },     2, "--block needs a block size from 1 to 8192 samples" },
        { "unknown parameter",     { "--bundle", "@bundle", "--param", "loudness=3" },    2, "no parameter \"loudness\"" },
        { "value of a parameter",  { "--bundle", "@bundle", "--param", "mode=Fast" },     2, "Mode (mode) takes" },
        { "value past the range",  { "--bundle", "@bundle", "--param", "reduction=500" }, 2, "Reduction (reduction) takes a number from 0 to 100, not \"500\"" },
        { "Gain in dB",            { "--bundle", "@bundle", "--param", "outputgain=-3" }, 2, "Gain (outputgain) takes a number from 0 to 100, not \"-3\": the knob's number, not dB" },
        { "malformed parameter",   { "--bundle", "@bundle", "--param", "mode" },          2, "--param needs ID=VALUE" },
        { "bad block size",        { "--bundle", "@bundle", "--block", "0" },             2, "--block needs" },
        { "missing value",         { "--bundle", "@bundle", "--rate" },                   2, "--rate needs a value" },
        { "unknown option",        { "--bundle", "@bundle", "--loud" },                   2, "unknown option --loud" },
    };
    // clang-format on

    for (const auto& failure : failureCases)
    {
        SCOPED_TRACE (failure.name);
        TempFolder temp;
        temp.file ("Empty.vst3").createDirectory();
        temp.file ("text.wav").replaceWithText ("this is not audio");
        juce::String error;
        ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), { makeNoise (1, 1000), 48000.0 }, error)) << error;
        ASSERT_TRUE (render::writeWavFile (temp.file ("empty.wav"), { juce::AudioBuffer<float> (1, 0), 48000.0 }, error)) << error;
        juce::MemoryBlock cut;
        ASSERT_TRUE (temp.file ("in.wav").loadFileAsData (cut));
        cut.setSize (cut.getSize() - 500 * sizeof (float));
        ASSERT_TRUE (temp.file ("cut.wav").replaceWithData (cut.getData(), cut.getSize()));

        juce::StringArray arguments { "--out", temp.file ("out.wav").getFullPathName() };

        for (auto argument : failure.arguments)
            arguments.add (argument == "@bundle" ? builtBundle().getFullPathName()
                           : argument.startsWith ("@temp/") ? temp.file (argument.substring (6)).getFullPathName()
                                                            : argument);

        const auto run = runRenderTool (arguments);
        EXPECT_EQ (run.signal, 0) << run.output;
        EXPECT_EQ (run.exitCode, failure.exitCode) << run.output;
        EXPECT_TRUE (run.output.contains ("error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (failure.message)) << run.output;
        EXPECT_FALSE (temp.file ("out.wav").exists());
    }
}

TEST (RenderTool, OutputGoesThroughASymbolicLinkAndNeverReplacesAFolder)
{
    TempFolder temp;
    const render::WavAudio input { makeNoise (2, 4800), 48000.0 };
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), input, error)) << error;
    temp.file ("renders").createDirectory();
    temp.file ("renders/old.wav").replaceWithText ("an earlier render");
    ASSERT_EQ (::symlink ("renders/old.wav", temp.file ("latest.wav").getFullPathName().toRawUTF8()), 0);
    temp.file ("empty folder").createDirectory();

    // Through the link: the link stays and the file it leads to is the render.
    auto run = runRenderTool ({ "--bundle", builtBundle().getFullPathName(), "--out", temp.file ("latest.wav").getFullPathName(),
                                temp.file ("in.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (temp.file ("latest.wav").isSymbolicLink());
    render::WavAudio output;
    ASSERT_TRUE (render::readWavFile (temp.file ("renders/old.wav"), output, error)) << error;
    EXPECT_EQ (output.samples.getNumSamples(), 4800);

    // At a folder, empty or not: refused before anything is rendered, and the folder stays.
    for (const auto* folder : { "empty folder", "renders" })
    {
        SCOPED_TRACE (folder);
        run = runRenderTool ({ "--bundle", builtBundle().getFullPathName(), "--out", temp.file (folder).getFullPathName(),
                               temp.file ("in.wav").getFullPathName() });
        EXPECT_EQ (run.signal, 0) << run.output;
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.contains ("error: --out " + temp.file (folder).getFullPathName() + " is a folder, not a file"))
            << run.output;
        EXPECT_FALSE (run.output.contains ("latency:")) << "nothing rendered: " << run.output;
        EXPECT_TRUE (temp.file (folder).isDirectory());
    }
    EXPECT_TRUE (temp.file ("renders/old.wav").existsAsFile());
}

// An output file its owner made read-only is kept: refused before anything is rendered, though
// its folder would let it be replaced. The tool runs as root, whom the kernel lets write any file,
// and with file modes applying to it, as for a user; a read-only input is read as any other.
TEST (RenderTool, KeepsAnOutputFileItsOwnerMadeReadOnly)
{
    for (const auto asUser : { false, true })
    {
        SCOPED_TRACE (asUser ? "as a user" : "as root");
        TempFolder temp;
        juce::String error;
        ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), { makeNoise (2, 4800), 48000.0 }, error)) << error;
        const auto kept = temp.file ("kept.wav");
        ASSERT_TRUE (kept.replaceWithText ("a render to keep"));
        for (const auto& file : { temp.file ("in.wav"), kept })
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0444), 0);

        auto command = asUser ? test::commandWithFileModesApplying() : std::vector<std::string>();
        command.insert (command.end(), { renderTool().getFullPathName().toStdString(), "--bundle", builtBundle().getFullPathName().toStdString(),
                                         "--out", kept.getFullPathName().toStdString(), temp.file ("in.wav").getFullPathName().toStdString() });
        const auto run = test::runTool (command);
        EXPECT_TRUE (run.exited && run.exitCode == 2) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find ("error: --out " + kept.getFullPathName().toStdString() + " is read-only; it is not replaced"), std::string::npos)
            << run.output;
        EXPECT_EQ (run.output.find ("latency:"), std::string::npos) << "nothing rendered: " << run.output;
        EXPECT_EQ (kept.loadFileAsString(), "a render to keep");

        // A new output beside it, from the same read-only input.
        command[command.size() - 2] = temp.file ("new.wav").getFullPathName().toStdString();
        const auto written = test::runTool (command);
        EXPECT_TRUE (written.exited && written.exitCode == 0) << written.howItEnded() << "\n" << written.output;
        render::WavAudio output;
        EXPECT_TRUE (render::readWavFile (temp.file ("new.wav"), output, error)) << error;
    }
}

/** The command that runs the pellucida-render of this build in `folder`, with `arguments`
    ("@temp/" in one stands for the folder's path), at most 1 GB of address space its own. */
std::vector<std::string> renderCommandIn (const juce::File& folder, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command { "/usr/bin/prlimit", "--as=" + std::to_string (1024 * 1024 * 1024), "--",
                                       "/usr/bin/env", "-C", folder.getFullPathName().toStdString(),
                                       renderTool().getFullPathName().toStdString(), "--bundle",
                                       builtBundle().getFullPathName().toStdString() };
    for (const auto& argument : arguments)
        command.push_back (argument.rfind ("@temp/", 0) == 0 ? folder.getChildFile (argument.substr (6)).getFullPathName().toStdString()
                                                             : argument);
    return command;
}

bool has (const std::string& output, const std::string& part)
{
    return output.find (part) != std::string::npos;
}

// --out naming the input file, by any path that leads to it, is refused before anything is
// rendered: the input keeps its bytes, a link to it stays a link.
TEST (RenderTool, NeverReplacesItsInput)
{
    struct SameFile
    {
        const char* name;
        const char* input;
        std::vector<std::string> out; // empty: the default output, render-out.wav in the folder the tool runs in
    };

    // clang-format off
    const std::vector<SameFile> sameFiles {
        { "the same path",              "in.wav",         { "--out", "in.wav" } },
        { "./ and the absolute path",   "./in.wav",       { "--out", "@temp/in.wav" } },
        { "through a folder and back",  "in.wav",         { "--out", "sub/../in.wav" } },
        { "a hard link",                "in.wav",         { "--out", "hard.wav" } },
        { "a symbolic link",            "in.wav",         { "--out", "link.wav" } },
        { "the default output",         "render-out.wav", {} },
    };
    // clang-format on

    for (const auto& sameFile : sameFiles)
    {
        SCOPED_TRACE (sameFile.name);
        TempFolder temp;
        juce::String error;
        ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), { makeNoise (2, 4800), 48000.0 }, error)) << error;
        ASSERT_TRUE (temp.file ("in.wav").copyFileTo (temp.file ("render-out.wav")));
        ASSERT_TRUE (temp.file ("sub").createDirectory());
        ASSERT_EQ (::link (temp.file ("in.wav").getFullPathName().toRawUTF8(), temp.file ("hard.wav").getFullPathName().toRawUTF8()), 0);
        ASSERT_EQ (::symlink ("in.wav", temp.file ("link.wav").getFullPathName().toRawUTF8()), 0);
        const auto input = temp.file (juce::String (sameFile.input).fromLastOccurrenceOf ("/", false, false));
        juce::MemoryBlock before, after;
        ASSERT_TRUE (input.loadFileAsData (before));

        auto arguments = sameFile.out;
        arguments.push_back (sameFile.input);
        const auto run = test::runTool (renderCommandIn (temp.file (""), arguments));
        EXPECT_TRUE (run.exited && run.exitCode == 2) << run.howItEnded() << "\n" << run.output;
        EXPECT_TRUE (has (run.output, "error: --out ") && has (run.output, " is the input file")
                     && has (run.output, "a render never replaces its input: give another --out"))
            << run.output;
        EXPECT_FALSE (has (run.output, "latency:")) << "nothing rendered: " << run.output;

        ASSERT_TRUE (input.loadFileAsData (after));
        EXPECT_TRUE (after == before) << "the input was changed";
        struct stat original {}, hardLink {};
        ASSERT_EQ (::stat (temp.file ("in.wav").getFullPathName().toRawUTF8(), &original), 0);
        ASSERT_EQ (::stat (temp.file ("hard.wav").getFullPathName().toRawUTF8(), &hardLink), 0);
        EXPECT_EQ (original.st_ino, hardLink.st_ino) << "the hard link was replaced";
        EXPECT_TRUE (temp.file ("link.wav").isSymbolicLink());
        EXPECT_EQ (temp.file ("").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 5) << "nothing left beside";
    }
}

/** `wav` with `tail` after its last chunk, and its RIFF header's size grown to take it in, as a
    program adding a chunk would write it. */
juce::MemoryBlock withTail (juce::MemoryBlock wav, const juce::MemoryBlock& tail)
{
    wav.append (tail.getData(), tail.getSize());
    const auto size = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (wav.getSize() - 8));
    wav.copyFrom (&size, 4, 4);
    return wav;
}

/** A chunk header claiming `claimed` bytes, followed by `given` bytes of 0xff 0xff 0xff 0x7f
    (counts of cue points, loops and the like as large as they go). */
juce::MemoryBlock chunkClaiming (const char* id, juce::uint32 claimed, int given)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt ((int) claimed);
    for (int i = 0; i < given; ++i)
        out.writeByte ((char) (i % 4 == 3 ? 0x7f : 0xff));
    return out.getMemoryBlock();
}

// A WAV file whose chunks after the samples claim more than the file holds (metadata a reader
// would parse: cue points, sampler loops, broadcast text, instrument data), or are cut off or no
// chunks at all, is rendered from its samples with a warning; one declaring 65 535 channels is
// refused with a message. Within 1 GB of address space and without a signal.
TEST (RenderTool, SurvivesAnyChunkAfterTheSamples)
{
    struct Tail
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* warning;
    };

    auto cutHeader = chunkClaiming ("cue ", 0x7fffffff, 0);
    cutHeader.setSize (6);
    // clang-format off
    const std::vector<Tail> tails {
        { "cue  of 0x7fffffff bytes", chunkClaiming ("cue ", 0x7fffffff, 64), "its 'cue ' chunk after the samples claims 2147483647 bytes, but the file holds only 64 more; the chunk is ignored" },
        { "cue  of 0xfffffff0 bytes", chunkClaiming ("cue ", 0xfffffff0, 64), "its 'cue ' chunk after the samples claims 4294967280 bytes" },
        { "smpl of 0x7fffffff bytes", chunkClaiming ("smpl", 0x7fffffff, 64), "its 'smpl' chunk after the samples claims 2147483647 bytes" },
        { "smpl of 0xfffffff0 bytes", chunkClaiming ("smpl", 0xfffffff0, 64), "its 'smpl' chunk after the samples claims 4294967280 bytes" },
        { "bext of 0x7fffffff bytes", chunkClaiming ("bext", 0x7fffffff, 64), "its 'bext' chunk after the samples claims 2147483647 bytes" },
        { "bext of 0xfffffff0 bytes", chunkClaiming ("bext", 0xfffffff0, 64), "its 'bext' chunk after the samples claims 4294967280 bytes" },
        { "inst of 0x7fffffff bytes", chunkClaiming ("inst", 0x7fffffff, 64), "its 'inst' chunk after the samples claims 2147483647 bytes" },
        { "inst of 0xfffffff0 bytes", chunkClaiming ("inst", 0xfffffff0, 64), "its 'inst' chunk after the samples claims 4294967280 bytes" },
        { "cut inside a chunk",       cutHeader,                              "the last 6 bytes, after the samples, are not a whole chunk; they are ignored" },
        { "bytes that are no chunk",  juce::MemoryBlock (40, true),           "the 40 bytes after the samples are not a chunk ('\\x00\\x00\\x00\\x00'); they are ignored" },
    };
    // clang-format on

    TempFolder temp;
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), { makeNoise (2, 12000), 48000.0 }, error)) << error;
    auto run = test::runTool (renderCommandIn (temp.file (""), { "--out", "clean.wav", "in.wav" }));
    ASSERT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
    render::WavAudio clean;
    ASSERT_TRUE (render::readWavFile (temp.file ("clean.wav"), clean, error)) << error;
    juce::MemoryBlock wav;
    ASSERT_TRUE (temp.file ("in.wav").loadFileAsData (wav));

    for (const auto& tail : tails)
    {
        SCOPED_TRACE (tail.name);
        const auto bytes = withTail (wav, tail.bytes);
        ASSERT_TRUE (temp.file ("tail.wav").replaceWithData (bytes.getData(), bytes.getSize()));
        temp.file ("out.wav").deleteFile();

        run = test::runTool (renderCommandIn (temp.file (""), { "--out", "out.wav", "tail.wav" }));
        EXPECT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
        EXPECT_TRUE (has (run.output, "pellucida-render: warning: " + temp.file ("tail.wav").getFullPathName().toStdString() + ": " + tail.warning))
            << run.output;
        render::WavAudio output;
        const auto rendered = render::readWavFile (temp.file ("out.wav"), output, error);
        EXPECT_TRUE (rendered) << error;
        if (rendered)
        {
            EXPECT_TRUE (isDelayedCopy (output.samples, clean.samples, 0)) << "the render of the samples";
        }
    }

    // 65 535 channels of 64-bit samples, one frame of them: refused before a buffer is sized.
    juce::MemoryOutputStream many;
    const auto frameBytes = 65535 * 8;
    many.write ("RIFF", 4);
    many.writeInt (4 + 24 + 8 + frameBytes);
    many.write ("WAVEfmt ", 8);
    many.writeInt (16);
    many.writeShort (3);
    many.writeShort ((short) 65535);
    many.writeInt (48000);
    many.writeInt ((int) (48000u * (juce::uint32) frameBytes)); // as the 32 bits of the field hold it
    many.writeShort ((short) frameBytes);
    many.writeShort (64);
    many.write ("data", 4);
    many.writeInt (frameBytes);
    many.writeRepeatedByte (0, (size_t) frameBytes);
    ASSERT_TRUE (temp.file ("many.wav").replaceWithData (many.getData(), many.getDataSize()));
    run = test::runTool (renderCommandIn (temp.file (""), { "--out", "many-out.wav", "many.wav" }));
    EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
    EXPECT_TRUE (has (run.output, "error: " + temp.file ("many.wav").getFullPathName().toStdString()
                                      + " holds 65535 channels; pellucida-render reads mono and stereo files (1 or 2 channels)"))
        << run.output;
    EXPECT_FALSE (temp.file ("many-out.wav").exists());
}

// A pipe as input, as a shell's process substitution gives it, is refused with a message that a
// file is needed (a stream has no length to check the header against).
TEST (RenderTool, RefusesAPipeAsInput)
{
    TempFolder temp;
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), { makeNoise (1, 1000), 48000.0 }, error)) << error;
    juce::MemoryBlock wav;
    ASSERT_TRUE (temp.file ("in.wav").loadFileAsData (wav));
    ASSERT_LT (wav.getSize(), 16384u) << "fits in the pipe without a reader";

    // The read end is left open across the start of the tool (not close-on-exec), as a shell does.
    int pipe[2];
    ASSERT_EQ (::pipe (pipe), 0);
    ASSERT_EQ (::write (pipe[1], wav.getData(), wav.getSize()), (ssize_t) wav.getSize());
    ::close (pipe[1]);
    const auto path = "/dev/fd/" + std::to_string (pipe[0]);
    const auto run = test::runTool (renderCommandIn (temp.file (""), { "--out", "out.wav", path }));
    ::close (pipe[0]);

    EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
    EXPECT_TRUE (has (run.output, "error: " + path + " is a pipe, not a file: pellucida-render reads its input from a WAV file"))
        << run.output;
    EXPECT_FALSE (temp.file ("out.wav").exists());
}

} // namespace
} // namespace Pellucida::e2e
