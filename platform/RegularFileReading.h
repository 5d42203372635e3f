#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Pellucida::platform
{
/** What became of reading a file with readRegularFile. */
enum class FileReadStatus
{
    read,        // the whole file is in `contents`
    missing,     // nothing at the path (or a folder on the way is missing)
    notRegular,  // a folder, a pipe, a socket or a device: never opened in a way that can wait
    tooLarge,    // longer than the limit
    failed,      // it could not be opened or read (permissions, an input/output error)
};

/** Reads the regular file at `path` (symbolic links followed) whole into `contents`, when it is
    at most `maxBytes` long. The path is checked before it is opened and the descriptor after, so
    a pipe, a socket or a device is never read and never blocks the caller, even when one takes
    the file's place in between; a file that grows past the limit while it is read counts as too
    large. Anything but `read` leaves `contents` empty and says why in `reason`, in words fit for
    a message to the user (without the path). */
FileReadStatus readRegularFile (const std::string& path, size_t maxBytes, std::string& contents, std::string& reason);

/** What a file that is not a regular one is, in words for a message: "a folder", "a pipe",
    "a socket", else "a device" (st_mode as stat gives it). */
std::string describeFileKind (mode_t mode);

/** The words for a size limit in a message: "1 MB", "64 KB", "100 bytes". */
std::string describeByteCount (size_t bytes);
} // namespace Pellucida::platform
