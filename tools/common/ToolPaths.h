#pragma once

#include <sys/types.h>

#include <string>

namespace Pellucida::tools
{
/** Holds the working folder the tool started in (opened, not named), from the first call of
    this or the functions below on: call it first in main, before anything may change the working
    folder. The framework changes into a bundle's folder while it loads a plug-in, and cannot
    change back when the folder it came from was removed. */
void holdWorkingFolder();

/** Back into the working folder held (see holdWorkingFolder), after something that may have
    changed it (the framework's loading of a bundle): relative paths then lead where they led when
    the tool started, also when that folder has been moved since. Into a removed one too, where
    nothing can be made. */
void returnToWorkingFolder();

/** Whether the working folder the tool started in has been removed: a relative path then leads
    nowhere. */
bool workingFolderRemoved();

/** Why a path `given` on the command line cannot be used: an empty one, or a relative one when
    the working folder has been removed. Empty when it can. A path is used as given, never
    normalised or expanded as text: a relative one relative to the working folder the tool
    started in (however long that folder's path), a ".." after a symbolic link to a folder leads
    to the parent of the folder the link names, "~" is a name like any other (the shell expands
    it before the tool sees it, where it should). */
std::string givenPathProblem (const std::string& given);

/** `path` with its folder resolved as the kernel resolves it (every symbolic link, "." and "..")
    and its last name kept as it is (a link there stays a link), slashes at its end dropped: a
    path from the root that the framework's file class keeps as it is, naming what `path` names.
    Where that path would be too long for the system (a folder deeper than the longest path it
    takes), the folder is held open for the rest of the process and named through it
    (/proc/self/fd/N/name). Empty, with `error` saying why (the system's reason), when the folder
    does not exist or the last name is "." or "..". */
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

/** What else stands in the way of a tool's output at `path`, found before any work, said as the
    end of a sentence about the path ("ends in /: ..."); empty when nothing does. Beyond
    checkOutputFile and the folder checks of platform::replacementProblem:
    - a path that ends in "/" (or in "." or ".."): the name of a folder, never of a file;
    - a missing folder on the way that is a symbolic link to nothing (no write can make it);
    - an existing file that this process may not rename over: one in a sticky folder (as /tmp)
      that belongs neither to this user nor to the folder's owner;
    - an existing file whose ACL or extended attributes the new file could not be given (see
      fileAttributesProblem): a replacement keeps them, or does not happen. */
std::string outputObstacle (const std::string& path);
} // namespace Pellucida::tools
