/*
 * Finds the user's home, configuration and documents folders and the machine's configuration
 * folders the XDG way: an absolute environment variable wins, else the password database or a
 * fixed default. Each result is absolute with trailing slashes stripped, or empty when none can be
 * found. The documents folder is read from user-dirs.dirs in the user's configuration folder
 * through readRegularFile, falling back to Documents under the home folder.
 */
#include "platform/UserFolders.h"

#include "platform/RegularFileReading.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace Pellucida::platform
{
namespace
{
bool isAbsolute (const std::string& path)
{
    return ! path.empty() && path.front() == '/';
}

// An unset or relative value gives empty, so callers fall back as if the variable were unset.
std::string absoluteEnvironmentPath (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr && isAbsolute (value) ? std::string (value) : std::string();
}

std::string withoutTrailingSlashes (std::string path)
{
    // A size above one keeps the root: "/home/a//" becomes "/home/a", and "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string passwordDatabaseHome()
{
    // Sysconf gives -1 when there is no fixed limit; 16384 bytes are used then, and a failed
    // lookup gives empty.
    long size = sysconf (_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer (static_cast<size_t> (size > 0 ? size : 16384));
    passwd entry {};
    passwd* result = nullptr;
    if (getpwuid_r (getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr
        || result->pw_dir == nullptr)
        return {};
    return isAbsolute (result->pw_dir) ? std::string (result->pw_dir) : std::string();
}

// The value of `key` in a user-dirs.dirs file: KEY="$HOME/Folder" or KEY="/abs/path". The file
// is read only when it is a regular file of at most 64 KB (it holds a dozen short lines): a pipe
// or a device there never holds up the caller.
std::string userDirsEntry (const std::string& file, const std::string& key, const std::string& home)
{
    std::string text, reason;
    if (readRegularFile (file, 64 * 1024, text, reason) != FileReadStatus::read)
        return {};
    std::istringstream in (text);
    std::string line;
    const std::string prefix = key + "=";
    while (std::getline (in, line))
    {
        // Only a line starting exactly with the key and '=' counts; the first such line decides,
        // even when its value is rejected.
        if (line.compare (0, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr (prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr (1, value.size() - 2);
        // With home "/home/a", "$HOME/Docs" becomes "/home/a/Docs".
        if (value.compare (0, 5, "$HOME") == 0)
            value = home + value.substr (5);
        value = withoutTrailingSlashes (value);
        // "$HOME/" alone means the home folder itself: XDG's way of switching the folder off.
        if (! isAbsolute (value) || value == home || value.find ('$') != std::string::npos)
            return {};
        return value;
    }
    return {};
}
} // namespace

std::string homeFolder()
{
    const auto fromEnvironment = absoluteEnvironmentPath ("HOME");
    return withoutTrailingSlashes (fromEnvironment.empty() ? passwordDatabaseHome() : fromEnvironment);
}

std::string userConfigFolder()
{
    const auto configHome = absoluteEnvironmentPath ("XDG_CONFIG_HOME");
    if (! configHome.empty())
        return withoutTrailingSlashes (configHome);
    const auto home = homeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::vector<std::string> machineConfigFolders()
{
    std::vector<std::string> folders;
    if (const char* dirs = std::getenv ("XDG_CONFIG_DIRS"))
    {
        const std::string list (dirs);
        size_t start = 0;
        // Runs up to the size included, so an empty entry after a trailing colon is still visited;
        // "/etc/xdg::/opt" yields "/etc/xdg" and "/opt", the empty entry skipped as not absolute.
        while (start <= list.size())
        {
            const size_t end = std::min (list.find (':', start), list.size());
            const std::string entry = list.substr (start, end - start);
            if (isAbsolute (entry))
                folders.push_back (withoutTrailingSlashes (entry));
            start = end + 1;
        }
    }
    if (folders.empty())
        folders.push_back ("/etc/xdg");
    return folders;
}

std::string userDocumentsFolder()
{
    const auto home = homeFolder();
    // Without a home there is no documents folder: both the $HOME expansion and the fallback need
    // it.
    if (home.empty())
        return {};
    const auto config = userConfigFolder();
    if (! config.empty())
    {
        const auto named = userDirsEntry (config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR", home);
        if (! named.empty())
            return named;
    }
    return home + "/Documents";
}
} // namespace Pellucida::platform
