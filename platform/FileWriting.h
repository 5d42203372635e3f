#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace Pellucida::platform
{
/** Writes `size` bytes to the file at `path` (created, or emptied first) and pushes them to the
    disk before it returns. True only when every byte was written, the operating system's file
    buffers were flushed and the file was closed without error: a short write (disk full, file
    size limit) is a failure, never a success with a shorter file. */
bool writeFileCompletely (const std::string& path, const void* data, size_t size);

/** The file that `path` finally names once its symbolic links are followed: `path` itself when it
    is not a link; the target of a dangling link too (the file that writing through it creates).
    Empty, with `error` saying why, when a link cannot be read or there are more than 40 of them. */
std::string resolveSymbolicLinks (const std::string& path, std::string& error);

/** One that removes a temporary file of replaceFileContents should the process end before the
    file is in its place (a tool that ends on a signal). replaceFileContents creates the file,
    renames it and removes it each between beginStep and endStep, and says at each endStep which
    temporary file exists from then on; in between (while the bytes are written) the guard may
    remove the file whenever it likes. */
class TemporaryFileGuard
{
public:
    virtual ~TemporaryFileGuard() = default;

    /** A step on the temporary file begins: nothing is removed until endStep. */
    virtual void beginStep() = 0;

    /** The step is done; `temporary` is the temporary file that exists now (empty: none). */
    virtual void endStep (const std::string& temporary) = 0;
};

/** How replaceFileContents names its temporary file, and who is told of it. */
struct ReplaceOptions
{
    /** Empty: the temporary file is named after the target followed by ".<process id>-<n>.tmp".
        Otherwise it is named this prefix followed by "<process id>-<n>.tmp", whatever the
        target's name (a short, fixed name: a prefix with a leading dot keeps it out of listings
        of the folder, and the name stays short however long the target's is); and before the
        write, the temporary files of this prefix in the target's folder that were left by a
        writer that died are removed (see removeAbandonedTemporaryFiles). */
    std::string temporaryPrefix;

    /** When given, told of the temporary file (see TemporaryFileGuard). */
    TemporaryFileGuard* guard = nullptr;

    /** When given, called when an existing file is replaced, with the new file (open for
        writing, with the old one's owner where the process may give it, no byte written yet; the
        old one's permission bits follow, and set the mask of an ACL given it) and the path of the
        file it replaces: to give the new file more of the old one (its ACL and extended
        attributes). False, with `error` saying why, ends the replacement: nothing changes. */
    std::function<bool (int fd, const std::string& replaced, std::string& error)> keepAttributes;
};

/** Replaces the contents of the file that `path` names with `size` bytes, so that a reader sees
    the old contents or the new ones whole, never a part:
    - a symbolic link (or a chain of them) is followed: the file it names is replaced and the link
      stays as it is;
    - an existing path that is not a regular file (a folder, a device, a socket, a pipe) is
      refused and left alone;
    - the bytes go to a temporary file beside the target (named as `options` says), are pushed
      to the disk, and the temporary file is renamed over the target; then the folder is synced,
      so the new name survives a crash. The writer holds an exclusive lock (flock) on the
      temporary file from its creation until it is renamed or removed, which tells it from one
      that a writer left behind when it died;
    - an existing file keeps its permission bits, and its owner and group where the process may
      give them (root may; a user may keep the group of a file of their own when they belong to
      it): a file of another user that a user replaces becomes theirs; a new one gets 0666 less
      the umask. What more it keeps is for ReplaceOptions::keepAttributes to give it.
    On failure nothing is changed (the temporary file is removed) and `error` says why, in words
    fit for a message to the user (the path and the system's reason). */
bool replaceFileContents (const std::string& path, const void* data, size_t size, std::string& error,
                          const ReplaceOptions& options = {});

/** Writes bytes to the file being made: false when they could not all be written (errno says why). */
using ContentsSink = std::function<bool (const void* data, size_t size)>;

/** The same, with the new contents made as they are written, in pieces given to the sink, by
    `writeContents`, which returns false to give up (after a failed write, or for a reason of its
    own: then `error` says "Operation canceled" and the caller has its own reason). Memory need not
    hold the whole file. */
bool replaceFileContents (const std::string& path, const std::function<bool (const ContentsSink&)>& writeContents,
                          std::string& error, const ReplaceOptions& options = {});

/** Why replaceFileContents could not replace `target`, known before the bytes are made: `target`
    is a path whose symbolic links at its end are followed already (see resolveSymbolicLinks),
    and its folder exists. Said as the end of a sentence about the file ("is immutable ...",
    "lies in F, which cannot be written: ..."), empty when nothing stands in the way: the file is
    immutable or append-only (the system lets nobody replace it, root neither); its folder is no
    folder, cannot be written (its permissions, a read-only file system, immutable), is
    append-only (nothing in it can be renamed), or its path leaves no room for the temporary
    file's name. The write decides in the end. */
std::string replacementProblem (const std::string& target, const ReplaceOptions& options = {});

/** Removes from `folder` the temporary files named `prefix` followed by "<digits>-<digits>.tmp"
    that no writer holds any more: each is removed only when this can take its lock itself (a
    writer that died or was killed held it last). One whose lock another process holds (a save in
    progress, or a writer that was stopped) is left alone. Where the file system does not support
    locks, only one older than ten minutes is removed (a write takes milliseconds). Symbolic
    links and anything but a regular file are never touched. The number removed. */
int removeAbandonedTemporaryFiles (const std::string& folder, const std::string& prefix);
} // namespace Pellucida::platform
