#pragma once

#include <chrono>
#include <string>

namespace Pellucida::platform
{
/** An exclusive lock that other processes (and other holders in this process) respect, taken
    on a lock file: the file is created when missing and left in place afterwards (removing it
    would let a process that opened the old one and a process that creates a new one both hold
    "the" lock). The lock goes with this object, or with the process. A lock file that is a
    symbolic link is refused. */
class ExclusiveFileLock
{
public:
    /** Tries for up to `timeout` to take the lock on the file at `path`. */
    ExclusiveFileLock (const std::string& path, std::chrono::milliseconds timeout);
    ~ExclusiveFileLock();

    bool isHeld() const noexcept { return fd >= 0; }

    ExclusiveFileLock (const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator= (const ExclusiveFileLock&) = delete;

private:
    int fd = -1;
};
} // namespace Pellucida::platform
