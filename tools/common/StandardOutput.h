#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Pellucida::tools
{
/** For a program's end, once it has printed what it was asked for (its usage, a listing, its
    figures): whether all of it reached the standard output. The buffered rest is written first;
    when that fails, or a write failed before (a full disk, /dev/full, a closed pipe whose
    signal was ignored), `program` and the reason go to the standard error stream and the
    program ends with a non-zero status: a listing that cannot be written is a failure. */
inline bool standardOutputWritten (const char* program)
{
    if (std::fflush (stdout) == 0 && std::ferror (stdout) == 0)
        return true;
    // The failed write's reason: the flush's own, or that of the write that failed before it.
    const int code = errno != 0 ? errno : EIO;
    std::fprintf (stderr, "%s: the standard output cannot be written: %s\n", program, std::strerror (code));
    return false;
}
} // namespace Pellucida::tools
