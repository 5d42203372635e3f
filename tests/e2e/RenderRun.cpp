#include "RenderRun.h"

#include "Artefacts.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace Pellucida::e2e
{
namespace
{
// The framework's child process reports a process that a signal ended as one that exited with
// 0, so the tool is started here: its status tells an exit from a crash.
RenderRun runCommand (const juce::StringArray& command)
{
    RenderRun run;
    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
    {
        run.output = "cannot make a pipe for " + command[0];
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);
    pid_t child = 0;
    const int started = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (pipeEnds[1]);
    if (started != 0)
    {
        close (pipeEnds[0]);
        run.output = "cannot start " + command[0];
        return run;
    }

    juce::MemoryOutputStream text;
    char buffer[4096];
    for (;;)
    {
        const auto count = read (pipeEnds[0], buffer, sizeof (buffer));
        if (count > 0)
            text.write (buffer, (size_t) count);
        else if (count == 0 || errno != EINTR)
            break;
    }
    close (pipeEnds[0]);
    run.output = text.toString();

    int status = 0;
    pid_t ended = -1;
    do
        ended = waitpid (child, &status, 0);
    while (ended < 0 && errno == EINTR);
    if (ended == child && WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    else if (ended == child && WIFSIGNALED (status))
        run.signal = WTERMSIG (status);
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
