#include "tools/common/TemporaryFolders.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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
// of every step, and the temporary folders that exist (an empty entry where none is) and the
// temporary file of a replacement under way (empty: none), guarded by the lock.
std::mutex stepLock;
constexpr int slots = 4;
char folders[slots][PATH_MAX] {};
char temporaryFile[PATH_MAX] {};
sigset_t handledSignals;
// The thread that waits for the signals (its thread ID), once it runs.
std::atomic<pid_t> waitingThread { 0 };
// Whether this thread holds the lock of a step.
thread_local volatile sig_atomic_t inStep = 0;

void beginStep()
{
    stepLock.lock();
    inStep = 1;
}

void endStep()
{
    inStep = 0;
    stepLock.unlock();
}

/** A broken pipe's signal goes to the thread that wrote, which does not block it (a thread
    would not learn of a pipe its writes cannot reach): passed on to the waiting thread. The
    thread that wrote goes no further, unless a step of its own holds the waiting thread up
    (the write then fails, the step ends and the waiting thread goes on). */
void passOnBrokenPipe (int)
{
    const auto saved = errno;
    ::syscall (SYS_tgkill, ::getpid(), waitingThread.load(), SIGPIPE);
    while (inStep == 0)
        ::pause();
    errno = saved;
}

/** Tells the waiting thread of the temporary file of a replacement (see temporaryFileGuard). */
class GuardOnSignals final : public platform::TemporaryFileGuard
{
public:
    void beginStep() override { Pellucida::tools::beginStep(); }

    void endStep (const std::string& temporary) override
    {
        const auto length = temporary.size() < sizeof (temporaryFile) ? temporary.size() : 0;
        std::memcpy (temporaryFile, temporary.c_str(), length);
        temporaryFile[length] = 0;
        Pellucida::tools::endStep();
    }
};

/** The thread that waits for the signals that end the program: every other thread has them
    blocked. */
void waitForSignals()
{
    waitingThread = static_cast<pid_t> (::syscall (SYS_gettid));
    int signal = 0;
    while (sigwait (&handledSignals, &signal) != 0)
    {
    }
    stepLock.lock(); // never released: no step begins after the removal
    if (temporaryFile[0] != 0)
        ::unlink (temporaryFile);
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
    // A write past the file-size limit fails (EFBIG), and the tool says so, instead of ending it.
    ::signal (SIGXFSZ, SIG_IGN);

    sigemptyset (&handledSignals);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
    {
        // A signal ignored from the start (a command started in the background, a broken pipe
        // its starter wants reported as a failed write) stays ignored.
        struct sigaction current {};
        if (sigaction (signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset (&handledSignals, signal);
    }
    if (sigisemptyset (&handledSignals))
        return;
    pthread_sigmask (SIG_BLOCK, &handledSignals, nullptr);
    std::thread (waitForSignals).detach();

    if (sigismember (&handledSignals, SIGPIPE) == 1)
    {
        while (waitingThread.load() == 0)
            std::this_thread::yield();
        struct sigaction passOn {};
        passOn.sa_handler = passOnBrokenPipe;
        sigemptyset (&passOn.sa_mask);
        passOn.sa_flags = SA_RESTART;
        sigaction (SIGPIPE, &passOn, nullptr);
        sigset_t brokenPipe;
        sigemptyset (&brokenPipe);
        sigaddset (&brokenPipe, SIGPIPE);
        pthread_sigmask (SIG_UNBLOCK, &brokenPipe, nullptr);
    }
}

platform::TemporaryFileGuard& temporaryFileGuard()
{
    static GuardOnSignals guard;
    return guard;
}

TemporaryStep::TemporaryStep()
{
    beginStep();
}

TemporaryStep::~TemporaryStep()
{
    endStep();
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
