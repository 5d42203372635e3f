// pellucida-render run on the built bundle as a user would run it.
#include "AudioChecks.h"
#include "Artefacts.h"
#include "BundleLoading.h"
#include "RenderRun.h"
#include "TempFolder.h"

#include "WavFile.h"

#include "tests/support/FileModesApply.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/FolderWatch.h"
#include "tests/support/ImmutableFile.h"
#include "tests/support/ToolProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
// How often a test stops a tool on seeing its temporary file and tries again when the write was
// already over by then (a small write on a busy machine can finish before the stop arrives).
constexpr int stopAttempts = 12;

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

/** A mono WAV file of 100 16-bit samples whose header gives the rate `rate`, whatever it is. */
juce::MemoryBlock monoWavAt (juce::uint32 rate)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + 200);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 2u));
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (200);
    out.writeRepeatedByte (1, 200);
    return out.getMemoryBlock();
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
        { "empty bundle path",     { "--bundle", "" },                                    2, "--bundle needs a path, not \"\"" },
        { "input at 1 Hz",         { "--bundle", "@bundle", "@temp/1.wav" },              2, "1.wav is at 1 Hz: pellucida-render renders 8000 to 384000 Hz, as --rate takes" },
        { "input at 7999 Hz",      { "--bundle", "@bundle", "@temp/7999.wav" },           2, "7999.wav is at 7999 Hz: pellucida-render renders 8000 to 384000 Hz" },
        { "input at 384001 Hz",    { "--bundle", "@bundle", "@temp/384001.wav" },         2, "384001.wav is at 384001 Hz: pellucida-render renders 8000 to 384000 Hz" },
        { "input at 2147483647 Hz", { "--bundle", "@bundle", "@temp/2147483647.wav" },    2, "2147483647.wav is at 2147483647 Hz: pellucida-render renders 8000 to 384000 Hz" },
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
        for (const auto rate : { 1u, 7999u, 384001u, 2147483647u })
            ASSERT_TRUE (temp.file (juce::String (rate) + ".wav").replaceWithData (monoWavAt (rate).getData(), monoWavAt (rate).getSize()));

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
        EXPECT_TRUE (has (run.output, std::string ("pellucida-render: warning: tail.wav: ") + tail.warning))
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
    EXPECT_TRUE (has (run.output, "error: many.wav holds 65535 channels; pellucida-render reads mono and stereo files (1 or 2 channels)"))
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

/** The command that runs the pellucida-render of this build on the built bundle with
    `arguments`, with file modes applying to it when `asUser` (and this process runs as root). */
std::vector<std::string> renderCommand (const std::vector<std::string>& arguments, bool asUser = false)
{
    auto command = asUser && ::geteuid() == 0 ? test::commandWithFileModesApplying() : std::vector<std::string>();
    command.insert (command.end(), { renderTool().getFullPathName().toStdString(), "--bundle", builtBundle().getFullPathName().toStdString() });
    command.insert (command.end(), arguments.begin(), arguments.end());
    return command;
}

