#pragma once

#include <sys/types.h>

#include <string>

namespace Pellucida::tools
{
/** `given` as the system takes a path from this process: an absolute path as it is, a relative
    one after the working folder ("./" in front dropped). Never normalised as text: a ".." after
    a symbolic link to a folder leads to the parent of the folder the link names, as the kernel
    takes it. Never expanded: "~" is a name like any other here (the shell expands it before the
    tool sees it, where it should). Empty for an empty `given`; `given` as it is when the working
    folder has no path (it was removed). */
std::string pathFromWorkingFolder (const std::string& given);

/** `path` with its folder resolved as the kernel resolves it (every symbolic link, "." and "..")
    and its last name kept as it is (a link there stays a link), slashes at its end dropped: a
    path the framework's file class keeps as it is, naming what `path` names. Empty, with `error`
    saying why (the system's reason), when the folder does not exist or the last name is "." or
    "..". */
std::string withRealFolder (const std::string& path, std::string& error);

/** Whether the two paths name the same file (device and inode), through all their links: never
    for a path that names nothing. */
bool sameFile (const std::string& a, const std::string& b);

/** What `path` is, when it names the file this process's standard output or error goes to (the
    file that holds the tool's report), by any name: "/dev/stdout", "/proc/self/fd/1", a link or
    the file's own path. "its standard output" or "its standard error"; empty for any other. */
std::string reportFileNamed (const std::string& path);
/** What stands in the way of a tool's output replacing the file at `path`, as far as the file
    itself goes (its folder is for the tool to check, after this). */
struct OutputFileCheck
{
    enum class Verdict
    {
        replaceable,    // an existing regular file the tool may replace
        missing,        // nothing there yet
        cannotStat,     // the system cannot tell what is there (`detail` says why)
        linkUnreadable, // a symbolic link on the way cannot be followed (`detail` says why)
        notAFile,       // a folder, a device, a socket, a pipe (`mode` says which)
        holdsTheReport, // the file the tool's report goes to (`detail` names the stream)
        unreachable,    // a link to an open file that has no name (a removed file, a pipe's descriptor)
        readOnly        // its owner made it read-only, or this process may not write it
    };
    Verdict verdict = Verdict::replaceable;
    /** The file the write replaces: `path` with the symbolic links at its end followed as their
        texts say (see platform::resolveSymbolicLinks); empty for cannotStat and linkUnreadable. */
    std::string target;
    /** Whether `target` names the file `path` names (true when nothing is there). */
    bool reachable = true;
    /** The mode of what `path` names, when something does. */
    mode_t mode = 0;
    std::string detail;
};

/** Checks `path` as a tool's output, before any work: what it names is taken through every link
    as the system follows it (a pipe behind /dev/stdout, the file a descriptor's link names). A
    file its owner made read-only is kept by its mode, also for root, whom the kernel lets write
    it. */
OutputFileCheck checkOutputFile (const std::string& path);
} // namespace Pellucida::tools
