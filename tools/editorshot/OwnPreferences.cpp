#include "tools/editorshot/OwnPreferences.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace EditorShot
{
std::unique_ptr<OwnPreferences> OwnPreferences::make (std::string& error)
{
    const char* temporary = std::getenv ("TMPDIR");
    std::string pattern = (temporary != nullptr && temporary[0] == '/' ? std::string (temporary) : std::string ("/tmp"))
                          + "/pellucida-editor-shot-XXXXXX";
    std::vector<char> name (pattern.begin(), pattern.end());
    name.push_back (0);
    if (::mkdtemp (name.data()) == nullptr)
    {
        error = "cannot make a folder for its own preferences: " + pattern + ": " + std::strerror (errno);
        return nullptr;
    }
    std::unique_ptr<OwnPreferences> preferences (new OwnPreferences (name.data()));
    for (const auto& [variable, folder] : { std::pair { "XDG_CONFIG_HOME", "/user" }, { "XDG_CONFIG_DIRS", "/machine" } })
    {
        const auto path = preferences->root + folder;
        if (::mkdir (path.c_str(), 0700) != 0 || ::setenv (variable, path.c_str(), 1) != 0)
        {
            error = "cannot make a folder for its own preferences: " + path + ": " + std::strerror (errno);
            return nullptr;
        }
    }
    return preferences;
}

OwnPreferences::~OwnPreferences()
{
    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
}
} // namespace EditorShot
