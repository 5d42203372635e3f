/*
 * Turns pellucida-render's command line into RenderOptions, and supplies the rate helpers and the
 * usage text. parseRenderOptions only converts text arguments to their UTF-8 bytes for
 * parseRenderOptionBytes. That function resets the options and looks for --help before anything
 * else. It then walks the arguments once: flags, the positional input, and options whose value is
 * inline after "=" or in the next argument. Each value is checked against its option's rule, and
 * the first failure sets `error` and stops. Paths are kept as the given bytes and checked by
 * tools::givenPathProblem. Finally it requires --bundle and fills in the default output.
 */
#include "RenderOptions.h"

#include "DecimalText.h"

#include "tools/common/ToolPaths.h"

#include <cmath>

namespace Pellucida::render
{
namespace
{
// The options that need a value. The flags are handled before this is asked, so any other argument
// starting with "-" that reaches it is unknown.
bool takesValue (const juce::String& option)
{
    for (const auto* name : { "--bundle", "--out", "--rate", "--block", "--channels", "--param", "--preroll" })
        if (option == name)
            return true;

    return false;
}

/** A whole number from `lowest` to `highest` written in decimal digits only. */
bool parseInteger (const juce::String& text, int lowest, int highest, int& value)
{
    // At most nine digits keeps the number below a billion, inside int. Allowing digits only
    // refuses signs, spaces and decimals, so "-1" and "+2" fail.
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return false;

    value = text.getIntValue();
    return value >= lowest && value <= highest;
}
} // namespace

bool parseRenderOptions (const juce::StringArray& arguments, RenderOptions& options, juce::String& error)
{
    std::vector<std::string> bytes;
    for (const auto& argument : arguments)
        bytes.push_back (argument.toStdString());
    return parseRenderOptionBytes (bytes, options, error);
}

bool parseRenderOptionBytes (const std::vector<std::string>& arguments, RenderOptions& options, juce::String& error)
{
    // Starts from the defaults, so nothing left in `options` from an earlier call survives.
    options = {};

    // --help wins wherever it stands among the options, before anything else is looked at.
    for (const auto& argument : arguments)
    {
        // The help scan stops at "--", so a file named --help given after it is taken as the
        // input.
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h")
        {
            options.showHelp = true;
            return true;
        }
    }

    // A path is taken as its bytes: a name need not be text.
    const auto path = [&] (const juce::String& option, const std::string& given, std::string& into) {
        if (given.empty())
        {
            error = option + " needs a path, not \"\"";
            return false;
        }
        // A non-empty text from givenPathProblem is the reason the path is refused.
        if (const auto problem = tools::givenPathProblem (given); ! problem.empty())
        {
            error = option + ": " + juce::String (problem);
            return false;
        }
        into = given;
        return true;
    };

    bool optionsEnded = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        // The decoded text is used for comparisons and messages only; paths are taken from the raw
        // bytes in arguments[i].
        auto argument = juce::String::fromUTF8 (arguments[i].data(), (int) arguments[i].size());

        // Once "--" is seen, every later argument is positional, including another "--".
        if (! optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (! optionsEnded && argument == "--realtime")
        {
            options.realtime = true;
            continue;
        }

        if (! optionsEnded && argument == "--list")
        {
            options.listParameters = true;
            continue;
        }

        // A lone "-" starts with "-", so it goes on to option parsing and is reported as an
        // unknown option.
        if (optionsEnded || ! argument.startsWith ("-"))
        {
            if (! options.input.empty())
            {
                error = "only one input file can be given (" + argument + ")";
                return false;
            }

            if (! path ("an input file", arguments[i], options.input))
                return false;
            continue;
        }

        // "--name value" or "--name=value"
        const auto equals = arguments[i].find ('=');
        const auto hasInlineValue = equals != std::string::npos;
        auto valueBytes = hasInlineValue ? arguments[i].substr (equals + 1) : std::string();
        argument = argument.upToFirstOccurrenceOf ("=", false, false);

        if (! takesValue (argument))
        {
            error = "unknown option " + argument;
            return false;
        }

        // A separate value is the next argument whatever it looks like: "--out -x" writes to a
        // file named -x.
        if (! hasInlineValue)
        {
            if (i + 1 >= arguments.size())
            {
                error = argument + " needs a value";
                return false;
            }

            // Consumes the value, so the loop does not read it again as an argument.
            valueBytes = arguments[++i];
        }

        const auto value = juce::String::fromUTF8 (valueBytes.data(), (int) valueBytes.size());

        if (argument == "--bundle")
        {
            if (! path (argument, valueBytes, options.bundle))
                return false;
        }
        else if (argument == "--out")
        {
            if (! path (argument, valueBytes, options.output))
                return false;
        }
        else if (argument == "--rate")
        {
            // Fractional rates are accepted, as long as they are from lowestSampleRate to
            // highestSampleRate inclusive.
            const auto rate = parseDecimal (value);

            if (! rate || *rate < lowestSampleRate || *rate > highestSampleRate)
            {
                error = "--rate needs a sample rate from " + formatRate (lowestSampleRate) + " to "
                      + formatRate (highestSampleRate) + " Hz, not " + value.quoted();
                return false;
            }

            options.sampleRate = *rate;
        }
        else if (argument == "--preroll")
        {
            // Digits only, at most six, so the pre-roll is from 0 to 999999 ms.
            if (value.isEmpty() || value.length() > 6 || ! value.containsOnly ("0123456789"))
            {
                error = "--preroll needs a time in milliseconds, not " + value.quoted();
                return false;
            }
            options.prerollMs = value.getIntValue();
        }
        else if (argument == "--block")
        {
            // parseInteger writes straight into blockSize. A refused value fails the whole parse,
            // so what it left there does not matter.
            if (! parseInteger (value, 1, largestBlockSize, options.blockSize))
            {
                error = "--block needs a block size from 1 to " + juce::String (largestBlockSize) + " samples, not "
                      + value.quoted();
                return false;
            }
        }
        else if (argument == "--channels")
        {
            int channels = 0;

            if (! parseInteger (value, 1, 2, channels))
            {
                error = "--channels needs 1 (mono) or 2 (stereo), not " + value.quoted();
                return false;
            }

            options.channels = channels;
        }
        else // --param
        {
            // The parameter's value may itself hold "=": in "a=b=c" the ID is "a" and the value
            // "b=c". Both sides are trimmed of spaces.
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto parameterValue = value.fromFirstOccurrenceOf ("=", false, false).trim();

            if (! value.containsChar ('=') || id.isEmpty() || parameterValue.isEmpty())
            {
                error = "--param needs ID=VALUE, not " + value.quoted();
                return false;
            }

            // Every --param is kept, in the order given, and a repeated ID is kept again.
            options.parameters.emplace_back (id, parameterValue);
        }
    }

    // The bundle is required for --list too, since the parameters come from the loaded plug-in.
    if (options.bundle.empty())
    {
        error = "--bundle is required";
        return false;
    }

    // The default output is set only when rendering; --list leaves `output` empty. The default
    // goes through the same path check, and if that check fails its reason is replaced by this
    // message.
    if (options.output.empty() && ! options.listParameters && ! path ("--out", "render-out.wav", options.output))
    {
        error = "the output's default render-out.wav is relative to the working folder, which has been removed: "
                "give --out with a path from /";
        return false;
    }

    return true;
}

// Exact comparison: 44100.5 is not a processed rate, while 44100 is.
bool isProcessedSampleRate (double rate)
{
    for (const auto processed : processedSampleRates)
        if (rate == processed)
            return true;

    return false;
}

juce::String unprocessedRateReason()
{
    juce::StringArray rates;

    for (const auto processed : processedSampleRates)
        rates.add (formatRate (processed));

    // All rates but the last are joined with commas and the last follows " and ": "22050, 24000,
    // …, 176400 and 192000 Hz".
    return "the plug-in passes audio at that rate through unprocessed: the output is the input, delayed by the "
           "plug-in's latency; it processes "
         + rates.joinIntoString (", ", 0, rates.size() - 1) + " and " + rates[rates.size() - 1] + " Hz";
}

juce::String formatRate (double rate)
{
    // Whole rates print without a fraction (48000.0 as "48000"); the 1e15 bound keeps the cast
    // inside int64. Others print as a double (44100.5).
    return rate == std::floor (rate) && std::abs (rate) < 1.0e15 ? juce::String ((juce::int64) rate) : juce::String (rate);
}

juce::String renderUsage()
{
    return R"(Usage: pellucida-render --bundle PATH [options] [INPUT.wav]
       pellucida-render --bundle PATH --list

Runs audio through a VST3 plug-in and writes the result as a 32-bit float WAV file.
Without INPUT.wav a 4-second test signal is rendered: decaying tone bursts with
peaks at -12 dBFS, 440 Hz on the left channel and 550 Hz on the right. INPUT.wav
is a mono or stereo WAV file (not a pipe) and may hold 8-, 16-, 24- or 32-bit
integer or 32- or 64-bit float samples.

Options:
  --bundle PATH      the plug-in bundle (a .vst3 folder); required
  --out PATH         the output file (default: render-out.wav), written once the
                     render is complete: an existing file is replaced whole, a
                     symbolic link is written through to its file, missing
                     folders are made; the input file (by any name or link),
                     the file this tool's report goes to, a file without write
                     permission for its owner, an immutable file, a folder, a
                     device, a socket, a pipe, or a folder that cannot be
                     written is refused before the render
  --rate HZ          sample rate, 8000 to 384000 Hz (default: the input file's
                     rate, else 48000); an input file must already be at this
                     rate. The plug-in processes 22050, 24000, 44100, 48000,
                     88200, 96000, 176400 and 192000 Hz and passes any other rate
                     through unprocessed: at another rate the output is written
                     all the same (the input, delayed), the tool says so and
                     exits with 3
  --block N          block size in samples, 1 to 8192 (default: 512)
  --channels N       1 (mono) or 2 (stereo), the same on input and output
                     (default: the input file's channel count, else 2)
  --param ID=VALUE   sets a parameter before rendering; may be repeated.
                     ID is the plug-in's parameter ID (e.g. reduction; --list
                     shows them all). For a stepped parameter VALUE is the step
                     index (0, 1, ...) or the step's text (e.g. mode=Limit);
                     otherwise VALUE is a number as the plug-in shows it, in the
                     range --list shows, optionally followed by its unit (e.g.
                     reduction=80, input_trim=-3 or input_trim=-3dB, mix=50 for
                     50 %); a value outside the range is refused. outputgain is
                     the Gain knob's number, 0 to 100, not dB: 0 mutes; --list
                     gives its gain in dB at a few numbers.
  --realtime         tell the plug-in it runs in real time (default: offline)
  --preroll MS       before the input, feed silence for MS milliseconds of wall-clock
                     time, as a host does between loading a plug-in and playing
                     (default: 0 offline, where the plug-in processes from the first
                     sample; 1000 with --realtime, where it loads in the background)
  --list             print every parameter of the plug-in (its ID, name, range,
                     default and unit) and render nothing
  --help             show this text (wherever it stands) and do nothing else
  --                 the end of the options: what follows is the input file,
                     also a name that begins with -

The output has the input's length and is not shifted: it carries the latency the
plug-in reports, which is printed with the rest of the render's details.

Paths are taken as given, as the system resolves them: relative ones from the
working folder the tool started in (refused when that folder has been removed);
a ~ is a name like any other (the shell expands it where it should).

Exit status: 0 on success; 1 when the render fails (an input file that cannot be
read, the plug-in, writing the output); 2 for bad arguments (an option or a value
out of its range, an empty path, an input file at a rate outside 8000 to 384000
Hz, an --out that cannot be written or is the input); 3 when the output was
written at a rate the plug-in does not process, so it is the unprocessed input.
)";
}
} // namespace Pellucida::render
