#pragma once

#include "ui/controls/ClickHotSpot.h"

namespace Pellucida
{
/** The advanced strip's auto-gain readout: one line of text with an optional click dot. It
    catches the mouse only over the dot. */
class AgReadout : public juce::Component
{
public:
    AgReadout();

    ClickHotSpot hotSpot { *this };
    juce::String text;
    bool showDot = false;
    juce::Font font { 11.0f };
    juce::Colour colour { 0xff000000 };
    int justification = juce::Justification::centred;

    /** Recomputes the dot's area from the text, font and size (as painting does). */
    void updateHotSpotArea();

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    float textX() const;
};
} // namespace Pellucida
