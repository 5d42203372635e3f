#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** The desktop default look-and-feel while a processor lives: alert-window fonts and the
    window corner resizer. */
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    /** The installed face that stands in for a family name this machine may not have. */
    static juce::String installedFamilyFor (const juce::String& family);
};
} // namespace Pellucida
