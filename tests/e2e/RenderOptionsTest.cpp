// pellucida-render's command line, read in-process: each option's range and the texts it refuses.
#include "RenderOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
using render::RenderOptions;

struct RefusedCase
{
    juce::StringArray arguments;  // after --bundle
    const char* message;          // a part of the reason given
};

// clang-format off
const std::vector<RefusedCase> refusedArguments {
    { { "--rate", "99999999999" },  "--rate needs a sample rate from 8000 to 384000 Hz, not \"99999999999\"" },
    { { "--rate", "7999" },         "--rate needs a sample rate from 8000 to 384000 Hz" },
    { { "--rate", "384001" },       "--rate needs a sample rate from 8000 to 384000 Hz" },
    { { "--rate", "0" },            "--rate needs a sample rate from 8000 to 384000 Hz" },
    { { "--rate", "-48000" },       "--rate needs a sample rate from 8000 to 384000 Hz" },
    { { "--rate", "48k" },          "--rate needs a sample rate from 8000 to 384000 Hz, not \"48k\"" },
    { { "--rate", "4.8e4" },        "--rate needs a sample rate" },
    { { "--rate", "inf" },          "--rate needs a sample rate" },
    { { "--rate=" },                "--rate needs a sample rate" },
    { { "--block", "999999999" },   "--block needs a block size from 1 to 8192 samples, not \"999999999\"" },
    { { "--block", "8193" },        "--block needs a block size from 1 to 8192 samples" },
    { { "--block", "0" },           "--block needs a block size from 1 to 8192 samples" },
    { { "--block", "512.5" },       "--block needs a block size" },
    { { "--block", "-1" },          "--block needs a block size" },
    { { "--channels", "100000" },   "--channels needs 1 (mono) or 2 (stereo), not \"100000\"" },
    { { "--channels", "0" },        "--channels needs 1 (mono) or 2 (stereo)" },
    { { "--channels", "6" },        "--channels needs 1 (mono) or 2 (stereo)" },
    { { "--preroll", "-5" },        "--preroll needs a time in milliseconds" },
    { { "--param", "reduction" },   "--param needs ID=VALUE" },
    { { "--param", "=5" },          "--param needs ID=VALUE" },
    { { "--rate" },                 "--rate needs a value" },
    { { "--loud" },                 "unknown option --loud" },
    { { "a.wav", "b.wav" },         "only one input file can be given" },
    { { "--bundle", "" },           "--bundle needs a path, not \"\"" },
    { { "--bundle=" },              "--bundle needs a path, not \"\"" },
    { { "--out", "" },              "--out needs a path, not \"\"" },
    { { "" },                       "an input file needs a path, not \"\"" },
};

struct AcceptedCase
{
    juce::StringArray arguments;
    double sampleRate;  // 0: none given
    int blockSize;
    int channels;       // 0: none given
};

const std::vector<AcceptedCase> acceptedArguments {
    { { "--rate", "22050" },                    22050.0,  512,  0 },
    { { "--rate=192000" },                      192000.0, 512,  0 },
    { { "--rate", "44100.0" },                  44100.0,  512,  0 },
    // Rates the plug-in passes through unprocessed are rendered too (and reported after it).
    { { "--rate", "8000" },                     8000.0,   512,  0 },
    { { "--rate", "32000" },                    32000.0,  512,  0 },
    { { "--rate", "44100.5" },                  44100.5,  512,  0 },
    { { "--rate", "384000" },                   384000.0, 512,  0 },
    { { "--block", "1" },                       0.0,      1,    0 },
    { { "--block", "8192" },                    0.0,      8192, 0 },
    { { "--channels", "1", "--block", "100" },  0.0,      100,  1 },
    { { "--channels=2" },                       0.0,      512,  2 },
};
// clang-format on

TEST (RenderOptions, ValuesOutOfTheirRangeAreRefusedWithTheRange)
{
    for (const auto& refused : refusedArguments)
    {
        SCOPED_TRACE (refused.arguments.joinIntoString (" "));
        juce::StringArray arguments { "--bundle", "Pellucida.vst3" };
        arguments.addArray (refused.arguments);
        RenderOptions options;
        juce::String error;
        EXPECT_FALSE (render::parseRenderOptions (arguments, options, error));
        EXPECT_TRUE (error.contains (refused.message)) << error;
    }
}

TEST (RenderOptions, ValuesInTheirRangeAreTaken)
{
    for (const auto& accepted : acceptedArguments)
    {
        SCOPED_TRACE (accepted.arguments.joinIntoString (" "));
        juce::StringArray arguments { "--bundle", "Pellucida.vst3" };
        arguments.addArray (accepted.arguments);
        RenderOptions options;
        juce::String error;
        ASSERT_TRUE (render::parseRenderOptions (arguments, options, error)) << error;
        EXPECT_EQ (options.sampleRate.value_or (0.0), accepted.sampleRate);
        EXPECT_EQ (options.blockSize, accepted.blockSize);
        EXPECT_EQ (options.channels.value_or (0), accepted.channels);
    }
}

