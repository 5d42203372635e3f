#include "platform/WakeSignal.h"

#include <cerrno>
#include <ctime>

namespace Pellucida::platform
{
WakeSignal::WakeSignal() noexcept
{
    sem_init (&semaphore, 0, 0);
}

WakeSignal::~WakeSignal()
{
    sem_destroy (&semaphore);
}

void WakeSignal::post() noexcept
{
    // Fails only when the count would overflow: the sleeper then has wake-ups enough.
    sem_post (&semaphore);
}

bool WakeSignal::waitUntil (std::chrono::steady_clock::time_point deadline) noexcept
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds> (deadline.time_since_epoch()).count();
    timespec until {};
    until.tv_sec = sinceEpoch > 0 ? (time_t) (sinceEpoch / 1000000000) : 0;
    until.tv_nsec = sinceEpoch > 0 ? (long) (sinceEpoch % 1000000000) : 0;
    for (;;)
    {
        if (sem_clockwait (&semaphore, CLOCK_MONOTONIC, &until) == 0)
            return true;
        if (errno != EINTR)
            return false; // ETIMEDOUT
    }
}

void WakeSignal::drain() noexcept
{
    while (sem_trywait (&semaphore) == 0)
    {
    }
}
} // namespace Pellucida::platform
