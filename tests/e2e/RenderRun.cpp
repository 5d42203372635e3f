#include "RenderRun.h"

#include "Artefacts.h"

#include "tests/support/ToolProcess.h"

#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
// Through the test tool runner, not the framework's ChildProcess, which reports a process that
// a signal ended as one that exited with 0: the run's status tells an exit from a crash.
RenderRun runCommand (const juce::StringArray& command)
{
    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());
    const auto result = test::runTool (arguments);

    RenderRun run;
    run.exitCode = result.exited ? result.exitCode : -1;
    run.signal = result.signal;
    run.output = juce::String::fromUTF8 (result.output.data(), (int) result.output.size());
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
    // env(1) with an empty environment: only the entries given reach the tool (env runs it in
    // its own place, so its status is the tool's).
    juce::StringArray command { "/usr/bin/env", "-i" };
    command.addArray (environment);
    command.add (renderTool().getFullPathName());
    command.addArray (arguments);
    return runCommand (command);
}
} // namespace Pellucida::e2e
