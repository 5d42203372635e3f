#include "tools/common/ToolPaths.h"

#include "platform/FileWriting.h"

#include "tools/common/FileAttributes.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Pellucida::tools
{
namespace
{
/** The working folder the tool started in, opened (O_PATH) on the first call; -1 when it could
    not be. */
int heldWorkingFolder()
{
    static const int folder = ::open (".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder;
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
}

/** Whether this process has the capability `capability` in its effective set. */
bool hasCapability (int capability)
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall (SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}
} // namespace

void holdWorkingFolder()
{
    heldWorkingFolder();
}

void returnToWorkingFolder()
{
    if (const int folder = heldWorkingFolder(); folder >= 0 && ::fchdir (folder) != 0)
    {
        // Left where it is: a relative path then fails to be found, as in a removed folder.
    }
}

bool workingFolderRemoved()
{
    struct stat info {};
    const int folder = heldWorkingFolder();
    if (folder >= 0)
        return ::fstat (folder, &info) == 0 && info.st_nlink == 0;
    return ::stat (".", &info) != 0 || info.st_nlink == 0;
}

std::string givenPathProblem (const std::string& given)
{
    if (given.empty())
        return "an empty path names nothing";
    if (given.front() != '/' && workingFolderRemoved())
        return given + " is relative to the working folder, which has been removed: give its path from /";
    return {};
}

std::string withRealFolder (const std::string& path, std::string& error)
{
    auto trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.find_last_of ('/');
    const auto name = slash == std::string::npos ? trimmed : trimmed.substr (slash + 1);
    const auto folder = slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : trimmed.substr (0, slash);
    if (name.empty() || name == "." || name == "..")
    {
        error = "a path that ends in a folder's own name";
        return {};
    }
    const std::unique_ptr<char, decltype (&std::free)> real (::realpath (folder.c_str(), nullptr), &std::free);
    if (real != nullptr)
    {
        const std::string base (real.get());
        auto resolved = (base == "/" ? std::string() : base) + "/" + name;
        // Room for what the framework and the plug-in add (the library's and the models' paths).
        if (resolved.size() + 256 < PATH_MAX)
            return resolved;
    }
    else if (errno != ENAMETOOLONG)
    {
        error = std::strerror (errno);
        return {};
    }
    // A folder deeper than the longest path the system takes: named through a descriptor.
    const int held = ::open (folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (held < 0)
    {
        error = std::strerror (errno);
        return {};
    }
    return "/proc/self/fd/" + std::to_string (held) + "/" + name;
}

bool sameFile (const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::stat (a.c_str(), &first) == 0 && ::stat (b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

std::string reportFileNamed (const std::string& path)
{
    struct stat named {};
    if (::stat (path.c_str(), &named) != 0)
        return {};
    for (const auto& [fd, what] : { std::pair { STDOUT_FILENO, "its standard output" }, { STDERR_FILENO, "its standard error" } })
    {
        struct stat report {};
        if (::fstat (fd, &report) == 0 && report.st_dev == named.st_dev && report.st_ino == named.st_ino)
            return what;
    }
    return {};
}
OutputFileCheck checkOutputFile (const std::string& path)
{
    OutputFileCheck check;
    struct stat named {};
    const auto exists = ::stat (path.c_str(), &named) == 0;
    if (! exists && errno != ENOENT)
    {
        check.verdict = OutputFileCheck::Verdict::cannotStat;
        check.detail = std::strerror (errno);
        return check;
    }

    // The file the write replaces, by the links' texts: the same file, unless a link's text names
    // no path (a descriptor's link to a pipe or to a removed file).
    check.target = platform::resolveSymbolicLinks (path, check.detail);
    if (check.target.empty())
    {
        check.verdict = OutputFileCheck::Verdict::linkUnreadable;
        return check;
    }
    if (! exists)
    {
        check.verdict = OutputFileCheck::Verdict::missing;
        return check;
    }

    struct stat reached {};
    check.reachable = ::stat (check.target.c_str(), &reached) == 0 && reached.st_dev == named.st_dev && reached.st_ino == named.st_ino;
    check.mode = named.st_mode;
    if (! S_ISREG (named.st_mode))
        check.verdict = OutputFileCheck::Verdict::notAFile;
    else if (check.detail = reportFileNamed (path); ! check.detail.empty())
        check.verdict = OutputFileCheck::Verdict::holdsTheReport;
    else if (! check.reachable)
        check.verdict = OutputFileCheck::Verdict::unreachable;
    else if ((named.st_mode & S_IWUSR) == 0 || (::faccessat (AT_FDCWD, check.target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))
        check.verdict = OutputFileCheck::Verdict::readOnly;
    return check;
}

std::string outputObstacle (const std::string& path)
{
    // What names a folder never names a file: "out.wav/", "x/.", "x/..".
    const auto last = path.substr (path.find_last_of ('/') + 1);
    if (! path.empty() && (path.back() == '/' || last == "." || last == ".."))
        return "ends in \"" + (last.empty() ? std::string ("/") : last.size() < path.size() ? "/" + last : last)
             + "\", which names a folder: give a file's name";

    std::string ignored;
    const auto target = platform::resolveSymbolicLinks (path, ignored);
    if (target.empty())
        return {}; // checkOutputFile says why
    struct stat info {};
    if (::stat (target.c_str(), &info) != 0)
    {
        // A missing folder on the way that is a link to nothing: no write can make it.
        for (auto folder = folderOf (target); folder != "." && folder != "/"; folder = folderOf (folder))
        {
            struct stat at {};
            if (::stat (folder.c_str(), &at) == 0)
                break;
            if (errno != ENOENT || ::lstat (folder.c_str(), &at) != 0 || ! S_ISLNK (at.st_mode))
                continue;
            std::string text (PATH_MAX, '\0');
            const auto length = ::readlink (folder.c_str(), text.data(), text.size());
            text.resize (length > 0 ? static_cast<size_t> (length) : 0);
            return "lies in " + folder + ", a symbolic link to " + text + ", which does not exist";
        }
        return {};
    }
    if (! S_ISREG (info.st_mode))
        return {};

    // In a sticky folder only the file's owner and the folder's may rename over the file.
    const auto folder = folderOf (target);
    struct stat holder {};
    const auto user = ::geteuid();
    if (::stat (folder.c_str(), &holder) == 0 && (holder.st_mode & S_ISVTX) != 0 && info.st_uid != user
        && holder.st_uid != user && ! hasCapability (CAP_FOWNER))
        return "is another user's file in " + folder
             + ", a sticky folder (as /tmp), where only its owner or the folder's may replace it";

    if (const auto problem = fileAttributesProblem (target); ! problem.empty())
        return problem;
    return {};
}
} // namespace Pellucida::tools
