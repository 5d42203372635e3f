/*
 * Paints the bypass cover: a black fill at alpha 153 of 255 (60 %) over the whole area, and then,
 * only when the area is not empty, the word "Bypassed" twice, sheared: first a translucent black
 * shadow copy offset down and right, then a white copy on top.
 */
#include "ui/panels/BypassDimOverlay.h"

#include "ui/look/InterFonts.h"

namespace Pellucida
{
BypassDimOverlay::BypassDimOverlay()
{
    setName ("bypassDim");
}

void BypassDimOverlay::paint (juce::Graphics& g)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    g.fillAll (juce::Colour (static_cast<juce::uint8> (0), 0, 0, static_cast<juce::uint8> (153)));
    if (W <= 0.0f || H <= 0.0f)
        return;
    // For 800 by 400, min(56, 44) gives 44 px text and a 1.98 px shadow offset.
    const float textHeight = textHeightFor (W, H);
    juce::Graphics::ScopedSaveState state (g);
    // x' = x - 0.22 y + 0.22 (H / 2): the text leans right about the horizontal centre line.
    g.addTransform (juce::AffineTransform (1.0f, -0.22f, 0.22f * H * 0.5f, 0.0f, 1.0f, 0.0f));
    g.setFont (makeFont (0, textHeight));
    const float s = shadowOffsetFor (textHeight);
    g.setColour (juce::Colour (static_cast<juce::uint8> (0), 0, 0, static_cast<juce::uint8> (140)));
    g.drawText ("Bypassed", juce::Rectangle<float> (s, s, W, H), juce::Justification::centred, false);
    g.setColour (juce::Colours::white);
    g.drawText ("Bypassed", juce::Rectangle<float> (0.0f, 0.0f, W, H), juce::Justification::centred, false);
}
} // namespace Pellucida
