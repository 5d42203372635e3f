#include "core/processor/WindowAvailability.h"

// The framework's X11 window system, to ask it what a window needs before one is made.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
const char* whyNoWindowCanBeMade()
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
} // namespace Pellucida
