#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Pellucida
{
/** A small click dot drawn after a text, reacting to hover and click on its own without pressing
    the control that holds it. Mode 0: no dot; 1: dot shown; 2: clickable but not drawn. */
class ClickHotSpot
{
public:
    explicit ClickHotSpot (juce::Component& ownerComponent) : owner (ownerComponent) {}

    std::function<void()> onClick;
    int mode = 0;
    bool hovered = false;
    bool pressed = false;
    juce::Rectangle<float> area;

    bool hitTest (juce::Point<float> p) const;
    void setHovered (bool on);
    /** Ends a press: calls onClick when released on the dot. False when the dot was not pressed. */
    bool mouseUp (juce::Point<float> p);
    void paint (juce::Graphics& g, juce::Colour colour) const;

private:
    juce::Component& owner;
};
} // namespace Pellucida
