#pragma once

#include "tools/common/TemporaryFolders.h"

#include <memory>
#include <string>

namespace EditorShot
{
/** The plug-in's UI preferences of the tool's own: empty, so that the editor is drawn as a first
    start draws it (the first-use notice not yet confirmed, auto gain at start off) whatever
    anyone has saved, and no file of the user's or the machine's is read for them.

    The plug-in looks for "Tarquinworks/Pellucida/ui-prefs.json" in the configuration folders
    that XDG_CONFIG_HOME and XDG_CONFIG_DIRS name; while this object lives, both name empty
    folders in a fresh TemporaryFolder, which is removed with anything in it when the object goes
    away or a signal ends the tool. Make it before the framework starts any thread and before the
    first processor: the environment is read once, when the process's preferences are loaded. */
class OwnPreferences
{
public:
    /** The folders made and the environment pointed at them; null, with `error` saying why,
        when the folder cannot be made. */
    static std::unique_ptr<OwnPreferences> make (std::string& error);

    OwnPreferences (const OwnPreferences&) = delete;
    OwnPreferences& operator= (const OwnPreferences&) = delete;

private:
    explicit OwnPreferences (std::unique_ptr<Pellucida::tools::TemporaryFolder> folder) : root (std::move (folder)) {}
    const std::unique_ptr<Pellucida::tools::TemporaryFolder> root;
};
} // namespace EditorShot
