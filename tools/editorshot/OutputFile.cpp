/*
 * Checks before anything is drawn whether the picture's path can be replaced, and writes the PNG
 * through the platform's replace-through-a-temporary-file routine. outputProblem runs the shared
 * tool checks in order: the path's form, outputObstacle, then checkOutputFile's verdict. After
 * that it looks at the folder of the resolved target and asks replacementProblem with the same
 * options writePng later uses, so the check and the write agree on prefix and attribute handling.
 */
#include "tools/editorshot/OutputFile.h"

#include "tools/common/FileAttributes.h"
#include "tools/common/ToolPaths.h"

#include <sys/stat.h>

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
    // A replaced picture keeps its ACL and extended attributes.
    return Pellucida::tools::keepingFileAttributes (options);
}
} // namespace

std::string outputProblem (const std::string& path)
{
    using Verdict = Pellucida::tools::OutputFileCheck::Verdict;
    if (const auto problem = Pellucida::tools::givenPathProblem (path); ! problem.empty())
        return problem;
    if (const auto obstacle = Pellucida::tools::outputObstacle (path); ! obstacle.empty())
        return path + " " + obstacle;
    const auto check = Pellucida::tools::checkOutputFile (path);
    // target is the path as the check resolved it through links; the folder checks below use it,
    // so a link's target folder is what must exist.
    const auto& target = check.target;
    switch (check.verdict)
    {
        case Verdict::replaceable:
        // Both fall through to the folder checks: a missing file still needs an existing folder to
        // be created in.
        case Verdict::missing:
            break;
        case Verdict::cannotStat: return path + ": " + check.detail;
        case Verdict::linkUnreadable: return check.detail;
        // When the link chain could be followed the message names the file reached, otherwise the
        // path as given.
        case Verdict::notAFile: return (check.reachable ? target : path) + ": not a regular file (a folder, a device or a socket is never replaced)";
        case Verdict::holdsTheReport: return path + ": the file that holds the tool's report (" + check.detail + " goes there); it is not replaced";
        case Verdict::unreachable: return path + ": names a file that cannot be replaced by a name (a link to an open file that has none)";
        case Verdict::readOnly: return target + ": read-only; it is not replaced";
    }

    const auto slash = target.find_last_of ('/');
    // For "shot.png" the folder is ".", for "/shot.png" it is "/", for "out/a/shot.png" it is
    // "out/a".
    const auto folder = slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : target.substr (0, slash);
    struct stat info {};
    // stat follows links, so a folder reached through a link to a folder passes the S_ISDIR test.
    if (::stat (folder.c_str(), &info) != 0)
        return folder + ": " + std::strerror (errno);
    if (! S_ISDIR (info.st_mode))
        return folder + ": not a folder";
    // No guard is passed for this check; only writePng hands one on.
    if (const auto problem = Pellucida::platform::replacementProblem (target, replaceOptions (nullptr)); ! problem.empty())
        return target + " " + problem;
    return {};
}

bool writePng (const juce::Image& image, const std::string& path, std::string& error, Pellucida::platform::TemporaryFileGuard* guard)
{
    juce::MemoryOutputStream encoded;
    // The whole PNG is built in memory first, so an encoding failure returns before the file is
    // touched.
    if (! juce::PNGImageFormat().writeImageToStream (image, encoded))
    {
        error = "the picture cannot be encoded as PNG";
        return false;
    }
    return Pellucida::platform::replaceFileContents (path, encoded.getData(), encoded.getDataSize(), error, replaceOptions (guard));
}
} // namespace EditorShot
