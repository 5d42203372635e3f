#pragma once

#include <juce_core/juce_core.h>

namespace Pellucida::e2e
{
/** What a run of pellucida-render left behind. */
struct RenderRun
{
    int exitCode = -1;    // the exit status; -1 when the process did not exit by itself
    int signal = 0;       // the signal that ended the process, if one did
    juce::String output;  // standard output and standard error together
};

/** Runs the pellucida-render of this build with `arguments` and waits until it has ended. */
RenderRun runRenderTool (const juce::StringArray& arguments);

/** The same with an environment of only `environment` (NAME=VALUE entries), nothing inherited. */
RenderRun runRenderTool (const juce::StringArray& arguments, const juce::StringArray& environment);
} // namespace Pellucida::e2e
