#pragma once

// What a folder holds, entry by entry, for tests that a tool changed only what it should.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Pellucida::test
{
/** Every entry under a folder (its relative path) with what it is: a file's bytes, owner and
    mode, a link's text, a folder's mode. Links are never followed. */
class FolderSnapshot
{
public:
    explicit FolderSnapshot (const std::string& folderIn) : folder (folderIn) { take (""); }

    const std::map<std::string, std::string>& entries() const noexcept { return all; }

    /** One line per difference between `before` and `after`, except on the paths of `expected`
        (changes expected there): what was added, removed or changed. Empty when none. */
    static std::string differences (const FolderSnapshot& before, const FolderSnapshot& after, const std::set<std::string>& expected = {})
    {
        std::string report;
        for (const auto& [path, what] : before.all)
            if (expected.count (path) == 0)
            {
                const auto found = after.all.find (path);
                if (found == after.all.end())
                    report += "removed: " + path + "\n";
                else if (found->second != what)
                    report += "changed: " + path + "\n";
            }
        for (const auto& [path, what] : after.all)
            if (expected.count (path) == 0 && before.all.count (path) == 0)
                report += "added: " + path + "\n";
        return report;
    }

private:
    void take (const std::string& relative)
    {
        const auto path = relative.empty() ? folder : folder + "/" + relative;
        DIR* dir = ::opendir (path.c_str());
        if (dir == nullptr)
            return;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
        ::closedir (dir);
        for (const auto& name : names)
        {
            const auto entryPath = relative.empty() ? name : relative + "/" + name;
            const auto full = folder + "/" + entryPath;
            struct stat info {};
            if (::lstat (full.c_str(), &info) != 0)
                continue;
            const auto owner = std::to_string (info.st_uid) + ":" + std::to_string (info.st_gid) + " "
                             + std::to_string (info.st_mode & 07777) + " ";
            if (S_ISDIR (info.st_mode))
            {
                all[entryPath] = "folder " + owner;
                take (entryPath);
            }
            else if (S_ISLNK (info.st_mode))
            {
                std::vector<char> target (4096);
                const auto length = ::readlink (full.c_str(), target.data(), target.size());
                all[entryPath] = "link " + std::string (target.data(), length > 0 ? (size_t) length : 0);
            }
            else if (S_ISREG (info.st_mode))
            {
                std::string bytes;
                const int fd = ::open (full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                char buffer[65536];
                for (ssize_t n; fd >= 0 && (n = ::read (fd, buffer, sizeof buffer)) > 0;)
                    bytes.append (buffer, (size_t) n);
                if (fd >= 0)
                    ::close (fd);
                all[entryPath] = "file " + owner + bytes;
            }
            else
                all[entryPath] = "other " + owner;
        }
    }

    const std::string folder;
    std::map<std::string, std::string> all;
};
} // namespace Pellucida::test
