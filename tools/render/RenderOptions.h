#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace Pellucida::render
{
/** What pellucida-render was asked to do, from its command line. */
struct RenderOptions
{
    juce::File bundle;
    juce::File input;                  // none: the generated test signal
    juce::File output;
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

/** The pre-roll in real-time operation when none is given: the plug-in loads its models in the
    background then, as in a host that plays at once. Offline it is ready from the first block. */
constexpr int realtimePrerollMs = 1000;

/** The pre-roll to feed: the one given, else the default of the mode. */
inline int effectivePrerollMs (const RenderOptions& options)
{
    return options.prerollMs.value_or (options.realtime ? realtimePrerollMs : 0);
}

/** Reads the arguments (without the program name). False with a reason in `error` for an
    unknown option, a missing or malformed value, or a missing --bundle. */
bool parseRenderOptions (const juce::StringArray& arguments, RenderOptions& options, juce::String& error);

/** The text printed for --help. */
juce::String renderUsage();
} // namespace Pellucida::render
