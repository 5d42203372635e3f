#include "tools/common/TemporaryFolders.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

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

namespace Pellucida::tools
{
namespace
{
// Plain storage, so that a signal during the program's exit finds them still in place: the lock
// of every step, and the temporary folders that exist (an empty entry where none is), guarded by
// the lock.
std::mutex stepLock;
constexpr int slots = 4;
char folders[slots][PATH_MAX] {};
sigset_t handledSignals;

/** The thread that waits for the signals that end the program: every other thread has them
    blocked. */
void waitForSignals()
{
    int signal = 0;
    while (sigwait (&handledSignals, &signal) != 0)
    {
    }
    stepLock.lock(); // never released: no step begins after the removal
    for (auto& folder : folders)
        if (folder[0] != 0)
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
            folder[0] = 0;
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
} // namespace

void removeTemporaryFoldersOnSignals()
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

TemporaryStep::TemporaryStep()
{
    stepLock.lock();
}

TemporaryStep::~TemporaryStep()
{
    stepLock.unlock();
}

std::string systemTemporaryFolder()
{
    const char* temporary = std::getenv ("TMPDIR");
    return temporary != nullptr && temporary[0] == '/' ? std::string (temporary) : std::string ("/tmp");
}

std::unique_ptr<TemporaryFolder> TemporaryFolder::make (const std::string& prefix, std::string& error, Failure* failure)
{
    const auto fail = [&] (std::string why, Failure kind) {
        error = std::move (why);
        if (failure != nullptr)
            *failure = kind;
        return nullptr;
    };
    const std::string pattern = systemTemporaryFolder() + "/" + prefix + "-XXXXXX";
    if (pattern.size() >= sizeof (folders[0]))
        return fail (pattern + ": the path is too long", Failure::pathTooLong);

    const TemporaryStep step;
    int slot = 0;
    while (slot < slots && folders[slot][0] != 0)
        ++slot;
    if (slot == slots)
        return fail (pattern + ": too many temporary folders", Failure::tooManyFolders);
    std::vector<char> name (pattern.c_str(), pattern.c_str() + pattern.size() + 1);
    if (::mkdtemp (name.data()) == nullptr)
        return fail (pattern + ": " + std::strerror (errno), Failure::notMade);
    std::memcpy (folders[slot], name.data(), name.size());
    return std::unique_ptr<TemporaryFolder> (new TemporaryFolder (slot, name.data()));
}

TemporaryFolder::~TemporaryFolder()
{
    const TemporaryStep step;
    std::error_code ignored;
    std::filesystem::remove_all (folder, ignored);
    folders[slot][0] = 0;
}
} // namespace Pellucida::tools
