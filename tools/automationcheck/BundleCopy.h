#pragma once

#include <memory>
#include <string>

namespace AutomationCheck
{
/** Whether `path` is a VST3 bundle as a host finds its library on Linux: a folder whose name
    ends in ".vst3" and that holds Contents/<machine>-linux/<name>.so as a regular file, where
    <name> is the folder's name without ".vst3" and <machine> the processor the system reports
    (x86_64). Otherwise `why` says what is missing, in words fit for the user. */
bool isVst3Bundle (const std::string& path, std::string& why);

/** Call first in main, before any other thread exists: SIGINT and SIGTERM (each unless it was
    ignored when the program started) are blocked in this thread, and so in every thread started
    after, and a thread of its own waits for them. When one arrives, that thread waits for a step
    of the bundle copy that is under way (see BundleCopy), lets no other begin, removes the copy,
    and ends the process by the same signal, as the signal would have ended it. */
void removeCopiesOnSignals();

/** A copy of a bundle in a fresh folder of the temporary folder (TMPDIR, else /tmp), removed
    with everything in it when this goes away, and on SIGINT and SIGTERM (see
    removeCopiesOnSignals). */
class BundleCopy
{
public:
    /** Copies the bundle `bundle` (folders, regular files and symbolic links; the copy keeps the
        bundle's folder name) file by file. Null, with `error` saying why and nothing left, when
        that fails. */
    static std::unique_ptr<BundleCopy> make (const std::string& bundle, std::string& error);

    ~BundleCopy();

    /** The copy's bundle folder. */
    const std::string& bundle() const noexcept { return copy; }

    /** Runs `step` (something that writes into the copy) as one step: a signal's removal waits
        for it, and it does not begin once the removal has. */
    template <typename Step>
    auto write (Step step) -> decltype (step());

    BundleCopy (const BundleCopy&) = delete;
    BundleCopy& operator= (const BundleCopy&) = delete;

private:
    BundleCopy (std::string folderIn, std::string copyIn) : folder (std::move (folderIn)), copy (std::move (copyIn)) {}

    const std::string folder; // the temporary folder that holds the copy
    const std::string copy;
};

/** Holds the lock that the removal on a signal takes first, for one step of the copy. */
class CopyStep
{
public:
    CopyStep();
    ~CopyStep();
    CopyStep (const CopyStep&) = delete;
    CopyStep& operator= (const CopyStep&) = delete;
};

template <typename Step>
auto BundleCopy::write (Step step) -> decltype (step())
{
    const CopyStep held;
    return step();
}
} // namespace AutomationCheck
