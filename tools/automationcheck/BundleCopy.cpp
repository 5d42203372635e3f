#include "BundleCopy.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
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

/** The thread that waits for SIGINT and SIGTERM: every other thread has them blocked. */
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
    // End as the signal ends a program that does not handle it.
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
    for (const int signal : { SIGINT, SIGTERM })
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

    std::error_code failure;
    const auto fail = [&] (const std::string& what) {
        error = "cannot copy " + bundle + ": " + what;
        return nullptr;
    };
    if (! copy->write ([&] { return fs::create_directory (copy->copy, failure); }))
        return fail (copy->copy + ": " + failure.message());
    for (fs::recursive_directory_iterator entry (source, failure), end; ! failure && entry != end; entry.increment (failure))
    {
        const auto to = fs::path (copy->copy) / entry->path().lexically_relative (source);
        const auto type = entry->symlink_status (failure).type();
        if (failure)
            break;
        const bool copied = copy->write ([&] {
            switch (type)
            {
                case fs::file_type::directory: return fs::create_directory (to, failure);
                case fs::file_type::regular: return fs::copy_file (entry->path(), to, failure);
                case fs::file_type::symlink: fs::copy_symlink (entry->path(), to, failure); return ! failure;
                default: return false;
            }
        });
        if (! copied)
            return fail (entry->path().string() + ": " + (failure ? failure.message() : "neither a file, a folder nor a link"));
    }
    if (failure)
        return fail (failure.message());
    return copy;
}

BundleCopy::~BundleCopy()
{
    const CopyStep step;
    std::error_code ignored;
    fs::remove_all (folder, ignored);
    copyFolder[0] = 0;
}
} // namespace AutomationCheck
