#include "platform/FileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace Pellucida::platform
{
namespace
{
bool writeAll (int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    while (written < size)
    {
        const ssize_t result = ::write (fd, bytes + written, size - written);
        if (result > 0)
            written += static_cast<size_t> (result);
        else if (result < 0 && errno == EINTR)
            continue;
        else
        {
            if (result == 0)
                errno = ENOSPC; // no progress at all
            return false;
        }
    }
    return true;
}

std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string systemReason (int code)
{
    return std::strerror (code);
}
} // namespace

bool writeFileCompletely (const std::string& path, const void* data, size_t size)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    bool ok = writeAll (fd, data, size);
    if (ok && ::fsync (fd) != 0)
        ok = false;
    if (::close (fd) != 0)
        ok = false;
    return ok;
}

std::string resolveSymbolicLinks (const std::string& path, std::string& error)
{
    std::string current = path;
    for (int hops = 0; hops <= 40; ++hops)
    {
        struct stat info {};
        if (::lstat (current.c_str(), &info) != 0)
        {
            if (errno == ENOENT)
                return current; // a new file (or a dangling link's target)
            error = current + ": " + systemReason (errno);
            return {};
        }
        if (! S_ISLNK (info.st_mode))
            return current;

        std::vector<char> target (static_cast<size_t> (info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink (current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t> (length) >= target.size())
        {
            error = current + ": the link cannot be read";
            return {};
        }
        std::string next (target.data(), static_cast<size_t> (length));
        current = (! next.empty() && next.front() == '/') ? next : folderOf (current) + "/" + next;
    }
    error = path + ": " + systemReason (ELOOP);
    return {};
}

bool replaceFileContents (const std::string& path, const void* data, size_t size, std::string& error)
{
    if (path.empty())
    {
        error = "no file name given";
        return false;
    }
    const std::string target = resolveSymbolicLinks (path, error);
    if (target.empty())
        return false;

    struct stat existing {};
    const bool exists = ::stat (target.c_str(), &existing) == 0;
    if (! exists && errno != ENOENT)
    {
        error = target + ": " + systemReason (errno);
        return false;
    }
    if (exists && ! S_ISREG (existing.st_mode))
    {
        error = target + ": not a regular file (a folder, a device or a socket is never replaced)";
        return false;
    }

    // A name no other writer of this process or another uses at the same time.
    static std::atomic<unsigned> counter { 0 };
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = target + "." + std::to_string (::getpid()) + "-" + std::to_string (counter++) + ".tmp";
        fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        error = "cannot write beside " + target + ": " + systemReason (errno);
        return false;
    }

    bool ok = true;
    int failure = 0;
    if (exists && ::fchmod (fd, existing.st_mode & 07777) != 0)
        ok = false, failure = errno;
    if (ok && ! writeAll (fd, data, size))
        ok = false, failure = errno;
    if (ok && ::fsync (fd) != 0)
        ok = false, failure = errno;
    if (::close (fd) != 0 && ok)
        ok = false, failure = errno;
    if (ok && ::rename (temporary.c_str(), target.c_str()) != 0)
        ok = false, failure = errno;
    if (! ok)
    {
        ::unlink (temporary.c_str());
        error = target + ": " + systemReason (failure);
        return false;
    }

    // The rename is in the folder: push it to the disk too. Some file systems refuse to sync a
    // folder; the file itself is complete and in place by now, so that is not a failure.
    const int folder = ::open (folderOf (target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
    return true;
}
} // namespace Pellucida::platform
