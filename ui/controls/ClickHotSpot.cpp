/*
 * Keeps the hover and press state of a small dot whose owner component draws it, sets its area and
 * passes its mouse events on. A point hits the dot only when the dot is active, the owner and
 * every ancestor are enabled and the area is not empty, with a 3 px margin around it. A click
 * fires only when the press was armed and the release also lands on the dot.
 */
#include "ui/controls/ClickHotSpot.h"

namespace Pellucida
{
bool ClickHotSpot::hitTest (juce::Point<float> p) const
{
    // Mode 2 passes this check as well, so an undrawn dot can still be clicked.
    if (mode == 0 || ! onClick || ! owner.isEnabled() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return false;
    // A disabled ancestor blocks the dot even while the owner itself is enabled.
    for (auto* c = owner.getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (! c->isEnabled())
            return false;
    // A 5 by 5 area at (10, 10) grows to 11 by 11 at (7, 7).
    const juce::Rectangle<float> grown (area.getX() - 3.0f, area.getY() - 3.0f, std::max (0.0f, area.getWidth() + 6.0f),
                                        std::max (0.0f, area.getHeight() + 6.0f));
    return grown.contains (p);
}

void ClickHotSpot::setHovered (bool on)
{
    // Skipping unchanged states avoids a cursor change and a repaint on every mouse move.
    if (on == hovered)
        return;
    hovered = on;
    owner.setMouseCursor (on ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    owner.repaint();
}

bool ClickHotSpot::mouseUp (juce::Point<float> p)
{
    if (! pressed)
        return false;
    pressed = false;
    // A release off the dot cancels the press without a click; the repaint either way drops the
    // press halo.
    if (hitTest (p))
        onClick();
    owner.repaint();
    return true;
}

void ClickHotSpot::paint (juce::Graphics& g, juce::Colour colour) const
{
    // Only mode 1 draws; the pressed halo (alpha 92 of 255, 3 px wider) outranks the lighter hover
    // halo (alpha 56, 2.5 px).
    if (mode != 1 || area.isEmpty())
        return;
    if (pressed)
    {
        g.setColour (colour.withAlpha (static_cast<juce::uint8> (92)));
        g.fillEllipse (area.expanded (3.0f));
    }
    else if (hovered)
    {
        g.setColour (colour.withAlpha (static_cast<juce::uint8> (56)));
        g.fillEllipse (area.expanded (2.5f));
    }
    // At rest the dot keeps the given colour's own alpha; hovered or pressed it is drawn fully
    // opaque.
    g.setColour ((hovered || pressed) ? colour.withAlpha (1.0f) : colour);
    g.fillEllipse (area);
}
} // namespace Pellucida