// Each path is the one the system resolves, run in a working folder, and named as given: a ".."
// after a linked folder leads to the parent of the folder the link names, "~" is a name like any
// other (the shell expands it, not the tool), a name the length of the longest the system takes is written
// (the temporary file beside it has a short name of its own), and what cannot take the output
// (a pipe or the file the report goes to behind /dev/stdout, a name too long, a folder that
// cannot be written or a missing one that cannot be made, an immutable file) is refused before
// anything is rendered. Every file of the working folder and of HOME is compared before and
// after: only the output changes. A file replaced as root keeps its owner.
TEST (RenderTool, TakesEveryPathAsTheSystemDoes)
{
    struct PathCase
    {
        const char* name;
        std::vector<std::string> arguments; // after --bundle, run in the working folder
        int exitCode;
        std::string message;                // a part of the output
        std::set<std::string> written;      // what the render adds or replaces (relative paths)
        double rate = 48000.0;              // the written file's rate: 44100 when B/in.wav was read
        bool asUser = false;                // with file modes applying, as for a user
        bool toReportFile = false;          // the standard output goes to report.txt
    };
    const std::string longest (251, 'n'), tooLong (252, 'n');
    // clang-format off
    const std::vector<PathCase> cases {
        { "the input as output, through a linked folder and ..", { "--out", "B/in.wav", "linkdir/../in.wav" }, 2,
          "error: --out B/in.wav is the input file linkdir/../in.wav by another name or a link", {} },
        { "the input through a linked folder and ..", { "--out", "out.wav", "linkdir/../in.wav" }, 0,
          "input: linkdir/../in.wav", { "out.wav" }, 44100.0 },
        { "the output through a linked folder and ..", { "--out", "linkdir/../victim.wav", "in.wav" }, 0,
          "output: linkdir/../victim.wav", { "B/victim.wav" } },
        { "a folder named ~", { "--out", "~/out.wav", "in.wav" }, 0, "output: ~/out.wav", { "~/out.wav" } },
        { "names that begin with ~", { "--out", "~draft.wav", "~in.wav" }, 0, "output: ~draft.wav", { "~draft.wav" }, 44100.0 },
        { "/dev/stdout into a pipe", { "--out", "/dev/stdout", "in.wav" }, 2, "error: --out /dev/stdout is a pipe, not a file", {} },
        { "its descriptor into a pipe", { "--out", "/proc/self/fd/1", "in.wav" }, 2, "error: --out /proc/self/fd/1 is a pipe, not a file", {} },
        { "/dev/stdout into a file", { "--out", "/dev/stdout", "in.wav" }, 2,
          "error: --out /dev/stdout is the file that holds the tool's report (its standard output goes there)", {}, 48000.0, false, true },
        { "the report file by its name", { "--out", "report.txt", "in.wav" }, 2,
          "error: --out report.txt is the file that holds the tool's report", {}, 48000.0, false, true },
        { "a name of 255 bytes", { "--out", longest + ".wav", "in.wav" }, 0, "output: " + longest + ".wav", { longest + ".wav" } },
        { "a name of 256 bytes", { "--out", tooLong + ".wav", "in.wav" }, 2, "error: --out " + tooLong + ".wav: File name too long", {} },
        { "a missing folder", { "--out", "new/sub/out.wav", "in.wav" }, 0, "output: new/sub/out.wav", { "new", "new/sub", "new/sub/out.wav" } },
        { "a missing folder in one that cannot be written", { "--out", "locked/sub/out.wav", "in.wav" }, 2,
          "error: --out locked/sub/out.wav lies in locked/sub, which does not exist and cannot be made: locked cannot be written: Permission denied",
          {}, 48000.0, true },
        { "a folder that cannot be written", { "--out", "locked/out.wav", "in.wav" }, 2,
          "error: --out locked/out.wav lies in locked, which cannot be written: Permission denied", {}, 48000.0, true },
        { "an immutable file", { "--out", "frozen.wav", "in.wav" }, 2,
          "error: --out frozen.wav is immutable (chattr +i): the system lets nobody replace it", {} },
        { "another user's file", { "--out", "theirs.wav", "in.wav" }, 0, "output: theirs.wav", { "theirs.wav" } },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        ASSERT_TRUE (temp.file ("work").createDirectory());
        const auto work = temp.file ("work").getFullPathName().toStdString();
        const auto home = temp.file ("home").getFullPathName().toStdString();
        // Named by their paths: the framework's file class would take "~" for HOME.
        const auto at = [&] (const std::string& name) { return juce::File (juce::String (work + "/" + name)); };
        for (const auto* folder : { "/B", "/B/sub", "/~", "/locked" })
            ASSERT_EQ (::mkdir ((work + folder).c_str(), 0777), 0) << folder;
        ASSERT_TRUE (temp.file ("home").createDirectory());
        ASSERT_EQ (::symlink ("B/sub", (work + "/linkdir").c_str()), 0);
        juce::String error;
        ASSERT_TRUE (render::writeWavFile (work + "/in.wav", { makeNoise (2, 2400), 48000.0 }, error)) << error;
        ASSERT_TRUE (render::writeWavFile (work + "/B/in.wav", { makeNoise (2, 2400, 2), 44100.0 }, error)) << error;
        ASSERT_TRUE (render::writeWavFile (work + "/~in.wav", { makeNoise (2, 2400, 2), 44100.0 }, error)) << error;
        for (const auto* kept : { "victim.wav", "B/victim.wav", "frozen.wav", "theirs.wav", "report.txt" })
            ASSERT_TRUE (at (kept).replaceWithText (juce::String ("the earlier ") + kept));
        ASSERT_EQ (::chmod ((work + "/locked").c_str(), 0555), 0);
        const test::ImmutableFile frozen (work + "/frozen.wav");
        const auto theirs = ::chown ((work + "/theirs.wav").c_str(), 1234, 1234) == 0 && ::chmod ((work + "/theirs.wav").c_str(), 0664) == 0;
        if ((c.exitCode == 2 && c.message.find ("immutable") != std::string::npos && ! frozen.isImmutable())
            || (std::string (c.name) == "another user's file" && ! theirs))
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": the system does not let this test set it up\n";
            continue;
        }

        const test::FolderSnapshot before (work);
        const int report = ::open ((work + "/report.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE (report, 0);
        const auto run = test::runTool (renderCommand (c.arguments, c.asUser),
                                        test::ToolStart { { "HOME=" + home }, work, c.toReportFile ? report : -1 });
        ::close (report);

        EXPECT_TRUE (run.exited && run.exitCode == c.exitCode) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find (c.message), std::string::npos) << run.output;
        if (c.exitCode != 0)
        {
            EXPECT_EQ (run.output.find ("latency:"), std::string::npos) << "refused after the render:\n" << run.output;
        }

        const test::FolderSnapshot after (work);
        EXPECT_EQ (test::FolderSnapshot::differences (before, after, c.written), "");
        const test::FolderSnapshot homeAfter (home);
        for (const auto& [path, what] : homeAfter.entries())
            EXPECT_FALSE (juce::String (path).endsWith (".wav")) << "written in HOME: " << path;
        for (const auto& written : c.written)
            if (written.size() > 4 && written.compare (written.size() - 4, 4, ".wav") == 0)
            {
                SCOPED_TRACE (written);
                render::WavAudio output;
                ASSERT_TRUE (render::readWavFile (work + "/" + written, output, error)) << error;
                EXPECT_EQ (output.sampleRate, c.rate) << "another input was read";
                EXPECT_EQ (output.samples.getNumSamples(), 2400);
            }
            else
            {
                EXPECT_TRUE (at (written).isDirectory()) << written;
            }
        if (c.written.count ("theirs.wav") > 0)
        {
            struct stat info {};
            ASSERT_EQ (::stat ((work + "/theirs.wav").c_str(), &info), 0);
            EXPECT_EQ (info.st_uid, 1234u) << "the owner was not kept";
            EXPECT_EQ (info.st_gid, 1234u) << "the group was not kept";
            EXPECT_EQ (info.st_mode & 07777, 0664u);
        }
    }
}

