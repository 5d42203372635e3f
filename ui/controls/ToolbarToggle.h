#pragma once

#include "ui/controls/ClickHotSpot.h"

namespace Pellucida
{
/** The top bar's text toggle ("AUTO GAIN"): white text, a smaller text after it (the make-up
    readout) and an optional click dot. */
class ToolbarToggle : public juce::Button
{
public:
    explicit ToolbarToggle (const juce::String& mainText);

    juce::String mainText;
    juce::String subText;
    ClickHotSpot hotSpot { *this };
    juce::Font mainFont { 14.0f };
    juce::Font subFont { 12.0f };
    std::function<void (const juce::MouseEvent&)> onRightClick;
    float textOffsetY = 0.5f;

    void paintButton (juce::Graphics& g, bool over, bool down) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
};

/** An alpha byte from a 0..1 alpha: 0 at or below 0, 255 at or above 1, else rounded. */
juce::uint8 alphaByte (float alpha) noexcept;
} // namespace Pellucida
