#pragma once

#include <cstddef>
#include <string>

namespace Pellucida::platform
{
/** Writes `size` bytes to the file at `path` (created, or emptied first) and pushes them to the
    disk before it returns. True only when every byte was written, the operating system's file
    buffers were flushed and the file was closed without error: a short write (disk full, file
    size limit) is a failure, never a success with a shorter file. */
bool writeFileCompletely (const std::string& path, const void* data, size_t size);
} // namespace Pellucida::platform
