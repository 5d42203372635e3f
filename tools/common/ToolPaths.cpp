#include "tools/common/ToolPaths.h"

#include "platform/FileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Pellucida::tools
{
std::string pathFromWorkingFolder (const std::string& given)
{
    if (given.empty() || given.front() == '/')
        return given;
    auto relative = given;
    while (relative.size() > 2 && relative.compare (0, 2, "./") == 0)
        relative.erase (0, 2);
    const std::unique_ptr<char, decltype (&std::free)> folder (::getcwd (nullptr, 0), &std::free);
    if (folder == nullptr || folder.get()[0] != '/')
        return given;
    const std::string base (folder.get());
    return (base == "/" ? std::string() : base) + "/" + relative;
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
    if (real == nullptr)
    {
        error = std::strerror (errno);
        return {};
    }
    const std::string base (real.get());
    return (base == "/" ? std::string() : base) + "/" + name;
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
} // namespace Pellucida::tools
