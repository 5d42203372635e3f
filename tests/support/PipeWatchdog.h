#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Pellucida::test
{
/** For tests that a named pipe in a file's place never holds anything up. While it lives, it
    frees whatever is stuck opening the pipe at `path` for reading, or reading it, once `patience`
    has passed: it opens the pipe for writing and closes it again (the reader then sees an empty
    file), as often as that is needed. `fired()` tells whether it had to, so that the fault makes
    the test fail instead of hang. */
class PipeWatchdog
{
public:
    explicit PipeWatchdog (std::string pathIn, std::chrono::milliseconds patience = std::chrono::seconds (5))
        : path (std::move (pathIn)), deadline (std::chrono::steady_clock::now() + patience), thread ([this] { run(); })
    {
    }

    ~PipeWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    bool fired() const { return hasFired.load(); }

    PipeWatchdog (const PipeWatchdog&) = delete;
    PipeWatchdog& operator= (const PipeWatchdog&) = delete;

private:
    const std::string path;
    const std::chrono::steady_clock::time_point deadline;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<bool> hasFired { false };
    std::thread thread;

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (wake.wait_until (lock, deadline, [this] { return stopping; }))
            return;
        while (! stopping)
        {
            // Succeeds only while a reader has the pipe open or is waiting to.
            const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
            {
                hasFired = true;
                ::close (fd);
            }
            wake.wait_for (lock, std::chrono::milliseconds (20), [this] { return stopping; });
        }
    }
};
} // namespace Pellucida::test
