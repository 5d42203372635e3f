/*
 * Draws one line of text with an optional click dot after it and hands the dot's hover, press and
 * click handling to a ClickHotSpot. The text's left edge comes from the justification, and the
 * dot's area is recomputed from that same geometry both when hit testing and when painting, so the
 * clickable spot follows the drawn dot. The component accepts the mouse only where the hot spot's
 * hit test passes.
 */
#include "ui/controls/AgReadout.h"

namespace Pellucida
{
AgReadout::AgReadout() = default;

float AgReadout::textX() const
{
    const float W = static_cast<float> (getWidth());
    const float dotSpace = showDot ? font.getHeight() * 0.32f + font.getHeight() * 0.5f : 0.0f;
    if ((justification & juce::Justification::left) != 0)
        return 0.0f;
    const float x = W - (font.getStringWidthFloat (text) + dotSpace);
    return (justification & juce::Justification::right) != 0 ? x : x * 0.5f;
}

void AgReadout::updateHotSpotArea()
{
    // An empty area makes the hot spot's hit test fail, so the readout then takes no clicks at
    // all.
    if (! showDot || text.isEmpty())
    {
        hotSpot.area = {};
        return;
    }
    // The dot is a square half the font height on a side, a 0.32-height gap after the text's end
    // and centred vertically.
    const float size = font.getHeight() * 0.5f;
    hotSpot.area = { textX() + font.getStringWidthFloat (text) + font.getHeight() * 0.32f,
                     (static_cast<float> (getHeight()) - size) * 0.5f, size, size };
}

bool AgReadout::hitTest (int x, int y)
{
    // Recomputed before each test because the text, font or size may have changed since the last
    // paint.
    updateHotSpotArea();
    return hotSpot.hitTest ({ static_cast<float> (x), static_cast<float> (y) });
}

void AgReadout::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    const float x = textX();
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, juce::Rectangle<float> (x, 0.0f, font.getStringWidthFloat (text) + 2.0f, static_cast<float> (getHeight())),
                juce::Justification::centredLeft, false);
    updateHotSpotArea();
    hotSpot.paint (g, colour);
}

void AgReadout::mouseMove (const juce::MouseEvent& e)
{
    hotSpot.setHovered (hotSpot.hitTest (e.position));
}

void AgReadout::mouseEnter (const juce::MouseEvent& e)
{
    hotSpot.setHovered (hotSpot.hitTest (e.position));
}

void AgReadout::mouseExit (const juce::MouseEvent&)
{
    // Clears the hover so the pointing cursor and the halo go away.
    hotSpot.setHovered (false);
}

void AgReadout::mouseDown (const juce::MouseEvent& e)
{
    // Right presses never arm the dot; the release in mouseUp clears the press and fires the
    // click.
    if (! e.mods.isRightButtonDown() && hotSpot.hitTest (e.position))
    {
        hotSpot.pressed = true;
        repaint();
    }
}

void AgReadout::mouseUp (const juce::MouseEvent& e)
{
    hotSpot.mouseUp (e.position);
}
} // namespace Pellucida
