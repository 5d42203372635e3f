#include "tools/editorshot/OutputFile.h"

#include "platform/FileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace EditorShot
{
std::string outputProblem (const std::string& path)
{
    std::string error;
    const auto target = Pellucida::platform::resolveSymbolicLinks (path, error);
    if (target.empty())
        return error;

    struct stat info {};
    if (::stat (target.c_str(), &info) == 0)
    {
        if (! S_ISREG (info.st_mode))
            return target + ": not a regular file (a folder, a device or a socket is never replaced)";
        // A file its owner made read-only is kept, though its folder would let it be replaced:
        // by its mode, also for root (whom the kernel lets write it), and a file this process
        // may not write.
        if ((info.st_mode & S_IWUSR) == 0 || (::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))
            return target + ": read-only; it is not replaced";
        return {};
    }
    if (errno != ENOENT)
        return target + ": " + std::strerror (errno);

    const auto slash = target.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : target.substr (0, slash);
    if (::stat (folder.c_str(), &info) != 0)
        return folder + ": " + std::strerror (errno);
    if (! S_ISDIR (info.st_mode))
        return folder + ": not a folder";
    return {};
}

bool writePng (const juce::Image& image, const std::string& path, std::string& error)
{
    juce::MemoryOutputStream encoded;
    if (! juce::PNGImageFormat().writeImageToStream (image, encoded))
    {
        error = "the picture cannot be encoded as PNG";
        return false;
    }
    return Pellucida::platform::replaceFileContents (path, encoded.getData(), encoded.getDataSize(), error);
}
} // namespace EditorShot
