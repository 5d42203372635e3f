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

    // The new thread first takes startMutex and ends at once unless running is set, so holding
    // the mutex here makes it see running only after the start has succeeded. Wake-ups from
    // before the start are dropped: the first call comes at once anyway.
    const std::lock_guard<std::mutex> lock (startMutex);
    wakeUp.drain();
    thread = startThread (starter, [this, f = std::move (function)] { run (f); });
    running = true;
}

void PeriodicRunner::stop()
{
    {
        const std::lock_guard<std::mutex> lock (startMutex);
        running = false;
    }
    wakeUp.post();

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
    if (running.load())
        wakeUp.post();
}

void PeriodicRunner::run (const std::function<void()>& function)
{
    {
        const std::lock_guard<std::mutex> lock (startMutex);
        if (! running)
            return;
    }

    for (;;)
    {
        // Every wake-up posted before the call is answered by it; one posted during the call is
        // left for the sleep below, which then returns at once.
        wakeUp.drain();
        try
        {
            function();
        }
        catch (...)
        {
            ++failures;
        }

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (period);
        while (running.load() && ! wakeUp.waitUntil (deadline) && std::chrono::steady_clock::now() < deadline)
        {
        }
        if (! running.load())
            return;
    }
}
} // namespace Pellucida
