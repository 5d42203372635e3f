#pragma once

namespace Pellucida::platform
{
/** How far `raiseToTimeCritical` got. */
enum class ThreadPriorityResult
{
    realtime,      ///< a real-time scheduling class
    highestNormal, ///< the system refused a real-time class; highest normal priority instead
    unchanged      ///< the system refused both
};

/** Gives the calling thread the time-critical priority of the platform: a real-time scheduling
    class where the system allows it, otherwise the highest normal priority it grants. Never
    fails loudly; the result says what was granted. */
ThreadPriorityResult raiseToTimeCritical() noexcept;
} // namespace Pellucida::platform
