/*
 * Gives the panels' menus and combo box the Regular Inter face at height 14, through makeFont.
 */
#include "ui/look/BoxLookAndFeel.h"

#include "ui/look/InterFonts.h"

namespace Pellucida
{
juce::Font BoxLookAndFeel::menuFont()
{
    return makeFont (0, 14.0f);
}

juce::Font BoxLookAndFeel::getPopupMenuFont()
{
    return menuFont();
}

juce::Font BoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return makeFont (0, 14.0f);
}
} // namespace Pellucida
