/*
 * Supplies alert-window fonts and a corner resizer for the JUCE look-and-feel. Font families that
 * are not installed fall back to the default sans-serif face.
 */
#include "core/CustomLookAndFeel.h"

#include <cmath>

namespace Pellucida
{
juce::String CustomLookAndFeel::installedFamilyFor (const juce::String& family)
{
    // A family that is not installed draws nothing here, so fall back to the system's sans face.
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    return installed.contains (family) ? family : juce::Font::getDefaultSansSerifFontName();
}

juce::Font CustomLookAndFeel::getAlertWindowTitleFont()
{
    return juce::Font (installedFamilyFor ("Helvetica"), "Regular", 20.0f);
}

juce::Font CustomLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font (installedFamilyFor ("Helvetica"), "Light", 14.0f);
}

void CustomLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const float alpha = (isMouseOver || isMouseDragging) ? 0.55f : 0.3f;
    // Converts alpha to a byte. 0.55 gives lround(140.25) = 140, and 0.3 gives lround(76.5) = 77.
    g.setColour (juce::Colours::white.withAlpha (static_cast<juce::uint8> (juce::jlimit (0, 255, (int) std::lround (alpha * 255.0f)))));

    const float width = static_cast<float> (w);
    const float height = static_cast<float> (h);
    // Draws three diagonals at offsets of a quarter, half and three quarters of the width, each
    // running from the bottom edge to the right edge, inset by 1.5 px.
    for (int i = 1; i <= 3; ++i)
    {
        const float offset = static_cast<float> (i) * width * 0.25f;
        g.drawLine (width - offset, height - 1.5f, width - 1.5f, height - offset, 1.4f);
    }
}
} // namespace Pellucida
