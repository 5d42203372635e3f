#pragma once

#include <chrono>

#include <semaphore.h>

namespace Pellucida::platform
{
/** A counting wake-up signal between threads: one thread sleeps until a deadline or until
    another posts. Posting takes no lock and never waits (it only increments a counter and, when
    a thread may be asleep, asks the kernel to wake it), so the audio thread may post. The
    deadline is on the monotonic clock, so a change of the system time neither cuts a sleep
    short nor stretches it. */
class WakeSignal
{
public:
    WakeSignal() noexcept;
    ~WakeSignal();

    WakeSignal (const WakeSignal&) = delete;
    WakeSignal& operator= (const WakeSignal&) = delete;

    /** Adds one wake-up. Any thread; never waits. */
    void post() noexcept;

    /** Takes one wake-up, sleeping until one is posted or the deadline has passed. False at the
        deadline. */
    bool waitUntil (std::chrono::steady_clock::time_point deadline) noexcept;

    /** Takes every wake-up posted so far, without sleeping. */
    void drain() noexcept;

private:
    sem_t semaphore;
};
} // namespace Pellucida::platform
