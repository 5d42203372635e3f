#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Pellucida
{
/** A two-state switch drawn from a two-frame image (frames one above the other), optionally
    through a mask whose border fades out; toggles on a click or a vertical drag. Message thread. */
class FilmstripToggleButton : public juce::ToggleButton
{
public:
    explicit FilmstripToggleButton (const juce::String& componentName);

    void setStrip (const juce::Image& image, int edgeRadius);
    void setInverted();

    /** Called for right presses instead of the button's own handling, when set. */
    std::function<void (const juce::MouseEvent&)> onRightClick;

    /** The frame shown now: the toggle state, negated when inverted. */
    int shownFrame() const noexcept { return (getToggleState() != inverted) ? 1 : 0; }
    bool usesMask() const noexcept;
    /** The mask alpha (0..255) of a pixel for a component of that size and edge. */
    static int maskAlpha (int x, int y, int width, int height, int edgeRadius) noexcept;

    void paintButton (juce::Graphics& g, bool over, bool down) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    juce::Image strip;
    int frameCount = 0;
    bool horizontal = true;
    int frameWidth = 0, frameHeight = 0;
    bool inverted = false;
    int edgeRadius = 0;
    bool dragToggled = false;
};
} // namespace Pellucida
