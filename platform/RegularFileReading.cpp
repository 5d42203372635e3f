#include "platform/RegularFileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Pellucida::platform
{
namespace
{
FileReadStatus fail (FileReadStatus status, std::string reason, std::string& contents, std::string& out)
{
    contents.clear();
    out = std::move (reason);
    return status;
}

} // namespace

std::string describeFileKind (mode_t mode)
{
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISFIFO (mode))
        return "a pipe";
    if (S_ISSOCK (mode))
        return "a socket";
    return "a device";
}

std::string describeByteCount (size_t bytes)
{
    constexpr size_t kb = 1024, mb = 1024 * 1024;
    if (bytes >= mb && bytes % mb == 0)
        return std::to_string (bytes / mb) + " MB";
    if (bytes >= kb && bytes % kb == 0)
        return std::to_string (bytes / kb) + " KB";
    return std::to_string (bytes) + (bytes == 1 ? " byte" : " bytes");
}

FileReadStatus readRegularFile (const std::string& path, size_t maxBytes, std::string& contents, std::string& reason)
{
    contents.clear();
    reason.clear();
    if (path.empty())
        return fail (FileReadStatus::missing, "no file name", contents, reason);

    // The kind first: a pipe or a device is not even opened (opening some devices does
    // something of its own, and opening a pipe waits for a writer).
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
    {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return fail (FileReadStatus::missing, "it does not exist", contents, reason);
        return fail (FileReadStatus::failed, std::strerror (code), contents, reason);
    }
    if (! S_ISREG (info.st_mode))
        return fail (FileReadStatus::notRegular, "it is " + describeFileKind (info.st_mode) + ", not a file", contents, reason);
    const auto tooLarge = "it is larger than " + describeByteCount (maxBytes);
    if (static_cast<unsigned long long> (info.st_size) > maxBytes)
        return fail (FileReadStatus::tooLarge, tooLarge, contents, reason);

    // Something else may have taken the path's place since: the open never waits (O_NONBLOCK),
    // and the descriptor is checked again.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR)
            return fail (FileReadStatus::missing, "it does not exist", contents, reason);
        return fail (FileReadStatus::failed, std::strerror (code), contents, reason);
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    if (::fstat (fd, &info) != 0)
        return fail (FileReadStatus::failed, std::strerror (errno), contents, reason);
    if (! S_ISREG (info.st_mode))
        return fail (FileReadStatus::notRegular, "it is " + describeFileKind (info.st_mode) + ", not a file", contents, reason);
    if (static_cast<unsigned long long> (info.st_size) > maxBytes)
        return fail (FileReadStatus::tooLarge, tooLarge, contents, reason);

    // To the end, whatever the size said: the file may grow or shrink while it is read. One byte
    // more than the limit is asked for, to tell a file of exactly the limit from a longer one.
    contents.reserve (static_cast<size_t> (info.st_size));
    char buffer[16384];
    for (;;)
    {
        const size_t room = maxBytes + 1 - contents.size();
        const ssize_t got = ::read (fd, buffer, room < sizeof (buffer) ? room : sizeof (buffer));
        if (got > 0)
        {
            contents.append (buffer, static_cast<size_t> (got));
            if (contents.size() > maxBytes)
                return fail (FileReadStatus::tooLarge, tooLarge, contents, reason);
        }
        else if (got == 0)
        {
            return FileReadStatus::read;
        }
        else if (errno != EINTR)
        {
            return fail (FileReadStatus::failed, std::strerror (errno), contents, reason);
        }
    }
}
} // namespace Pellucida::platform
