#include "BundleCopy.h"

#include "tools/common/BundleModels.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace AutomationCheck
{
namespace
{
namespace fs = std::filesystem;

using Pellucida::tools::TemporaryFolder;
using Pellucida::tools::TemporaryStep;

/** A folder, as the file system knows it: its device and inode. */
using FolderId = std::pair<dev_t, ino_t>;

/** The names in the folder `path` (without "." and ".."), sorted. */
bool namesIn (const std::string& path, std::vector<std::string>& names, std::string& error)
{
    DIR* folder = ::opendir (path.c_str());
    if (folder == nullptr)
    {
        error = path + ": " + std::strerror (errno);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir (folder))
    {
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);
        errno = 0;
    }
    const int failure = errno;
    ::closedir (folder);
    if (failure != 0)
    {
        error = path + ": " + std::strerror (failure);
        return false;
    }
    std::sort (names.begin(), names.end());
    return true;
}

/** Copies the bytes of `in` (`size` of them) into `out` from the start, the data only: a hole of
    a sparse file stays a hole in the copy (the size is set at the end), where the file system
    says where the data lies (SEEK_DATA, SEEK_HOLE), else every byte is copied. Errors name the
    file `from` or `to` they come from. */
bool copyData (int in, int out, off_t size, const std::string& from, const std::string& to, std::string& error)
{
    std::vector<char> buffer (1 << 20);
    for (off_t at = 0; at < size;)
    {
        auto data = ::lseek (in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // a hole to the end
        auto hole = data < 0 ? size : ::lseek (in, data, SEEK_HOLE);
        if (data < 0)
            data = at; // no word of holes: all of it
        if (hole < 0 || hole > size)
            hole = size;
        for (at = data; at < hole;)
        {
            const auto n = ::pread (in, buffer.data(), static_cast<size_t> (std::min<off_t> (hole - at, static_cast<off_t> (buffer.size()))), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                error = from + ": " + std::strerror (errno);
                return false;
            }
            if (n == 0)
            {
                size = at; // the file became shorter while it was copied
                break;
            }
            for (ssize_t done = 0; done < n;)
            {
                const auto written = ::pwrite (out, buffer.data() + done, static_cast<size_t> (n - done), at + done);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                {
                    error = to + ": " + std::strerror (written < 0 ? errno : ENOSPC);
                    return false;
                }
                done += written;
            }
            at += n;
        }
    }
    if (::ftruncate (out, size) != 0)
    {
        error = to + ": " + std::strerror (errno);
        return false;
    }
    return true;
}

/** Copies the contents of the regular file `from` (through its links) into the file `to`, made
    here as one step of the copy: O_EXCL and O_NOFOLLOW, so that nothing that already has the
    name (a link into the bundle least of all) is ever opened for writing. The bytes are copied
    after that step, so that a signal never waits for them (the copy is removed, and the file
    with it). The copy has the file's permissions, with reading and writing for its owner added,
    and the holes of a sparse file. */
bool copyContents (const std::string& from, const std::string& to, std::string& error)
{
    // O_NONBLOCK: a pipe that a link names is not waited on (and is refused below).
    const int in = ::open (from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
    {
        error = from + ": " + std::strerror (errno);
        return false;
    }
    struct stat info {};
    if (::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (in);
        error = from + ": not a regular file";
        return false;
    }
    int out = -1;
    {
        const TemporaryStep step;
        out = ::open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (info.st_mode & 0777) | S_IRUSR | S_IWUSR);
    }
    if (out < 0)
    {
        error = to + ": " + std::strerror (errno);
        ::close (in);
        return false;
    }
    auto copied = copyData (in, out, info.st_size, from, to, error);
    ::close (in);
    if (::close (out) != 0 && copied)
    {
        error = to + ": " + std::strerror (errno);
        copied = false;
    }
    return copied;
}

/** Copies the folder `from` (whose status is `info`) as the new folder `to`: each folder and
    regular file in it, through symbolic links, as folders and files of the copy's own that its
    owner may write (see copyContents), each made as one step of the copy. A link back into a
    folder that holds it, and anything that is neither a folder nor a regular file, is refused. */
bool copyTree (const std::string& from, const std::string& to, const struct stat& info, std::vector<FolderId>& ancestors,
                 std::string& error)
{
    {
        const TemporaryStep step;
        if (::mkdir (to.c_str(), (info.st_mode & 0777) | S_IRWXU) != 0)
        {
            error = to + ": " + std::strerror (errno);
            return false;
        }
    }
    std::vector<std::string> names;
    if (! namesIn (from, names, error))
        return false;
    ancestors.emplace_back (info.st_dev, info.st_ino);
    for (const auto& name : names)
    {
        const auto source = from + "/" + name, target = to + "/" + name;
        struct stat entry {};
        if (::stat (source.c_str(), &entry) != 0)
        {
            error = source + ": " + std::strerror (errno);
            return false;
        }
        if (S_ISDIR (entry.st_mode))
        {
            if (std::find (ancestors.begin(), ancestors.end(), FolderId (entry.st_dev, entry.st_ino)) != ancestors.end())
            {
                error = source + ": a link to a folder that holds it";
                return false;
            }
            if (! copyTree (source, target, entry, ancestors, error))
                return false;
        }
        else if (S_ISREG (entry.st_mode))
        {
            if (! copyContents (source, target, error))
                return false;
        }
        else
        {
            error = source + ": neither a file nor a folder";
            return false;
        }
    }
    ancestors.pop_back();
    return true;
}

} // namespace

bool isVst3Bundle (const std::string& path, std::string& why)
{
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
    {
        why = "no bundle at " + path + ": " + std::strerror (errno);
        return false;
    }
    if (! S_ISDIR (info.st_mode))
    {
        why = path + " is not a VST3 bundle: it is not a folder";
        return false;
    }
    // The library the framework loads from it, by the name it is given (a link's own name).
    const auto library = Pellucida::tools::pluginLibraryOf (path);
    if (library.empty())
    {
        why = path + " is not a VST3 bundle: its name does not end in .vst3";
        return false;
    }
    // One that is there but is no whole regular file (a pipe, a cut file) is for the check of the
    // bundle's libraries to name.
    if (::stat (library.c_str(), &info) != 0 || S_ISDIR (info.st_mode))
    {
        why = path + " is not a VST3 bundle: it has no " + library.substr (library.rfind ("/Contents/") + 1);
        return false;
    }
    return true;
}

std::unique_ptr<BundleCopy> BundleCopy::make (const std::string& bundle, std::string& error)
{
    std::string folderError;
    auto failure = TemporaryFolder::Failure::notMade;
    auto folder = TemporaryFolder::make ("pellucida-automation-check", folderError, &failure);
    if (folder == nullptr)
    {
        error = failure == TemporaryFolder::Failure::pathTooLong
                    ? "the temporary folder's path is too long: " + Pellucida::tools::systemTemporaryFolder()
                    : "cannot make a temporary folder " + folderError;
        return nullptr;
    }

    std::string source = bundle;
    while (source.size() > 1 && source.back() == '/')
        source.pop_back();
    const auto copyPath = folder->path() + "/" + fs::path (source).filename().string();
    std::unique_ptr<BundleCopy> copy (new BundleCopy (std::move (folder), copyPath));

    struct stat info {};
    std::vector<FolderId> ancestors;
    std::string why;
    if (::stat (source.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        why = source + ": not a folder";
    else if (copyTree (source, copy->copy, info, ancestors, why))
        return copy;
    error = "cannot copy " + bundle + ": " + why;
    return nullptr;
}

bool BundleCopy::replaceResources (const std::function<bool (const std::string&)>& write, std::string& error)
{
    const TemporaryStep step;
    const auto contents = copy + "/Contents", resources = contents + "/Resources";
    const auto staging = folder->path() + "/new-resources";
    const auto fail = [&] (std::string why) {
        error = std::move (why);
        std::error_code ignored;
        fs::remove_all (staging, ignored);
        return false;
    };
    // The copy holds folders and regular files only; should a link have got in all the same, it
    // is refused rather than followed out of the copy.
    for (const auto& path : { contents, resources })
    {
        struct stat info {};
        if (::lstat (path.c_str(), &info) != 0 && errno == ENOENT && ::mkdir (path.c_str(), S_IRWXU) != 0)
            return fail (path + ": " + std::strerror (errno));
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return fail (path + ": not a folder of the copy");
    }
    if (::mkdir (staging.c_str(), S_IRWXU) != 0)
        return fail (staging + ": " + std::strerror (errno));
    if (! write (staging))
        return fail (error);

    std::vector<std::string> names;
    std::string why;
    if (! namesIn (staging, names, why))
        return fail (why);
    for (const auto& name : names)
    {
        // A rename replaces whatever has the name, a link itself and not what it names.
        const auto from = staging + "/" + name, to = resources + "/" + name;
        struct stat info {};
        if (::lstat (from.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
            return fail (from + ": not a regular file");
        if (::rename (from.c_str(), to.c_str()) != 0)
            return fail (to + ": " + std::strerror (errno));
    }
    if (::rmdir (staging.c_str()) != 0)
        return fail (staging + ": " + std::strerror (errno));
    return true;
}

} // namespace AutomationCheck
