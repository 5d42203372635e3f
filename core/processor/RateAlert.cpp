#include "core/processor/RateAlert.h"

#include "gpu/runtime/EngineLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
namespace
{
/** True when the framework knows a display to put a window on (message thread). Without a
    display connection its list of displays is empty, and a window, an alert window among them,
    cannot even be laid out: its layout asks for the display it lies on and gets none. */
bool hasDisplayForWindows()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void recordUnshownAlert (const char* why) noexcept
{
    gpu::writeLogLine ("unsupported sampling rate: the audio passes unprocessed; the alert is not shown (%s)", why);
}
} // namespace

void postUnsupportedRateAlert()
{
    const bool posted = juce::MessageManager::callAsync ([] {
        if (! hasDisplayForWindows())
        {
            recordUnshownAlert ("no display");
            return;
        }
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Unsupported sampling rate!",
                                                juce::String ("Pellucida") + " does not support this sampling rate.",
                                                "OK");
    });
    if (! posted)
        recordUnshownAlert ("no message thread");
}
} // namespace Pellucida
