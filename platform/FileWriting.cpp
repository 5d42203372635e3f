#include "platform/FileWriting.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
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

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** Whether `name` is `prefix` followed by "<digits>-<digits>.tmp". */
bool isTemporaryName (const std::string& name, const std::string& prefix)
{
    const std::string ending = ".tmp";
    if (prefix.empty() || name.size() <= prefix.size() + ending.size() || name.compare (0, prefix.size(), prefix) != 0
        || name.compare (name.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    const auto middle = name.substr (prefix.size(), name.size() - prefix.size() - ending.size());
    const auto dash = middle.find ('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == middle.size())
        return false;
    for (size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9'))
            return false;
    return true;
}

/** The most a temporary file's name adds to its stem: "<process id>-<counter>.tmp". */
constexpr size_t temporaryNameEnd = 7 + 1 + 10 + 4;

/** The file attribute flags (immutable, append-only...) of the file or folder at `path`; none
    when they cannot be read (no such file, no permission to open it, a file system without). */
int attributeFlags (const std::string& path, bool folder)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return 0;
    int flags = 0;
    if (::ioctl (fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = 0;
    ::close (fd);
    return flags;
}

/** Gives the new file `fd` the owner and group of the file it replaces, where the process may. */
void keepOwner (int fd, const struct stat& replaced)
{
    struct stat made {};
    if (::fstat (fd, &made) != 0 || (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid))
        return;
    if (::fchown (fd, replaced.st_uid, replaced.st_gid) == 0 || made.st_uid != replaced.st_uid)
        return; // kept, or a file of another user's, which the caller may not give away
    // A file of the caller's own: its group, where the caller belongs to it.
    if (::fchown (fd, static_cast<uid_t> (-1), replaced.st_gid) != 0)
    {
        // The new file keeps the group it was made with.
    }
}

/** A lock that file systems without locking refuse with one of these. */
bool locksUnsupported (int code)
{
    return code == ENOLCK || code == EOPNOTSUPP || code == ENOTSUP || code == EINVAL || code == ENOSYS;
}

/** Creates and locks a new temporary file in `folder`: the descriptor, or -1 with errno set.
    A cleaner may take a new file's lock in the moment between its creation and its locking
    (and then removes it): the name is checked to still lead to the locked file, else another
    name is tried. */
int createLockedTemporary (const std::string& folder, const std::string& stem, std::string& temporary)
{
    // A name no other writer of this process or another uses at the same time.
    static std::atomic<unsigned> counter { 0 };
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        temporary = folder + "/" + stem + std::to_string (::getpid()) + "-" + std::to_string (counter++) + ".tmp";
        const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (::flock (fd, LOCK_EX | LOCK_NB) != 0 && ! locksUnsupported (errno))
        {
            // A cleaner holds it and is about to remove it.
            ::close (fd);
            continue;
        }
        struct stat opened {}, named {};
        if (::fstat (fd, &opened) == 0 && ::lstat (temporary.c_str(), &named) == 0 && sameFile (opened, named))
            return fd;
        ::close (fd);
    }
    errno = EEXIST;
    return -1;
}
} // namespace

int removeAbandonedTemporaryFiles (const std::string& folder, const std::string& prefix)
{
    if (prefix.empty())
        return 0;
    DIR* dir = ::opendir (folder.c_str());
    if (dir == nullptr)
        return 0;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir (dir))
        if (isTemporaryName (entry->d_name, prefix))
            names.emplace_back (entry->d_name);
    ::closedir (dir);

    int removed = 0;
    for (const auto& name : names)
    {
        const auto path = folder + "/" + name;
        struct stat named {};
        if (::lstat (path.c_str(), &named) != 0 || ! S_ISREG (named.st_mode))
            continue;
        const int fd = ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        bool remove = false;
        if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && sameFile (opened, named))
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                remove = true; // no writer holds it: the one that made it is gone
            else if (locksUnsupported (errno))
                remove = std::time (nullptr) - opened.st_mtime > 600;
            // Still the same file under that name (a writer may have renamed it into place).
            struct stat again {};
            remove = remove && ::lstat (path.c_str(), &again) == 0 && sameFile (again, opened);
        }
        if (remove && ::unlink (path.c_str()) == 0)
            ++removed;
        ::close (fd);
    }
    return removed;
}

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

