#pragma once

#include <string>
#include <vector>

namespace Pellucida::platform
{
/** The user's home folder: $HOME when it is an absolute path, else the password database's
    entry for the user when that is absolute; empty when neither names one. */
std::string homeFolder();

/** The user's own configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
    the home folder + "/.config"; empty when there is no home folder. */
std::string userConfigFolder();

/** The machine-wide configuration folders, which normal users cannot write, in the order they
    are searched (the first holding a file is the one to read it from): the absolute entries of
    $XDG_CONFIG_DIRS (empty and relative entries are passed over), else "/etc/xdg" alone. */
std::vector<std::string> machineConfigFolders();

/** The user's documents folder: XDG_DOCUMENTS_DIR of "user-dirs.dirs" in the user's
    configuration folder when it names an absolute path, else the home folder + "/Documents";
    empty when there is no home folder. "user-dirs.dirs" is read only when it is a regular file
    of at most 64 KB. */
std::string userDocumentsFolder();
} // namespace Pellucida::platform
