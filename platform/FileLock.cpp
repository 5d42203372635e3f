#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace Pellucida::platform
{
ExclusiveFileLock::ExclusiveFileLock (const std::string& path, std::chrono::milliseconds timeout)
{
    // Read-only: flock needs no more, and a lock file left read-only (by the user, or by a
    // process of another user) must not stop every save.
    const int file = ::open (path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
        return;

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
