/*
 * A text toggle button that draws a main label, an optional smaller sub label after it and, when
 * its ClickHotSpot has a non-zero mode, a dot after the sub label. The mouse handlers send presses
 * on the dot to the hot spot instead of the button. A right press goes to onRightClick when it is
 * set. alphaByte turns 0..1 alphas into bytes for the text colours.
 */
#include "ui/controls/ToolbarToggle.h"

#include <cmath>

namespace Pellucida
{
// Values at or past the limits return early, so out-of-range floats never reach the byte cast.
juce::uint8 alphaByte (float a) noexcept
{
    if (a <= 0.0f)
        return 0;
    if (a >= 1.0f)
        return 255;
    return static_cast<juce::uint8> (juce::roundToInt (a * 255.0f));
}

namespace
{
// Walks up the parent chain, so a disabled ancestor dims this button too, though its own isEnabled
// flag may still be true.
bool enabledWithParents (const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (! p->isEnabled())
            return false;
    return true;
}
} // namespace

ToolbarToggle::ToolbarToggle (const juce::String& text)
    : juce::Button (text), mainText (text)
{
    setClickingTogglesState (true);
}

void ToolbarToggle::paintButton (juce::Graphics& g, bool over, bool down)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    const bool enabled = enabledWithParents (*this);
    const float enabledFactor = enabled ? 1.0f : 0.55f;
    // The button's hover highlight is dropped while the pointer is over the dot or pressing it, so
    // only one of the two looks active.
    const float highlight = ((over || down) && enabled && ! hotSpot.hovered && ! hotSpot.pressed) ? 0.2f : 0.0f;
    // The dot's area is cleared on every paint and set again only when the dot is drawn, so a dot
    // that isn't drawn can't be hit.
    hotSpot.area = {};

    g.setFont (mainFont);
    // Toggled on, hovered and enabled gives min(0.2 + 0.72, 1) = 0.92, which is alpha 235. Off and
    // disabled gives 0.3 * 0.55 = 0.165, which is alpha 42.
    g.setColour (juce::Colours::white.withAlpha (alphaByte (std::min (highlight + (getToggleState() ? 0.72f : 0.3f), 1.0f) * enabledFactor)));
    // The measured width plus 2 px, capped at the button width; the sub label starts 5 px after
    // it.
    const float mainW = std::min (W, std::ceil (mainFont.getStringWidthFloat (mainText)) + 2.0f);
    g.drawText (mainText, juce::Rectangle<float> (0.0f, textOffsetY, mainW, H), juce::Justification::centredLeft, true);

    if (subText.isEmpty())
        return;
    const float subX = mainW + 5.0f;
    g.setFont (subFont);
    const auto subColour = juce::Colours::white.withAlpha (alphaByte (0.6f * enabledFactor));
    g.setColour (subColour);
    g.drawText (subText, juce::Rectangle<float> (subX, textOffsetY, std::max (0.0f, W - subX), H), juce::Justification::centredLeft, true);
    if (hotSpot.mode != 0)
    {
        const float d = subFont.getHeight() * 0.5f;
        // The dot's side is half the sub font's height. It sits just after the sub text and is
        // centred vertically with the same offset as the text.
        hotSpot.area = { subX + subFont.getStringWidthFloat (subText) + subFont.getHeight() * 0.32f, H * 0.5f + textOffsetY - d * 0.5f, d, d };
        hotSpot.paint (g, subColour);
    }
}

void ToolbarToggle::mouseMove (const juce::MouseEvent& e)
{
    hotSpot.setHovered (hotSpot.hitTest (e.position));
    juce::Button::mouseMove (e);
}

void ToolbarToggle::mouseExit (const juce::MouseEvent& e)
{
    hotSpot.setHovered (false);
    juce::Button::mouseExit (e);
}

void ToolbarToggle::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick (e);
        return;
    }
    // A press on the dot is kept from the base class, so it never toggles the button; only the
    // pressed flag and a repaint follow.
    if (hotSpot.hitTest (e.position))
    {
        hotSpot.pressed = true;
        repaint();
        return;
    }
    juce::Button::mouseDown (e);
}

void ToolbarToggle::mouseDrag (const juce::MouseEvent& e)
{
    // While the dot is pressed, drags never reach the base class.
    if (hotSpot.pressed)
        return;
    juce::Button::mouseDrag (e);
}

void ToolbarToggle::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
        return;
    // When the hot spot's mouseUp returns true, the button's own release handling is skipped.
    if (hotSpot.mouseUp (e.position))
        return;
    juce::Button::mouseUp (e);
}
} // namespace Pellucida
