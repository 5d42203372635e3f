#include "RenderRun.h"

#include "Artefacts.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace Pellucida::e2e
{
namespace
{
// Started with posix_spawn rather than the framework's ChildProcess, which reports a process
// ended by a signal as exit status 0.
RenderRun runCommand (const juce::StringArray& command)
{
    RenderRun run;
    int pipeEnds[2];

    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
    {
        run.output = "cannot make a pipe for " + command[0];
        return run;
    }

    std::vector<std::string> arguments;
    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    // Standard output and standard error both into the pipe, in the order they are written.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);

    pid_t pid = 0;
    const auto started = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (started != 0)
    {
        ::close (pipeEnds[0]);
        run.output = "cannot start " + command[0];
        return run;
    }

    std::string output;
    char buffer[4096];

    for (;;)
    {
        const auto count = ::read (pipeEnds[0], buffer, sizeof buffer);
        if (count > 0)
            output.append (buffer, (size_t) count);
        else if (count == 0 || errno != EINTR)
            break;
    }

    ::close (pipeEnds[0]);

    int status = 0;
    pid_t waited = -1;
    do
        waited = ::waitpid (pid, &status, 0);
    while (waited < 0 && errno == EINTR);

    run.output = juce::String::fromUTF8 (output.data(), (int) output.size());

    if (waited != pid)
        run.output << "\n(the end of " << command[0] << " was not seen)";
    else if (WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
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
    // env(1) with an empty environment: only the entries given reach the tool.
    juce::StringArray command { "/usr/bin/env", "-i" };
    command.addArray (environment);
    command.add (renderTool().getFullPathName());
    command.addArray (arguments);
    return runCommand (command);
}
} // namespace Pellucida::e2e
