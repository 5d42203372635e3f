#include "core/engine/PeriodicRunner.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace Pellucida
{
PeriodicRunner::PeriodicRunner (int periodMs, ThreadStarter threadStarter)
    : period (periodMs > 0 ? periodMs : 1), starter (std::move (threadStarter))
{
}

PeriodicRunner::~PeriodicRunner()
{
    stop();
}

void PeriodicRunner::start (std::function<void()> function)
{
    stop();

    // The new thread first takes sleepMutex and ends at once unless running is set, so holding
    // the mutex here makes it see running only after the start has succeeded.
    const std::lock_guard<std::mutex> lock (sleepMutex);
    thread = startThread (starter, [this, f = std::move (function)] { run (f); });
    running = true;
}

void PeriodicRunner::stop()
{
    {
        const std::lock_guard<std::mutex> lock (sleepMutex);
        running = false;
    }
    wakeUp.notify_all();

    if (! thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        throw std::system_error (std::make_error_code (std::errc::resource_deadlock_would_occur),
                                 "PeriodicRunner::stop called from its own thread");
    thread.join();
    thread = std::thread();
}

void PeriodicRunner::wake() noexcept
{
    if (! running.load())
        return;
    wakeRequested.store (true);
    wakeUp.notify_all();
}

void PeriodicRunner::run (const std::function<void()>& function)
{
    {
        const std::lock_guard<std::mutex> lock (sleepMutex);
        if (! running)
            return;
    }

    for (;;)
    {
        // A wake-up from here on asks for one more call after this one.
        wakeRequested.store (false);
        try
        {
            function();
        }
        catch (...)
        {
            ++failures;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (period);
        std::unique_lock<std::mutex> lock (sleepMutex);
        for (;;)
        {
            if (! running.load())
                return;
            const auto now = std::chrono::steady_clock::now();
            if (wakeRequested.load() || now >= deadline)
                break;
            wakeUp.wait_until (lock, std::min (deadline, now + std::chrono::milliseconds (wakeCheckMs)));
        }
    }
}
} // namespace Pellucida
