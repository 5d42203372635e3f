#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Pellucida::platform
{
ExclusiveFileLock::ExclusiveFileLock (const std::string& path, std::chrono::milliseconds timeout)
{
    // A folder, a pipe, a socket, a device or a symbolic link in the lock file's place is not
    // opened: opening a pipe for reading waits for a writer, opening a device may do something of
    // its own, and a link is never followed (it could name any of these).
    struct stat info {};
    if (::lstat (path.c_str(), &info) == 0 && ! S_ISREG (info.st_mode))
    {
        notAFile = true;
        return;
    }

    // Read-only: flock needs no more, and a lock file left read-only (by the user, or by a
    // process of another user) must not stop every save. The open never waits, should something
    // other than a file have taken the path's place since; the descriptor is checked again.
    const int file = ::open (path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (file < 0)
    {
        // A folder, a socket or a symbolic link that took the path's place.
        notAFile = errno == EISDIR || errno == ENXIO || errno == ELOOP;
        return;
    }
    if (::fstat (file, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        notAFile = true;
        ::close (file);
        return;
    }

    // flock, not fcntl: its lock belongs to this open file, so two holders in one process
    // exclude each other as two processes do.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (::flock (file, LOCK_EX | LOCK_NB) == 0)
        {
            fd = file;
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            break;
        if (std::chrono::steady_clock::now() >= end)
        {
            busy = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ::close (file);
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    if (fd >= 0)
        ::close (fd); // closing the file releases the lock
}
} // namespace Pellucida::platform
