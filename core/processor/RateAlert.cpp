#include "core/processor/RateAlert.h"

#include "core/processor/WindowAvailability.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace Pellucida
{
namespace
{
/** The alert where no window can be made: one line on the standard error stream, naming the rate
    and saying that the audio passes through unprocessed, and why there is no window. */
void writeUnshownAlert (double hostRate, const char* why) noexcept
{
    std::fprintf (stderr, "Pellucida: the sampling rate %.10g Hz is not supported; the audio passes through unprocessed (no window for the alert: %s)\n",
                  hostRate, why);
    std::fflush (stderr);
}
} // namespace

void postUnsupportedRateAlert (double hostRate)
{
    const bool posted = juce::MessageManager::callAsync ([hostRate] {
        if (const char* why = whyNoWindowCanBeMade())
        {
            writeUnshownAlert (hostRate, why);
            return;
        }
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Unsupported sampling rate!",
                                                juce::String ("Pellucida") + " does not support this sampling rate.",
                                                "OK");
    });
    if (! posted)
        writeUnshownAlert (hostRate, "no message thread");
}
} // namespace Pellucida
