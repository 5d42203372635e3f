/*
 * Sends a model-load failure to the message thread; once there, it prints one line to stderr only
 * when no window can be made. When nothing takes the posted call, the line is printed at once.
 */
#include "core/processor/ModelFailureNotice.h"

#include "core/processor/WindowAvailability.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace Pellucida
{
namespace
{
void writeNotice (const std::string& reason, const char* why) noexcept
{
    std::fprintf (stderr, "Pellucida: %s (no window to show this in: %s)\n", reason.c_str(), why);
    std::fflush (stderr);
}
} // namespace

void postModelFailureNotice (const std::string& reason)
{
    // `reason` is copied into the lambda because the caller's string may be gone by the time the
    // message thread runs the call.
    const bool posted = juce::MessageManager::callAsync ([reason] {
        if (const char* why = whyNoWindowCanBeMade())
            writeNotice (reason, why);
    });
    // callAsync returns false when no message manager takes the call; nothing will run later, so
    // the line is written now.
    if (! posted)
        writeNotice (reason, "no message thread");
}
} // namespace Pellucida
