#include "platform/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Pellucida::platform
{
ThreadPriorityResult raiseToTimeCritical() noexcept
{
    // The highest FIFO priority, as the time-critical class of other systems; refused without
    // the right to real-time scheduling (no rtprio limit, no capability).
    sched_param param {};
    param.sched_priority = sched_get_priority_max (SCHED_FIFO);
    if (param.sched_priority > 0 && pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0)
        return ThreadPriorityResult::realtime;

    // The lowest nice value the system grants this thread (an unprivileged thread may only
    // keep its own or go down; RLIMIT_NICE may allow more).
    const auto tid = static_cast<id_t> (syscall (SYS_gettid));
    const int current = getpriority (PRIO_PROCESS, tid);
    for (int nice = -20; nice < current; ++nice)
        if (setpriority (PRIO_PROCESS, tid, nice) == 0)
            return ThreadPriorityResult::highestNormal;
    return ThreadPriorityResult::unchanged;
}
} // namespace Pellucida::platform
