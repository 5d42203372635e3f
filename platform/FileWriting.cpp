#include "platform/FileWriting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Pellucida::platform
{
bool writeFileCompletely (const std::string& path, const void* data, size_t size)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;

    bool ok = true;
    const auto* bytes = static_cast<const char*> (data);
    size_t written = 0;
    while (ok && written < size)
    {
        const ssize_t result = ::write (fd, bytes + written, size - written);
        if (result > 0)
            written += static_cast<size_t> (result);
        else if (result < 0 && errno == EINTR)
            continue;
        else
            ok = false; // an error, or no progress at all
    }

    if (ok && ::fsync (fd) != 0)
        ok = false;
    if (::close (fd) != 0)
        ok = false;
    return ok;
}
} // namespace Pellucida::platform
