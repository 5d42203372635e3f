#pragma once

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
} // namespace Pellucida::tools
