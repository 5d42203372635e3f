#include "RenderRun.h"

#include "Artefacts.h"

namespace Pellucida::e2e
{
RenderRun runRenderTool (const juce::StringArray& arguments)
{
    juce::StringArray command { renderTool().getFullPathName() };
    command.addArray (arguments);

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
} // namespace Pellucida::e2e
