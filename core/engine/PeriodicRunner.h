#pragma once

#include "core/engine/ThreadStarter.h"
#include "platform/WakeSignal.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Pellucida
{
/** A thread of its own that calls a function at once and then again `periodMs` after the end of
    the previous call (the period does not subtract the call's duration), or sooner when woken.
    The engine runs its tick on it every 200 ms and wakes it when the network's conditioning
    changes.

    start and stop are called by the owner (one thread at a time); stop wakes the sleeping thread
    and joins it, so it returns as soon as the current call, if any, has returned. An exception
    thrown by the function is caught on the runner's thread (it must not end the host program),
    counted in failureCount(), and the calls go on at the next period. */
class PeriodicRunner
{
public:
    static constexpr int defaultPeriodMs = 200;

    explicit PeriodicRunner (int periodMs = defaultPeriodMs, ThreadStarter starter = {});

    /** Stops (joins) the thread. */
    ~PeriodicRunner();

    PeriodicRunner (const PeriodicRunner&) = delete;
    PeriodicRunner& operator= (const PeriodicRunner&) = delete;

    /** Stops a running thread first, then starts a new one calling a copy of `function`. The
        runner counts as running only once the thread has started; a failed start raises the
        platform's std::system_error and leaves the runner stopped. */
    void start (std::function<void()> function);

    /** running := false, wakes the thread and joins it. Called from the function itself it raises
        std::system_error (resource_deadlock_would_occur); the thread then ends after the call and
        the next stop or the destructor joins it. */
    void stop();

    /** Asks for the next call now rather than at the end of the period: a call that is under
        way is followed by another one at once. Any thread, the audio thread included: it posts
        a wake-up signal, which takes no lock and never waits. Does nothing while the runner is
        stopped. */
    void wake() noexcept;

    bool isRunning() const noexcept { return running.load(); }
    int periodMs() const noexcept { return period; }

    /** Number of calls of the function that ended in an exception. */
    std::uint64_t failureCount() const noexcept { return failures.load(); }

private:
    void run (const std::function<void()>& function);

    const int period;
    const ThreadStarter starter;

    std::atomic<bool> running { false };
    std::atomic<std::uint64_t> failures { 0 };
    /** Held while a thread starts, so that it sees `running` only once the start succeeded. */
    std::mutex startMutex;
    /** Wake-ups (and the stop's); the thread sleeps on it between calls. */
    platform::WakeSignal wakeUp;
    std::thread thread;
};
} // namespace Pellucida
