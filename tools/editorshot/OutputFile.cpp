#include "tools/editorshot/OutputFile.h"

#include "tools/common/ToolPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace EditorShot
{
namespace
{
/** How the picture replaces its file: a short temporary name of its own beside it, whatever the
    length of the file's name. */
Pellucida::platform::ReplaceOptions replaceOptions (Pellucida::platform::TemporaryFileGuard* guard)
{
    Pellucida::platform::ReplaceOptions options;
    options.temporaryPrefix = ".pellucida-editor-shot-";
    options.guard = guard;
    return options;
}
} // namespace

std::string outputProblem (const std::string& path)
{
    // What the path names, through every link as the system follows it (a pipe behind
    // /dev/stdout, the file a descriptor's link names).
    struct stat named {};
    const auto exists = ::stat (path.c_str(), &named) == 0;
    if (! exists && errno != ENOENT)
        return path + ": " + std::strerror (errno);

    std::string error;
    const auto target = Pellucida::platform::resolveSymbolicLinks (path, error);
    if (target.empty())
        return error;

    if (exists)
    {
        // The file a link's text leads to, which the write replaces: the same one, unless the
        // text names no path (a descriptor's link to a pipe or to a removed file).
        struct stat reached {};
        const auto reachable = ::stat (target.c_str(), &reached) == 0 && reached.st_dev == named.st_dev && reached.st_ino == named.st_ino;
        if (! S_ISREG (named.st_mode))
            return (reachable ? target : path) + ": not a regular file (a folder, a device or a socket is never replaced)";
        if (const auto report = Pellucida::tools::reportFileNamed (path); ! report.empty())
            return path + ": the file that holds the tool's report (" + report + " goes there); it is not replaced";
        if (! reachable)
            return path + ": names a file that cannot be replaced by a name (a link to an open file that has none)";
        // A file its owner made read-only is kept, though its folder would let it be replaced:
        // by its mode, also for root (whom the kernel lets write it), and a file this process
        // may not write.
        if ((named.st_mode & S_IWUSR) == 0 || (::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))
            return target + ": read-only; it is not replaced";
    }

    const auto slash = target.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : target.substr (0, slash);
    struct stat info {};
    if (::stat (folder.c_str(), &info) != 0)
        return folder + ": " + std::strerror (errno);
    if (! S_ISDIR (info.st_mode))
        return folder + ": not a folder";
    if (const auto problem = Pellucida::platform::replacementProblem (target, replaceOptions (nullptr)); ! problem.empty())
        return target + " " + problem;
    return {};
}

bool writePng (const juce::Image& image, const std::string& path, std::string& error, Pellucida::platform::TemporaryFileGuard* guard)
{
    juce::MemoryOutputStream encoded;
    if (! juce::PNGImageFormat().writeImageToStream (image, encoded))
    {
        error = "the picture cannot be encoded as PNG";
        return false;
    }
    return Pellucida::platform::replaceFileContents (path, encoded.getData(), encoded.getDataSize(), error, replaceOptions (guard));
}
} // namespace EditorShot
