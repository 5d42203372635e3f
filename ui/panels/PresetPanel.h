#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida::Gui
{
/** The preset combo box and its buttons in the top bar's left part. Its contents come with the
    editor's preset work; until then the panel is an empty area. */
class PresetPanel : public juce::Component
{
public:
    PresetPanel() { setName ("presetPanel"); }
};
} // namespace Pellucida::Gui
