#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida::velmora
{
/** The about panel over the whole editor. Its contents come with the editor's about work; until
    then it is an empty, hidden component. */
class AboutPanel : public juce::Component
{
public:
    AboutPanel() { setName ("aboutPanel"); }
};
} // namespace Pellucida::velmora