// Paths are the system's to resolve: each is taken as given, with nothing taken out or put in as
// text (a ".." after a linked folder is the kernel's to follow, a "~" is a name), relative ones
// not even the working folder put in front (which a working folder with a path near the longest
// the system takes would make too long), and their bytes are kept, UTF-8 or not. Before, the
// working folder was put in front of each relative one.
TEST (RenderOptions, PathsAreTakenAsGiven)
{
    const std::string paths[] { "in.wav", "./in.wav", "linkdir/../in.wav", "../in.wav", "~/in.wav",
                                "~draft.wav", "~root/in.wav", "caf\xe9.wav", "/a/link/../in.wav" };
    for (const auto& given : paths)
    {
        SCOPED_TRACE (given);
        RenderOptions options;
        juce::String error;
        ASSERT_TRUE (render::parseRenderOptionBytes ({ "--bundle", given, "--out", given, given }, options, error)) << error;
        EXPECT_EQ (options.bundle, given);
        EXPECT_EQ (options.output, given);
        EXPECT_EQ (options.input, given);
    }

    RenderOptions options;
    juce::String error;
    ASSERT_TRUE (render::parseRenderOptions (juce::StringArray { "--bundle", "P.vst3" }, options, error)) << error;
    EXPECT_EQ (options.output, "render-out.wav");
    EXPECT_EQ (options.input, "") << "the test signal";
}

// --help gives the usage wherever it stands among the options, also after a wrong one or a value
// out of its range; "--" ends the options, so that an input whose name begins with "-" can be
// given (and "--help" after it is a name). Before, "--bogus --help" and "--rate 7999 --help" were
// wrong arguments, and "--" an unknown option.
TEST (RenderOptions, HelpWinsWhereverItStandsAndTwoDashesEndTheOptions)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool help;
        std::string input; // when not help
    };
    // clang-format off
    const Case cases[] {
        { { "--bogus", "--help" },                           true,  "" },
        { { "--rate", "7999", "--help" },                    true,  "" },
        { { "--bundle", "P.vst3", "-h", "--block", "0" },    true,  "" },
        { { "--out", "--help" },                             true,  "" },
        { { "--bundle", "P.vst3", "--", "-in.wav" },         false, "-in.wav" },
        { { "--bundle", "P.vst3", "--", "--help" },          false, "--help" },
        { { "--", "--list", "--bundle", "P.vst3" },          false, "" },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE (shown);
        RenderOptions options;
        juce::String error;
        const auto parsed = render::parseRenderOptionBytes (c.arguments, options, error);
        if (c.help)
        {
            EXPECT_TRUE (parsed && options.showHelp) << error;
        }
        else if (c.input.empty())
        {
            EXPECT_FALSE (parsed) << "after --, --list is the input and a second name is one too many";
            EXPECT_TRUE (error.contains ("only one input file can be given")) << error;
        }
        else
        {
            ASSERT_TRUE (parsed) << error;
            EXPECT_FALSE (options.showHelp);
            EXPECT_EQ (options.input, c.input);
        }
    }
}

TEST (RenderOptions, EveryRateThePluginProcessesIsKnownAsProcessedAndNoOther)
{
    for (const auto rate : render::processedSampleRates)
    {
        RenderOptions options;
        juce::String error;
        EXPECT_TRUE (render::parseRenderOptions ({ "--bundle", "P.vst3", "--rate", render::formatRate (rate) }, options, error))
            << error;
        EXPECT_TRUE (render::isProcessedSampleRate (rate));
        EXPECT_FALSE (render::isProcessedSampleRate (rate + 1.0));
    }
}

TEST (RenderOptions, HelpNamesTheBoundsAndTheRatesProcessed)
{
    // The help's words with every run of spaces and line breaks made one space.
    auto words = juce::StringArray::fromTokens (render::renderUsage(), false);
    words.removeEmptyStrings();
    const auto usage = words.joinIntoString (" ");
    juce::StringArray rates;
    for (const auto rate : render::processedSampleRates)
        rates.add (render::formatRate (rate));

    EXPECT_TRUE (usage.contains ("--rate HZ sample rate, " + render::formatRate (render::lowestSampleRate) + " to "
                                 + render::formatRate (render::highestSampleRate) + " Hz"))
        << usage;
    EXPECT_TRUE (usage.contains ("--block N block size in samples, 1 to " + juce::String (render::largestBlockSize))) << usage;
    EXPECT_TRUE (usage.contains ("processes " + rates.joinIntoString (", ", 0, rates.size() - 1) + " and " + rates[rates.size() - 1] + " Hz"))
        << usage;
}

} // namespace
} // namespace Pellucida::e2e