/** Where in its work the render is when a signal comes. */
enum class Stage
{
    before, // it has read its input (rendering, nothing written)
    during, // its temporary output exists and is being written (the tool stopped there)
    after,  // the output is in place (the tool stopped there), or its report meets a closed pipe
};

const char* nameOf (Stage stage)
{
    return stage == Stage::before ? "before the write" : stage == Stage::during ? "during the write" : "after the write";
}

/** Runs the render of `input` into `output` (in a folder of its own), with TMPDIR `temporary`,
    and brings it to `stage`: then `act` is done with the tool stopped (SIGSTOP) where the stage
    stops it, and the tool is let go on. At the stage after the write with SIGPIPE, the standard
    output is a pipe nobody reads, and the report's write meets it. False when the stage was
    missed (the write was over by the time the tool was stopped): try again. */
bool renderUntil (Stage stage, int signal, const std::string& input, const std::string& output, const std::string& temporary,
                  test::ToolResult& result, const std::function<void (test::ToolProcess&)>& act = {})
{
    const auto inputFolder = juce::File (input).getParentDirectory().getFullPathName().toStdString();
    const auto outputFolder = juce::File (output).getParentDirectory().getFullPathName().toStdString();
    const auto outputName = juce::File (output).getFileName().toStdString();
    test::FolderWatch inputs (inputFolder, IN_CLOSE_NOWRITE), outputs (outputFolder, IN_CREATE | IN_MOVED_TO);
    int closed[2] { -1, -1 };
    const auto brokenPipe = stage == Stage::after && signal == SIGPIPE;
    if (brokenPipe && ::pipe2 (closed, O_CLOEXEC) == 0)
        ::close (closed[0]);
    test::ToolProcess tool (renderCommand ({ "--out", output, input }), test::ToolStart { { "TMPDIR=" + temporary }, {}, closed[1] });
    if (closed[1] >= 0)
        ::close (closed[1]);
    if (brokenPipe)
    {
        result = tool.wait();
        return true;
    }

    const auto name = juce::File (input).getFileName().toStdString();
    if (stage == Stage::before)
    {
        EXPECT_EQ (inputs.waitFor ([&] (const std::string& n, std::uint32_t) { return n == name; }), name) << "the input was never read";
        tool.sendSignal (signal);
        result = tool.wait();
        return true;
    }

    const std::uint32_t event = stage == Stage::during ? IN_CREATE : IN_MOVED_TO;
    const auto seen = outputs.waitFor ([&] (const std::string& n, std::uint32_t mask) {
        return (mask & event) != 0 && (stage == Stage::during) != (n == outputName);
    });
    EXPECT_NE (seen, "") << "no " << nameOf (stage);
    tool.sendSignal (SIGSTOP);
    struct stat info {};
    if (stage == Stage::during && (::lstat ((outputFolder + "/" + seen).c_str(), &info) != 0 || ::lstat (output.c_str(), &info) == 0))
    {
        tool.sendSignal (SIGKILL);
        result = tool.wait();
        juce::File (outputFolder + "/" + seen).deleteFile();
        juce::File (output).deleteFile();
        return false;
    }
    if (act)
        act (tool);
    tool.sendSignal (signal);
    tool.sendSignal (SIGCONT);
    result = tool.wait();
    return true;
}

