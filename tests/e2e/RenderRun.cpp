#include "RenderRun.h"

#include "Artefacts.h"

namespace Pellucida::e2e
{
namespace
{
RenderRun runCommand (const juce::StringArray& command)
{
    RenderRun run;
    juce::ChildProcess process;

    if (! process.start (command))
    {
        run.output = "cannot start " + command[0];
        return run;
    }

    run.output = process.readAllProcessOutput();  // returns once the process has closed its output
    process.waitForProcessToFinish (-1);
    run.exitCode = (int) process.getExitCode();
    return run;
}
} // namespace

RenderRun runRenderTool (const juce::StringArray& arguments)
{
    juce::StringArray command { renderTool().getFullPathName() };
    command.addArray (arguments);
    return runCommand (command);
}

RenderRun runRenderTool (const juce::StringArray& arguments, const juce::StringArray& environment)
{
    // env(1) with an empty environment: only the entries given reach the tool.
    juce::StringArray command { "/usr/bin/env", "-i" };
    command.addArray (environment);
    command.add (renderTool().getFullPathName());
    command.addArray (arguments);
    return runCommand (command);
}
} // namespace Pellucida::e2e
