#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** The look of the configuration and preset panels' menus and combo box; each panel owns one
    and sets its own colours. Fonts: the Regular Inter face at height 14, which stands in for
    the "Arial" family that Linux machines usually lack. */
class BoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The menus' font, also for rows that draw themselves (the preset menu's preset rows). */
    static juce::Font menuFont();

    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
};
} // namespace Pellucida
