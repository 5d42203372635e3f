#pragma once

// Runs a built tool as a child process, as a shell would, and reports how it ended: by its own
// exit with a status, or by a signal (a crash, or one the test sent).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace Pellucida::test
{
/** How a tool run ended. */
struct ToolResult
{
    bool exited = false; // by its own exit, not by a signal
    int exitCode = -1;   // when it exited
    int signal = 0;      // the signal that ended it, when it did not exit
    std::string output;  // standard output and standard error together
    long peakMemoryKb = 0; // the most memory the tool held at once (its largest resident set, KiB)

    /** "exit 2" or "signal 15", for failure messages. */
    std::string howItEnded() const
    {
        return exited ? "exit " + std::to_string (exitCode) : "signal " + std::to_string (signal);
    }
};

/** How a tool is started, beyond its command line. */
struct ToolStart
{
    std::vector<std::string> environment; // NAME=VALUE entries that replace or add that variable
    std::string folder;                   // the working folder; empty: this process's
    int standardOutput = -1;              // the descriptor the tool's standard output goes to; -1:
                                          // the pipe this reads, with its standard error
};

/** A tool started as a child process: its standard output and error go into one pipe this reads
    (or its standard output where ToolStart says), its standard input is /dev/null, SIGINT,
    SIGTERM, SIGHUP, SIGQUIT and SIGPIPE are at their default action (a test runner may have
    ignored them) and no signal is blocked. Killed and reaped when this goes away while it still
    runs. */
class ToolProcess
{
public:
    /** Starts `command` (the program's path first) with this process's environment, in which
        each NAME=VALUE of `environment` replaces or adds that variable. */
    explicit ToolProcess (const std::vector<std::string>& command, const std::vector<std::string>& environment = {})
        : ToolProcess (command, ToolStart { environment, {}, -1 })
    {
    }

    /** Starts `command` as `start` says. */
    ToolProcess (const std::vector<std::string>& command, const ToolStart& start)
    {
        const auto& environment = start.environment;
        std::vector<std::string> variables;
        for (char** v = environ; *v != nullptr; ++v)
        {
            const std::string entry (*v);
            bool replaced = false;
            for (const auto& change : environment)
                if (const auto name = change.find ('='); name != std::string::npos)
                    replaced = replaced || entry.compare (0, name + 1, change, 0, name + 1) == 0;
            if (! replaced)
                variables.push_back (entry);
        }
        variables.insert (variables.end(), environment.begin(), environment.end());

        std::vector<char*> argv, envp;
        for (const auto& a : command)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        for (const auto& e : variables)
            envp.push_back (const_cast<char*> (e.c_str()));
        envp.push_back (nullptr);

        int pipe[2];
        if (::pipe2 (pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, start.standardOutput >= 0 ? start.standardOutput : pipe[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, pipe[1], 2);
        if (! start.folder.empty())
            posix_spawn_file_actions_addchdir_np (&actions, start.folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t defaults, none;
        sigemptyset (&defaults);
        sigaddset (&defaults, SIGINT);
        sigaddset (&defaults, SIGTERM);
        sigaddset (&defaults, SIGHUP);
        sigaddset (&defaults, SIGQUIT);
        sigaddset (&defaults, SIGPIPE);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipe[1]);
        output = pipe[0];
    }

    ~ToolProcess()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        }
        if (output >= 0)
            ::close (output);
    }

    ToolProcess (const ToolProcess&) = delete;
    ToolProcess& operator= (const ToolProcess&) = delete;

    bool started() const noexcept { return pid > 0; }

    /** The tool's process ID while it runs (for a test that watches it), else -1. */
    pid_t processId() const noexcept { return pid; }

    /** Sends `signal` to the tool, while it runs. */
    void sendSignal (int signal) const
    {
        if (pid > 0)
            ::kill (pid, signal);
    }

    /** Reads the tool's output until it closes it, then waits for it to end. */
    ToolResult wait()
    {
        ToolResult result;
        if (pid <= 0)
        {
            result.output = "the tool could not be started";
            return result;
        }
        char buffer[4096];
        for (;;)
        {
            const auto n = ::read (output, buffer, sizeof (buffer));
            if (n > 0)
                result.output.append (buffer, static_cast<size_t> (n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        int status = 0;
        struct rusage usage {};
        while (::wait4 (pid, &status, 0, &usage) < 0 && errno == EINTR)
        {
        }
        pid = -1;
        result.peakMemoryKb = usage.ru_maxrss;
        result.exited = WIFEXITED (status);
        result.exitCode = result.exited ? WEXITSTATUS (status) : -1;
        result.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
        return result;
    }

private:
    pid_t pid = -1;
    int output = -1;
};

/** Runs `command` to its end (see ToolProcess). */
inline ToolResult runTool (const std::vector<std::string>& command, const std::vector<std::string>& environment = {})
{
    ToolProcess tool (command, environment);
    return tool.wait();
}

/** Runs `command` to its end as `start` says (see ToolProcess). */
inline ToolResult runTool (const std::vector<std::string>& command, const ToolStart& start)
{
    ToolProcess tool (command, start);
    return tool.wait();
}
} // namespace Pellucida::test
