#pragma once

// A file made immutable (chattr +i) for a test, and made ordinary again when the test ends, so
// that its folder can be removed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace Pellucida::test
{
class ImmutableFile
{
public:
    /** Makes the existing file `pathIn` immutable, where the process may (root, on a file system
        that has the attribute): see isImmutable. */
    explicit ImmutableFile (std::string pathIn) : path (std::move (pathIn)) { made = change (true); }

    ~ImmutableFile()
    {
        if (made)
            change (false);
    }

    ImmutableFile (const ImmutableFile&) = delete;
    ImmutableFile& operator= (const ImmutableFile&) = delete;

    bool isImmutable() const noexcept { return made; }

private:
    bool change (bool immutable) const
    {
        const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        auto done = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close (fd);
        return done;
    }

    const std::string path;
    bool made = false;
};
} // namespace Pellucida::test
