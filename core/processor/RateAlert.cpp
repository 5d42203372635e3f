#include "core/processor/RateAlert.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
void postUnsupportedRateAlert()
{
    juce::MessageManager::callAsync ([] {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Unsupported sampling rate!",
                                                juce::String ("Pellucida") + " does not support this sampling rate.",
                                                "OK");
    });
}
} // namespace Pellucida
