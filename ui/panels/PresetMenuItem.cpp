/*
 * Paints one preset row of the popup menu and handles its clicks itself. The base is built with
 * false, so the menu does not trigger the row on a click. mouseUp runs the left- or right-click
 * callback and then calls triggerMenuItem, which closes the menu.
 */
#include "ui/panels/PresetMenuItem.h"

#include "ui/look/BoxLookAndFeel.h"

#include <cmath>

namespace Pellucida::Gui
{
PresetMenuItem::PresetMenuItem (const juce::String& presetName, bool current)
    : juce::PopupMenu::CustomComponent (false), name (presetName), isCurrent (current)
{
}

juce::Font PresetMenuItem::rowFont()
{
    // The same face and size as the menu's own rows (folders, "+ Save preset here").
    return BoxLookAndFeel::menuFont();
}

void PresetMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    // The width is the name's text width rounded up, plus 48 px for the tick and the margins.
    idealWidth = static_cast<int> (std::ceil (rowFont().getStringWidthFloat (name))) + 48;
    idealHeight = rowHeight;
}

void PresetMenuItem::paint (juce::Graphics& g)
{
    const bool highlighted = isItemHighlighted();
    if (highlighted)
        g.fillAll (juce::Colour (0xff504c49));
    g.setColour (highlighted ? juce::Colours::white : juce::Colour (0xffb3afa7));
    g.setFont (rowFont());
    g.drawText ((isCurrent ? juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x93 ")) : juce::String ("  ")) + name, 10, 0,
                std::max (0, getWidth() - 20), std::max (0, getHeight()), juce::Justification::centredLeft, true);
}

void PresetMenuItem::mouseDown (const juce::MouseEvent& e)
{
    rightClick = e.mods.isRightButtonDown();
}

void PresetMenuItem::mouseUp (const juce::MouseEvent& e)
{
    // A drag runs nothing and leaves the menu open.
    if (e.mouseWasDraggedSinceMouseDown())
        return;
    // The callbacks may post work for later; the menu closes after them.
    if (rightClick)
    {
        if (onRightClick)
            onRightClick();
    }
    else if (onLeftClick)
    {
        onLeftClick();
    }
    triggerMenuItem();
}
} // namespace Pellucida::Gui
