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
    int prerollMs = 1000;              // silence fed before the input, in wall-clock milliseconds
    std::vector<std::pair<juce::String, juce::String>> parameters;  // ID and value, in order
    bool showHelp = false;
};

/** Reads the arguments (without the program name). False with a reason in `error` for an
    unknown option, a missing or malformed value, or a missing --bundle. */
bool parseRenderOptions (const juce::StringArray& arguments, RenderOptions& options, juce::String& error);

/** The text printed for --help. */
juce::String renderUsage();
} // namespace Pellucida::render