// The signals that end a program run from a terminal or a pipeline, before, while and after the
// render writes its output: the tool ends by that signal, as a program that does not handle it
// would, and leaves nothing: no temporary file beside the output, nothing in TMPDIR, no output
// before the write, the whole output after it (and during it, nothing or the whole output).
TEST (RenderTool, LeavesNothingOnTheSignalsThatEndIt)
{
    for (const auto stage : { Stage::before, Stage::during, Stage::after })
        for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
        {
            SCOPED_TRACE (std::string (strsignal (signal)) + " " + nameOf (stage));
            TempFolder temp;
            ASSERT_TRUE (temp.file ("in").createDirectory() && temp.file ("out").createDirectory() && temp.file ("tmp").createDirectory());
            const auto input = temp.file ("in/in.wav").getFullPathName().toStdString();
            const auto output = temp.file ("out/out.wav").getFullPathName().toStdString();
            juce::String error;
            ASSERT_TRUE (render::writeWavFile (input, { makeNoise (2, 48000), 48000.0 }, error)) << error;

            test::ToolResult run;
            bool reached = false;
            for (int attempt = 0; attempt < stopAttempts && ! reached; ++attempt)
                reached = renderUntil (stage, signal, input, output, temp.file ("tmp").getFullPathName().toStdString(), run);
            ASSERT_TRUE (reached) << "the write was over each time the tool was stopped";

            // A signal after the write may come when the tool has ended of its own.
            EXPECT_TRUE ((! run.exited && run.signal == signal) || (stage == Stage::after && signal != SIGPIPE && run.exited && run.exitCode == 0))
                << run.howItEnded() << "\n" << run.output;
            EXPECT_EQ (temp.file ("tmp").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "left in TMPDIR";
            // Nothing but the whole output, which is there after the write, and may be during it
            // (should the tool end once the write is over).
            const auto left = temp.file ("out").findChildFiles (juce::File::findFilesAndDirectories, false, "*");
            const auto whole = stage == Stage::after || (stage == Stage::during && left.size() == 1);
            if (whole)
            {
                ASSERT_EQ (left.size(), 1) << "beside the output: " << left.getLast().getFileName();
                EXPECT_EQ (left[0].getFileName().toStdString(), "out.wav");
                render::WavAudio written;
                EXPECT_TRUE (render::readWavFile (output, written, error)) << error;
                EXPECT_EQ (written.samples.getNumSamples(), 48000);
            }
            else
            {
                EXPECT_EQ (left.size(), 0) << "left: " << left.getFirst().getFileName();
            }
        }
}

// A render killed while it writes (SIGKILL, which no program can handle) leaves its temporary
// file; the next render to that folder removes it, and a temporary file an earlier version named
// after the output, but nothing else.
TEST (RenderTool, TheNextRenderRemovesATemporaryFileAKilledOneLeft)
{
    TempFolder temp;
    ASSERT_TRUE (temp.file ("in").createDirectory() && temp.file ("out").createDirectory() && temp.file ("tmp").createDirectory());
    const auto input = temp.file ("in/in.wav").getFullPathName().toStdString();
    const auto output = temp.file ("out/out.wav").getFullPathName().toStdString();
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (input, { makeNoise (2, 48000), 48000.0 }, error)) << error;

    test::ToolResult run;
    bool reached = false;
    for (int attempt = 0; attempt < stopAttempts && ! reached; ++attempt)
        reached = renderUntil (Stage::during, SIGKILL, input, output, temp.file ("tmp").getFullPathName().toStdString(), run);
    ASSERT_TRUE (reached);
    ASSERT_EQ (run.signal, SIGKILL);
    const auto left = temp.file ("out").findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (left.size(), 1) << "a killed render leaves its temporary file";
    ASSERT_NE (left[0].getFileName().toStdString(), "out.wav");

    // What an earlier version left, and files of the user's that look alike.
    for (const auto* name : { "out.wav.4321-0.tmp", "out.wav.tmp", "notes.4321-0.tmp", "other.wav.4321-0.tmp" })
        ASSERT_TRUE (temp.file ("out").getChildFile (name).replaceWithText (name));

    run = test::runTool (renderCommand ({ "--out", output, input }));
    ASSERT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
    juce::StringArray names;
    for (const auto& file : temp.file ("out").findChildFiles (juce::File::findFiles, false, "*"))
        names.add (file.getFileName());
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" ").toStdString(), "notes.4321-0.tmp other.wav.4321-0.tmp out.wav out.wav.tmp");
}

// A file-size limit (ulimit -f) smaller than the output: the write fails with a message, exit 1,
// instead of the signal (SIGXFSZ) ending the tool, and nothing is left beside --out.
TEST (RenderTool, AFileSizeLimitIsAFailedWriteWithAMessage)
{
    TempFolder temp;
    const auto input = temp.file ("in.wav").getFullPathName().toStdString();
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (input, { makeNoise (2, 48000), 48000.0 }, error)) << error;
    ASSERT_TRUE (temp.file ("out").createDirectory());
    const auto output = temp.file ("out/out.wav").getFullPathName().toStdString();

    auto command = renderCommand ({ "--out", output, input });
    command.insert (command.begin(), { "/usr/bin/prlimit", "--fsize=100000", "--" });
    const auto run = test::runTool (command);
    EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
    EXPECT_NE (run.output.find ("error: the output was not written: " + output + ": File too large"), std::string::npos) << run.output;
    EXPECT_EQ (temp.file ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "left beside --out";
}

} // namespace
} // namespace Pellucida::e2e
