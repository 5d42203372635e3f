// Linked into every test executable (as an object library, so that it is always part of the
// program): sets up the process's own test home before anything else runs. See TestHome.h.
#include "tests/support/TestHome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace Pellucida::test
{
namespace
{
// Plain storage: filled before any constructor of the program runs and read until after the
// last destructor.
char rootFolder[PATH_MAX] {};
pid_t owner = 0;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "test home: %s: %s\n", what, std::strerror (errno));
    std::fflush (stderr);
    _exit (70); // never run tests against the real home
}

std::string below (const char* relative)
{
    return std::string (rootFolder) + "/" + relative;
}

void makeFolder (const std::string& path)
{
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        fail (path.c_str());
}

/** Whether `path` is an absolute path to a folder. */
bool isFolder (const char* path)
{
    struct stat status {};
    return path != nullptr && path[0] == '/' && ::stat (path, &status) == 0 && S_ISDIR (status.st_mode);
}

/** Writes the process's command line into the home's "command" file, so that a home its process
    could not remove (it crashed or was killed) says which test it belonged to. Best effort. */
void recordCommand()
{
    char line[4096];
    ssize_t length = 0;
    const int in = ::open ("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (in >= 0)
    {
        for (ssize_t n; length < (ssize_t) sizeof (line) && (n = ::read (in, line + length, sizeof (line) - (size_t) length)) > 0;)
            length += n;
        ::close (in);
    }
    for (ssize_t i = 0; i < length; ++i)
        if (line[i] == 0)
            line[i] = i + 1 < length ? ' ' : '\n';
    const int out = ::open (below ("command").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return;
    [[maybe_unused]] const auto written = ::write (out, line, (size_t) length);
    ::close (out);
}

void removeTestHome()
{
    if (getpid() != owner || rootFolder[0] == 0)
        return;
    std::error_code error;
    std::filesystem::remove_all (rootFolder, error);
}

// Priority 101: before the default-priority static initialisers of the program (the plug-in's
// statics read the home folder while they are built).
__attribute__ ((constructor (101))) void makeTestHome()
{
    // TMPDIR when it names a folder, else /tmp: a TMPDIR that does not exist (a per-user folder
    // under /tmp, started with a private /tmp) is not a reason to stop.
    const char* systemTemporary = std::getenv ("TMPDIR");
    const std::string base = isFolder (systemTemporary) ? systemTemporary : "/tmp";
    const std::string pattern = base + "/pellucida-test-home-XXXXXX";
    if (pattern.size() >= sizeof (rootFolder))
        fail ("temporary folder path too long");
    std::memcpy (rootFolder, pattern.c_str(), pattern.size() + 1);
    if (::mkdtemp (rootFolder) == nullptr)
    {
        rootFolder[0] = 0;
        fail ("cannot create a test home");
    }
    owner = getpid();
    std::atexit (removeTestHome);
    recordCommand();

    for (const char* folder : { "home", "home/.config", "home/.cache", "home/.local", "home/.local/share",
                                "home/.local/state", "machine-config", "tmp" })
        makeFolder (below (folder));

    const struct
    {
        const char* name;
        const char* relative;
    } variables[] = { { "HOME", "home" },
                      { "USERPROFILE", "home" },
                      { "XDG_CONFIG_HOME", "home/.config" },
                      { "XDG_CACHE_HOME", "home/.cache" },
                      { "XDG_DATA_HOME", "home/.local/share" },
                      { "XDG_STATE_HOME", "home/.local/state" },
                      { "XDG_CONFIG_DIRS", "machine-config" },
                      { "TMPDIR", "tmp" } };
    for (const auto& v : variables)
        if (::setenv (v.name, below (v.relative).c_str(), 1) != 0)
            fail (v.name);
    // Mesa's CPU Vulkan device keeps a shader cache under XDG_CACHE_HOME, written by a thread of
    // its own that may still write while the process ends, after the test home is gone, and so
    // make the home again. The tests need no such cache.
    if (::setenv ("MESA_SHADER_CACHE_DISABLE", "true", 1) != 0)
        fail ("MESA_SHADER_CACHE_DISABLE");
    // A window on a display asks gsettings for the desktop's scale and theme, and gives up on it
    // after 200 ms without ending it: on a busy machine it runs on after the process, and its
    // settings store then makes XDG_CACHE_HOME again. Its in-memory store writes nothing and
    // reads the same defaults an empty home gives.
    if (::setenv ("GSETTINGS_BACKEND", "memory", 1) != 0)
        fail ("GSETTINGS_BACKEND");
    // The tests decide for themselves whether the GPU engine is switched off.
    ::unsetenv ("VELMORA_GPU_DISABLE");
}
} // namespace

std::string TestHome::root()
{
    return rootFolder;
}

std::string TestHome::home()
{
    return below ("home");
}

std::string TestHome::userConfig()
{
    return below ("home/.config");
}

std::string TestHome::machineConfig()
{
    return below ("machine-config");
}

std::string TestHome::temporary()
{
    return below ("tmp");
}
} // namespace Pellucida::test
