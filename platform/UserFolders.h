#pragma once

#include <string>

namespace Pellucida::platform
{
/** The user's home folder: $HOME when it is an absolute path, else the password database's
    entry for the user when that is absolute; empty when neither names one. */
std::string homeFolder();

/** The user's own configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
    the home folder + "/.config"; empty when there is no home folder. */
std::string userConfigFolder();

/** The machine-wide configuration folder, which normal users cannot write: the first absolute
    entry of $XDG_CONFIG_DIRS, else "/etc/xdg". */
std::string machineConfigFolder();

/** The user's documents folder: XDG_DOCUMENTS_DIR of "user-dirs.dirs" in the user's
    configuration folder when it names an absolute path, else the home folder + "/Documents";
    empty when there is no home folder. */
std::string userDocumentsFolder();
} // namespace Pellucida::platform
