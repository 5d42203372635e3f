#include "core/processor/RateAlert.h"

#include <cstdio>

// The framework's X11 window system, to ask it what a window needs before one is made.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
namespace
{
/** Why no window can be made now, or null when one can (message thread).
    - Without a display connection the framework's list of displays is empty, and a window, an
      alert window among them, cannot even be laid out: its layout asks for the display it lies
      on and gets none.
    - On a display where no window manager ever ran (a bare virtual X server, as a headless
      render uses), the names of the window-manager properties (WM_PROTOCOLS, WM_STATE,
      WM_CHANGE_STATE) were never registered; the framework looks them up without registering
      them, then sets and reads window properties by the missing names, the X server refuses
      that, and the X library's default error handler ends the process (a plug-in's framework
      installs no handler of its own). */
const char* whyNoWindow()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "no display";
   #if JUCE_LINUX
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return "no display";
    const auto& atoms = windowSystem->getAtoms();
    if (atoms.protocols == None || atoms.state == None || atoms.changeState == None)
        return "no window manager on the display";
   #endif
    return nullptr;
}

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
        if (const char* why = whyNoWindow())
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
