#pragma once

#include "platform/FileWriting.h"

#include <memory>
#include <string>

namespace Pellucida::tools
{
/** Call first in main, before any other thread exists: SIGINT, SIGTERM, SIGHUP, SIGQUIT and
    SIGPIPE (each unless it was ignored when the program started) are blocked in this thread, and
    so in every thread started after, and a thread of its own waits for them; a broken pipe's
    SIGPIPE, which goes to the thread that wrote, is passed on to it. When one arrives, that
    thread waits for a TemporaryStep under way, lets no other begin, removes the temporary file
    of a replacement under way (see temporaryFileGuard) and every TemporaryFolder that exists,
    and ends the process by the same signal, as the signal would have ended it (SIGQUIT without
    a core file). SIGXFSZ is ignored: a write past the file-size limit (ulimit -f) fails with
    EFBIG, for the tool to report and clean up after, instead of ending the tool. */
void removeTemporaryFoldersOnSignals();

/** The guard to give platform::replaceFileContents (ReplaceOptions::guard) while the above is in
    force: a signal that ends the tool while the bytes are written removes the temporary file at
    once; one that comes while the file is made or renamed into place waits for that step. Not
    for a replacement inside a TemporaryStep (the two share one lock). */
platform::TemporaryFileGuard& temporaryFileGuard();

/** One step that a signal's removal of the temporary folders waits for, and that does not begin
    once the removal has: anything that writes into a TemporaryFolder, or that should not be cut
    short (the picture's write). Steps do not nest. */
class TemporaryStep
{
public:
    TemporaryStep();
    ~TemporaryStep();
    TemporaryStep (const TemporaryStep&) = delete;
    TemporaryStep& operator= (const TemporaryStep&) = delete;
};

/** The temporary folder: TMPDIR when it names a path from the root, else /tmp. */
std::string systemTemporaryFolder();

/** A fresh folder "<prefix>-XXXXXX" in the temporary folder (see systemTemporaryFolder), removed
    with everything in it when this goes away, and on a signal (see
    removeTemporaryFoldersOnSignals). */
class TemporaryFolder
{
public:
    /** Why make gave no folder. */
    enum class Failure
    {
        pathTooLong,    // "<prefix>-XXXXXX" in the temporary folder is PATH_MAX bytes or longer
        tooManyFolders, // as many exist as the removal on a signal has room for
        notMade         // mkdtemp failed
    };

    /** Null, with `error` naming the folder and why (and `failure`, when given, saying which of
        the above), when it cannot be made. */
    static std::unique_ptr<TemporaryFolder> make (const std::string& prefix, std::string& error, Failure* failure = nullptr);

    ~TemporaryFolder();

    const std::string& path() const noexcept { return folder; }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

private:
    TemporaryFolder (int slotIn, std::string folderIn) : slot (slotIn), folder (std::move (folderIn)) {}

    const int slot; // its place in the list the removal on a signal reads
    const std::string folder;
};
} // namespace Pellucida::tools
