#include "RenderOptions.h"

namespace Pellucida::render
{
namespace
{
bool takesValue (const juce::String& option)
{
    for (const auto* name : { "--bundle", "--out", "--rate", "--block", "--channels", "--param", "--preroll" })
        if (option == name)
            return true;

    return false;
}

bool parsePositiveInteger (const juce::String& text, int& value)
{
    if (text.isEmpty() || text.length() > 9 || ! text.containsOnly ("0123456789"))
        return false;

    value = text.getIntValue();
    return value > 0;
}

bool parsePositiveNumber (const juce::String& text, double& value)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
        return false;

    value = text.getDoubleValue();
    return value > 0.0;
}
} // namespace

bool parseRenderOptions (const juce::StringArray& arguments, RenderOptions& options, juce::String& error)
{
    options = {};
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile ("render-out.wav");

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];

        if (argument == "--help" || argument == "-h")
        {
            options.showHelp = true;
            return true;
        }

        if (argument == "--realtime")
        {
            options.realtime = true;
            continue;
        }

        if (argument == "--list")
        {
            options.listParameters = true;
            continue;
        }

        if (! argument.startsWith ("-"))
        {
            if (options.input != juce::File())
            {
                error = "only one input file can be given (" + argument + ")";
                return false;
            }

            options.input = juce::File::getCurrentWorkingDirectory().getChildFile (argument);
            continue;
        }

        // "--name value" or "--name=value"
        const auto hasInlineValue = argument.containsChar ('=');
        auto value = argument.fromFirstOccurrenceOf ("=", false, false);
        argument = argument.upToFirstOccurrenceOf ("=", false, false);

        if (! takesValue (argument))
        {
            error = "unknown option " + argument;
            return false;
        }

        if (! hasInlineValue)
        {
            if (i + 1 >= arguments.size())
            {
                error = argument + " needs a value";
                return false;
            }

            value = arguments[++i];
        }

        if (argument == "--bundle")
        {
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--out")
        {
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (argument == "--rate")
        {
            double rate = 0.0;

            if (! parsePositiveNumber (value, rate))
            {
                error = "--rate needs a sample rate in Hz, not " + value.quoted();
                return false;
            }

            options.sampleRate = rate;
        }
        else if (argument == "--preroll")
        {
            if (value.isEmpty() || value.length() > 6 || ! value.containsOnly ("0123456789"))
            {
                error = "--preroll needs a time in milliseconds, not " + value.quoted();
                return false;
            }
            options.prerollMs = value.getIntValue();
        }
        else if (argument == "--block")
        {
            if (! parsePositiveInteger (value, options.blockSize))
            {
                error = "--block needs a block size in samples, not " + value.quoted();
                return false;
            }
        }
        else if (argument == "--channels")
        {
            int channels = 0;

            if (! parsePositiveInteger (value, channels))
            {
                error = "--channels needs a channel count, not " + value.quoted();
                return false;
            }

            options.channels = channels;
        }
        else // --param
        {
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto parameterValue = value.fromFirstOccurrenceOf ("=", false, false).trim();

            if (! value.containsChar ('=') || id.isEmpty() || parameterValue.isEmpty())
            {
                error = "--param needs ID=VALUE, not " + value.quoted();
                return false;
            }

            options.parameters.emplace_back (id, parameterValue);
        }
    }

    if (options.bundle == juce::File())
    {
        error = "--bundle is required";
        return false;
    }

    return true;
}

juce::String renderUsage()
{
    return R"(Usage: pellucida-render --bundle PATH [options] [INPUT.wav]
       pellucida-render --bundle PATH --list

Runs audio through a VST3 plug-in and writes the result as a 32-bit float WAV file.
Without INPUT.wav a 4-second test signal is rendered: decaying tone bursts with
peaks at -12 dBFS, 440 Hz on the left channel and 550 Hz on the right.

Options:
  --bundle PATH      the plug-in bundle (a .vst3 folder); required
  --out PATH         the output file (default: render-out.wav)
  --rate HZ          sample rate (default: the input file's rate, else 48000);
                     an input file must already be at this rate
  --block N          block size in samples (default: 512)
  --channels N       1 (mono) or 2 (stereo), the same on input and output
                     (default: the input file's channel count, else 2)
  --param ID=VALUE   sets a parameter before rendering; may be repeated.
                     ID is the plug-in's parameter ID (e.g. reduction; --list
                     shows them all). For a stepped parameter VALUE is the step
                     index (0, 1, ...) or the step's text (e.g. mode=Limit);
                     otherwise VALUE is read as the plug-in shows it, in the
                     range --list shows (e.g. reduction=80, input_trim=-3,
                     mix=50 for 50 %; outputgain is the Gain knob's number, 0 to
                     100, not dB).
  --realtime         tell the plug-in it runs in real time (default: offline)
  --preroll MS       before the input, feed silence for MS milliseconds of wall-clock
                     time, as a host does between loading a plug-in and playing
                     (default: 0 offline, where the plug-in processes from the first
                     sample; 1000 with --realtime, where it loads in the background)
  --list             print every parameter of the plug-in (its ID, name, range,
                     default and unit) and render nothing
  --help             show this text

The output has the input's length and is not shifted: it carries the latency the
plug-in reports, which is printed with the rest of the render's details.

Exit status: 0 on success, 1 when the render fails, 2 for bad arguments.
)";
}
} // namespace Pellucida::render
