#pragma once

#include "tools/common/TemporaryFolders.h"

#include <functional>
#include <memory>
#include <string>

namespace AutomationCheck
{
/** Whether `path` is a VST3 bundle as a host finds its library on Linux: a folder whose name (as
    given: a link's own name) ends in ".vst3", in any case, and that holds
    Contents/<machine>-linux/<name>.so as a regular file, where <name> is that name without its
    extension and <machine> the processor the system reports (x86_64); see
    Pellucida::tools::pluginLibraryOf. Otherwise `why` says what is missing, in words fit for the
    user. */
bool isVst3Bundle (const std::string& path, std::string& why);

/** A copy of a bundle in a fresh TemporaryFolder ("pellucida-automation-check-XXXXXX" in TMPDIR,
    else /tmp), removed with everything in it when this goes away, and on the signals that
    Pellucida::tools::removeTemporaryFoldersOnSignals names, once a step of the copy under way is
    done. The copy is the user's to write whatever the bundle's permissions, and nothing written
    into it reaches the bundle: it holds folders and regular files of its own only, never a link. */
class BundleCopy
{
public:
    /** Copies the bundle `bundle` file by file, keeping its folder name: its folders and the
        contents of its regular files, through symbolic links (a bundle made of links, as a link
        farm or a package manager makes one, is copied as the files they name). Each file of the
        copy has the original's permissions with u+rw added and a sparse file's holes, each folder
        u+rwx; the bundle itself is only read. Each file and folder is made as one step; a file's
        bytes are copied outside the steps, so that a signal removes the copy at once. Null, with `error` saying why and nothing left, when that fails (a link back
        into a folder that holds it, something that is neither a folder nor a regular file). */
    static std::unique_ptr<BundleCopy> make (const std::string& bundle, std::string& error);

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
    BundleCopy (std::unique_ptr<Pellucida::tools::TemporaryFolder> folderIn, std::string copyIn)
        : folder (std::move (folderIn)), copy (std::move (copyIn))
    {
    }

    const std::unique_ptr<Pellucida::tools::TemporaryFolder> folder; // holds the copy
    const std::string copy;
};
} // namespace AutomationCheck
