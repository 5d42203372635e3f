#pragma once

#include <memory>
#include <string>

namespace Pellucida::tools
{
/** Call first in main, before any other thread exists: SIGINT, SIGTERM, SIGHUP and SIGQUIT (each
    unless it was ignored when the program started) are blocked in this thread, and so in every
    thread started after, and a thread of its own waits for them. When one arrives, that thread
    waits for a TemporaryStep under way, lets no other begin, removes every TemporaryFolder that
    exists, and ends the process by the same signal, as the signal would have ended it (SIGQUIT
    without a core file). */
void removeTemporaryFoldersOnSignals();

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
