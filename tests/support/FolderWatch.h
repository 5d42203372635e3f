#pragma once

// Waits for what a tool does in a folder, for tests that act at a given moment of its work.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Pellucida::test
{
/** The inotify events of one folder (not its sub-folders) from its making on. */
class FolderWatch
{
public:
    /** Watches `folder` for the events of `mask` (IN_CREATE, IN_MOVED_TO, IN_CLOSE_NOWRITE...). */
    FolderWatch (const std::string& folder, std::uint32_t mask)
        : events (::inotify_init1 (IN_CLOEXEC | IN_NONBLOCK)),
          watch (events >= 0 ? ::inotify_add_watch (events, folder.c_str(), mask) : -1)
    {
    }

    ~FolderWatch()
    {
        if (events >= 0)
            ::close (events);
    }

    FolderWatch (const FolderWatch&) = delete;
    FolderWatch& operator= (const FolderWatch&) = delete;

    bool isWatching() const noexcept { return watch >= 0; }

    /** Waits, at most `patience`, for an event on a name for which `matches (name, event mask)`
        holds: that name, or empty when none came. */
    std::string waitFor (const std::function<bool (const std::string&, std::uint32_t)>& matches,
                         std::chrono::milliseconds patience = std::chrono::seconds (60))
    {
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        for (;;)
        {
            alignas (inotify_event) char buffer[4096];
            const auto n = ::read (events, buffer, sizeof (buffer));
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if (event->len > 0 && matches (event->name, event->mask))
                    return event->name;
                at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (giveUp - std::chrono::steady_clock::now());
            if (n > 0)
                continue;
            if (left.count() <= 0)
                return {};
            pollfd wait { events, POLLIN, 0 };
            ::poll (&wait, 1, static_cast<int> (left.count()));
        }
    }

private:
    const int events;
    const int watch;
};
} // namespace Pellucida::test
