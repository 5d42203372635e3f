#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Pellucida::render
{
/** What pellucida-render was asked to do, from its command line. The paths are the bytes given,
    for the system to resolve (see Pellucida::tools::givenPathProblem): relative ones from the
    working folder the tool started in, none normalised or expanded as text. */
struct RenderOptions
{
    std::string bundle;
    std::string input;                 // empty: the generated test signal
    std::string output;                // render-out.wav (in the working folder) when none is given
    std::optional<double> sampleRate;  // none: the input file's rate, or 48000 Hz
    std::optional<int> channels;       // none: the input file's channel count, or 2
    int blockSize = 512;
    bool realtime = false;
    std::optional<int> prerollMs;      // silence fed before the input, in wall-clock milliseconds
                                       // (none: 0 offline, realtimePrerollMs in real time)
    std::vector<std::pair<juce::String, juce::String>> parameters;  // ID and value, in order
    bool showHelp = false;
    bool listParameters = false;       // print the plug-in's parameters instead of rendering
};

/** The sample rates --rate takes, in Hz: those hosts and audio interfaces offer, from
    telephone-band 8 kHz to the 384 kHz of the fastest converters. */
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 384000.0;

/** The block sizes --block takes, in samples: from one sample to the largest buffer hosts offer. */
constexpr int largestBlockSize = 8192;

/** The rates at which the plug-in processes audio; at any other it passes the audio through
    unprocessed, which pellucida-render reports after the render with its own exit status. */
constexpr double processedSampleRates[] { 22050.0, 24000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };

/** True for a rate of processedSampleRates. */
bool isProcessedSampleRate (double rate);

/** What the output is at a rate the plug-in does not process, to follow the rate named. */
juce::String unprocessedRateReason();

/** A rate as a user writes it: 48000, 44100.5. */
juce::String formatRate (double rate);

/** The pre-roll in real-time operation when none is given: the plug-in loads its models in the
    background then, as in a host that plays at once. Offline it is ready from the first block. */
constexpr int realtimePrerollMs = 1000;

/** The pre-roll to feed: the one given, else the default of the mode. */
inline int effectivePrerollMs (const RenderOptions& options)
{
    return options.prerollMs.value_or (options.realtime ? realtimePrerollMs : 0);
}

/** Reads the arguments (without the program name), each the bytes the program was given. --help
    (or -h) anywhere before "--" asks for the usage and nothing else; "--" ends the options (what
    follows is the input file). False with a reason in `error` for an unknown option, a missing or
    malformed value, a value out of its option's range, an empty path, a relative one when the
    working folder has been removed, or a missing --bundle. */
bool parseRenderOptionBytes (const std::vector<std::string>& arguments, RenderOptions& options, juce::String& error);

/** The same for arguments as text (each as its UTF-8 bytes). */
bool parseRenderOptions (const juce::StringArray& arguments, RenderOptions& options, juce::String& error);

/** The text printed for --help. */
juce::String renderUsage();
} // namespace Pellucida::render
