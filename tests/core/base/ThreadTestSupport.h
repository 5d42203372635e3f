#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace Pellucida::test
{
/** A one-shot gate threads can wait at until it is opened. */
class Gate
{
public:
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            isOpen = true;
        }
        opened.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock (mutex);
        opened.wait (lock, [this] { return isOpen; });
    }

    /** Waits at most `timeout`; true when the gate was opened. */
    bool waitFor (std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        return opened.wait_for (lock, timeout, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

/** Runs `body` on a thread of its own and waits up to `timeout` for it. A body that hangs would
    hang the whole test executable, so a timeout ends the program with a message. */
inline void mustFinish (const char* what, std::function<void()> body,
                        std::chrono::seconds timeout = std::chrono::seconds (10))
{
    std::packaged_task<void()> task (std::move (body));
    auto result = task.get_future();
    std::thread runner (std::move (task));
    if (result.wait_for (timeout) != std::future_status::ready)
    {
        std::fprintf (stderr, "%s did not finish within %lld s\n", what, static_cast<long long> (timeout.count()));
        std::abort();
    }
    runner.join();
    result.get(); // raises what the body raised
}
} // namespace Pellucida::test
