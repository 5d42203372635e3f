/*
 * Gives the process preference folders of its own: a fresh temporary folder with "user" and
 * "machine" subfolders, with XDG_CONFIG_HOME and XDG_CONFIG_DIRS pointed at them.
 */
#include "tools/editorshot/OwnPreferences.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace EditorShot
{
std::unique_ptr<OwnPreferences> OwnPreferences::make (std::string& error)
{
    std::string why;
    auto folder = Pellucida::tools::TemporaryFolder::make ("pellucida-editor-shot", why);
    if (folder == nullptr)
    {
        error = "cannot make a folder for its own preferences: " + why;
        return nullptr;
    }
    // From here the object owns the folder, so an early return below removes it with the object.
    std::unique_ptr<OwnPreferences> preferences (new OwnPreferences (std::move (folder)));
    const Pellucida::tools::TemporaryStep step;
    for (const auto& [variable, name] : { std::pair { "XDG_CONFIG_HOME", "/user" }, { "XDG_CONFIG_DIRS", "/machine" } })
    {
        const auto path = preferences->root->path() + name;
        // mkdir fails if the name already exists; setenv's last argument 1 replaces any value the
        // variable had.
        if (::mkdir (path.c_str(), 0700) != 0 || ::setenv (variable, path.c_str(), 1) != 0)
        {
            error = "cannot make a folder for its own preferences: " + path + ": " + std::strerror (errno);
            return nullptr;
        }
    }
    return preferences;
}
} // namespace EditorShot
