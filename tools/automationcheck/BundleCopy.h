#pragma once

#include <functional>
#include <memory>
#include <string>

namespace AutomationCheck
{
/** Whether `path` is a VST3 bundle as a host finds its library on Linux: a folder whose name
    ends in ".vst3" and that holds Contents/<machine>-linux/<name>.so as a regular file, where
    <name> is the folder's name without ".vst3" and <machine> the processor the system reports
    (x86_64). Otherwise `why` says what is missing, in words fit for the user. */
bool isVst3Bundle (const std::string& path, std::string& why);

/** Call first in main, before any other thread exists: SIGINT, SIGTERM, SIGHUP and SIGQUIT (each
    unless it was ignored when the program started) are blocked in this thread, and so in every
    thread started after, and a thread of its own waits for them. When one arrives, that thread
    waits for a step of the bundle copy that is under way (see BundleCopy), lets no other begin,
    removes the copy, and ends the process by the same signal, as the signal would have ended it
    (SIGQUIT without a core file). */
void removeCopiesOnSignals();

/** A copy of a bundle in a fresh folder of the temporary folder (TMPDIR, else /tmp), removed
    with everything in it when this goes away, and on the signals removeCopiesOnSignals names.
    The copy is the user's to write whatever the bundle's permissions, and nothing written into
    it reaches the bundle: it holds folders and regular files of its own only, never a link. */
class BundleCopy
{
public:
    /** Copies the bundle `bundle` file by file, keeping its folder name: its folders and the
        contents of its regular files, through symbolic links (a bundle made of links, as a link
        farm or a package manager makes one, is copied as the files they name). Each file of the
        copy has the original's permissions with u+rw added, each folder u+rwx; the bundle itself
        is only read. Null, with `error` saying why and nothing left, when that fails (a link back
        into a folder that holds it, something that is neither a folder nor a regular file). */
    static std::unique_ptr<BundleCopy> make (const std::string& bundle, std::string& error);

    ~BundleCopy();

    /** The copy's bundle folder. */
    const std::string& bundle() const noexcept { return copy; }

    /** Replaces files of the copy's Contents/Resources, as one step (a signal's removal waits for
        it, and it does not begin once the removal has): `write` writes the new files into the
        empty folder it is given (in the temporary folder, beside the copy), and each then takes
        the place of the copy's file of that name by a rename, which replaces a file and never
        writes through a link. False, with `error` saying why (`write` may set it too), when
        anything fails; files replaced before the failure stay replaced. */
    bool replaceResources (const std::function<bool (const std::string& folder)>& write, std::string& error);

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
} // namespace AutomationCheck
