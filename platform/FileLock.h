#pragma once

#include <chrono>
#include <string>

namespace Pellucida::platform
{
/** An exclusive lock that other processes (and other holders in this process) respect, taken
    on a lock file: the file is created (0600) when missing and left in place afterwards
    (removing it would let a process that opened the old one and a process that creates a new
    one both hold "the" lock). The file is only ever opened for reading, which is all the lock
    needs, so a lock file the user may read but not write still serves. The lock goes with this
    object, or with the process. A folder, a pipe, a socket, a device or a symbolic link in the
    lock file's place is never opened (nor followed), and is no lock. */
class ExclusiveFileLock
{
public:
    /** Tries for up to `timeout` to take the lock on the file at `path` (0: one try). */
    ExclusiveFileLock (const std::string& path, std::chrono::milliseconds timeout);
    ~ExclusiveFileLock();

    bool isHeld() const noexcept { return fd >= 0; }

    /** Not held because another holder had the lock for the whole time (rather than because the
        lock file could not be opened). */
    bool wasBusy() const noexcept { return busy; }

    /** Not held because the path is a folder, a pipe, a socket, a device or a symbolic link, not
        a file (something a holder may wait for to be a file again). */
    bool wasNotAFile() const noexcept { return notAFile; }

    ExclusiveFileLock (const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator= (const ExclusiveFileLock&) = delete;

private:
    int fd = -1;
    bool busy = false;
    bool notAFile = false;
};
} // namespace Pellucida::platform