std::string replacementProblem (const std::string& target, const ReplaceOptions& options)
{
    struct stat info {};
    if (::stat (target.c_str(), &info) == 0 && S_ISREG (info.st_mode))
    {
        const auto flags = attributeFlags (target, false);
        if ((flags & FS_IMMUTABLE_FL) != 0)
            return "is immutable (chattr +i): the system lets nobody replace it";
        if ((flags & FS_APPEND_FL) != 0)
            return "is append-only (chattr +a): the system lets nobody replace it";
    }

    const auto folder = folderOf (target);
    if (::stat (folder.c_str(), &info) != 0)
    {
        const auto code = errno;
        return "lies in " + folder + ", which " + (code == ENOENT ? std::string ("does not exist") : "cannot be reached: " + systemReason (code));
    }
    if (! S_ISDIR (info.st_mode))
        return "lies in " + folder + ", which is not a folder";
    const auto flags = attributeFlags (folder, true);
    if ((flags & FS_IMMUTABLE_FL) != 0)
        return "lies in " + folder + ", which is immutable (chattr +i): nothing in it can be written";
    if ((flags & FS_APPEND_FL) != 0)
        return "lies in " + folder + ", which is append-only (chattr +a): nothing in it can be renamed";
    if (::access (folder.c_str(), W_OK | X_OK) != 0)
        return "lies in " + folder + ", which cannot be written: " + systemReason (errno);

    const auto name = target.substr (target.find_last_of ('/') + 1);
    const auto stem = options.temporaryPrefix.empty() ? name.size() + 1 : options.temporaryPrefix.size();
    if (folder.size() + 1 + stem + temporaryNameEnd >= PATH_MAX)
        return "lies in " + folder + ", whose path leaves no room for the temporary file the write makes beside it";
    const auto longestName = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    if (longestName > 0 && stem + temporaryNameEnd > static_cast<size_t> (longestName))
        return "has a name too long for the temporary file the write makes beside it (" + name + ".<number>.tmp)";
    return {};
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

        // A link's size is its text's length, but not for every file system's links (the
        // descriptors' links of /proc say 64): room for the longest path in any case.
        std::vector<char> target (static_cast<size_t> (info.st_size > PATH_MAX ? info.st_size : PATH_MAX) + 1);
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

bool replaceFileContents (const std::string& path, const void* data, size_t size, std::string& error,
                          const ReplaceOptions& options)
{
    return replaceFileContents (
        path, [&] (const ContentsSink& write) { return write (data, size); }, error, options);
}

bool replaceFileContents (const std::string& path, const std::function<bool (const ContentsSink&)>& writeContents,
                          std::string& error, const ReplaceOptions& options)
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

    const auto folder = folderOf (target);
    std::string stem = options.temporaryPrefix;
    if (stem.empty())
        stem = target.substr (target.find_last_of ('/') + 1) + ".";
    else
        removeAbandonedTemporaryFiles (folder, stem);

    // Each step that makes a temporary file exist or go is one of the guard's: it knows at all
    // times which one to remove.
    const auto beginStep = [&] {
        if (options.guard != nullptr)
            options.guard->beginStep();
    };
    const auto endStep = [&] (const std::string& temporaryNow) {
        if (options.guard != nullptr)
            options.guard->endStep (temporaryNow);
    };

    std::string temporary;
    beginStep();
    const int fd = createLockedTemporary (folder, stem, temporary);
    const int creation = errno;
    endStep (fd >= 0 ? temporary : std::string());
    if (fd < 0)
    {
        error = "cannot write beside " + target + ": " + systemReason (creation);
        return false;
    }

    bool ok = true;
    int failure = 0;
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    if (exists)
        keepOwner (fd, existing);
    // What more of the old file the caller keeps (its ACL: the permission bits then set its mask).
    std::string kept;
    if (exists && options.keepAttributes && ! options.keepAttributes (fd, target, kept))
        ok = false;
    if (exists && ::fchmod (fd, existing.st_mode & 07777) != 0)
        ok = false, failure = errno;
    if (ok)
    {
        int writeFailure = ECANCELED; // given up for a reason of the writer's own, unless a write failed
        const ContentsSink sink = [&] (const void* data, size_t size) {
            if (writeAll (fd, data, size))
                return true;
            writeFailure = errno;
            return false;
        };
        if (! writeContents (sink))
            ok = false, failure = writeFailure;
    }
    if (ok && ::fsync (fd) != 0)
        ok = false, failure = errno;
    // The lock stays held through a second descriptor until the file has its new name: closing
    // the first reports a failed write, and a cleaner never sees the file unlocked meanwhile.
    const int held = ::dup (fd);
    if (::close (fd) != 0 && ok)
        ok = false, failure = errno;
    beginStep();
    if (ok && ::rename (temporary.c_str(), target.c_str()) != 0)
        ok = false, failure = errno;
    if (! ok)
        ::unlink (temporary.c_str());
    endStep ({});
    if (held >= 0)
        ::close (held);
    if (! ok)
    {
        error = target + ": " + (kept.empty() ? systemReason (failure) : kept);
        return false;
    }

    // The rename is in the folder: push it to the disk too. Some file systems refuse to sync a
    // folder; the file itself is complete and in place by now, so that is not a failure.
    const int folderFd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        ::fsync (folderFd);
        ::close (folderFd);
    }
    return true;
}
} // namespace Pellucida::platform
