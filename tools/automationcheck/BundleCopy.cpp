#include "BundleCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace AutomationCheck
{
namespace
{
namespace fs = std::filesystem;

// Plain storage, so that a signal during the program's exit finds them still in place: the lock
// of every step that writes into a copy or removes one, and the temporary folder of the copy that
// exists (empty when none does), guarded by the lock.
std::mutex stepLock;
char copyFolder[PATH_MAX] {};
sigset_t handledSignals;

/** The thread that waits for the signals that end the program: every other thread has them
    blocked. */
void waitForSignals()
{
    int signal = 0;
    while (sigwait (&handledSignals, &signal) != 0)
    {
    }
    stepLock.lock(); // never released: no step of the copy begins after the removal
    if (copyFolder[0] != 0)
    {
        std::error_code ignored;
        fs::remove_all (copyFolder, ignored);
        copyFolder[0] = 0;
    }
    // End as the signal ends a program that does not handle it; without the core file SIGQUIT
    // would write into the working folder (a picture of this thread, after the removal).
    if (signal == SIGQUIT)
    {
        const rlimit none {};
        setrlimit (RLIMIT_CORE, &none);
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset (&byDefault.sa_mask);
    sigaction (signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, signal);
    pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
    raise (signal);
    _exit (128 + signal);
}

bool isRegularFile (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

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

/** Copies the contents of the regular file `from` (through its links) into the file `to`, made
    here: O_EXCL and O_NOFOLLOW, so that nothing that already has the name (a link into the
    bundle least of all) is ever opened for writing. The copy has the file's permissions, with
    reading and writing for its owner added. */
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
    const int out = ::open (to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            (info.st_mode & 0777) | S_IRUSR | S_IWUSR);
    if (out < 0)
    {
        error = to + ": " + std::strerror (errno);
        ::close (in);
        return false;
    }
    std::vector<char> buffer (1 << 20);
    bool copied = true;
    for (;;)
    {
        const auto n = ::read (in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = from + ": " + std::strerror (errno);
            copied = false;
        }
        if (n <= 0)
            break;
        for (ssize_t done = 0; done < n && copied;)
        {
            const auto written = ::write (out, buffer.data() + done, static_cast<size_t> (n - done));
            if (written < 0 && errno != EINTR)
            {
                error = to + ": " + std::strerror (errno);
                copied = false;
            }
            done += std::max<ssize_t> (written, 0);
        }
        if (! copied)
            break;
    }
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
        const CopyStep step;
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
            const CopyStep step;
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

std::string machineName()
{
    utsname name {};
    return uname (&name) == 0 ? std::string (name.machine) : std::string ("x86_64");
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
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string name = fs::path (folder).filename().string();
    const std::string extension = ".vst3";
    if (name.size() <= extension.size() || name.compare (name.size() - extension.size(), extension.size(), extension) != 0)
    {
        why = path + " is not a VST3 bundle: its name does not end in .vst3";
        return false;
    }
    const std::string library = "Contents/" + machineName() + "-linux/" + name.substr (0, name.size() - extension.size()) + ".so";
    if (! isRegularFile (folder + "/" + library))
    {
        why = path + " is not a VST3 bundle: it has no " + library;
        return false;
    }
    return true;
}

void removeCopiesOnSignals()
{
    sigemptyset (&handledSignals);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
    {
        // A signal ignored from the start (a command started in the background) stays ignored.
        struct sigaction current {};
        if (sigaction (signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset (&handledSignals, signal);
    }
    if (sigisemptyset (&handledSignals))
        return;
    pthread_sigmask (SIG_BLOCK, &handledSignals, nullptr);
    std::thread (waitForSignals).detach();
}

CopyStep::CopyStep()
{
    stepLock.lock();
}

CopyStep::~CopyStep()
{
    stepLock.unlock();
}

std::unique_ptr<BundleCopy> BundleCopy::make (const std::string& bundle, std::string& error)
{
    const char* temporary = std::getenv ("TMPDIR");
    const std::string base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    const std::string pattern = base + "/pellucida-automation-check-XXXXXX";
    if (pattern.size() >= sizeof (copyFolder))
    {
        error = "the temporary folder's path is too long: " + base;
        return nullptr;
    }

    std::string folder;
    {
        const CopyStep step;
        std::vector<char> name (pattern.c_str(), pattern.c_str() + pattern.size() + 1);
        if (::mkdtemp (name.data()) == nullptr)
        {
            error = "cannot make a temporary folder " + pattern + ": " + std::strerror (errno);
            return nullptr;
        }
        folder = name.data();
        std::memcpy (copyFolder, folder.c_str(), folder.size() + 1);
    }

    std::string source = bundle;
    while (source.size() > 1 && source.back() == '/')
        source.pop_back();
    std::unique_ptr<BundleCopy> copy (new BundleCopy (folder, folder + "/" + fs::path (source).filename().string()));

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
    const CopyStep step;
    const auto contents = copy + "/Contents", resources = contents + "/Resources";
    const auto staging = folder + "/new-resources";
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

BundleCopy::~BundleCopy()
{
    const CopyStep step;
    std::error_code ignored;
    fs::remove_all (folder, ignored);
    copyFolder[0] = 0;
}
} // namespace AutomationCheck
