#pragma once

#include <functional>
#include <thread>

namespace Pellucida
{
/** Starts a thread running `body`. The background threads start theirs through one of these, so
    that a test can stand in a starter that fails (std::system_error) or delays the thread.
    An empty starter means std::thread. */
using ThreadStarter = std::function<std::thread (std::function<void()> body)>;

inline std::thread startThread (const ThreadStarter& starter, std::function<void()> body)
{
    return starter ? starter (std::move (body)) : std::thread (std::move (body));
}
} // namespace Pellucida
