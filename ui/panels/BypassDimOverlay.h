#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** Darkens the main area and writes a large slanted "Bypassed" while the host bypass is on;
    the editor shows, fades and hides it. */
class BypassDimOverlay : public juce::Component
{
public:
    BypassDimOverlay();

    static float textHeightFor (float width, float height) noexcept { return std::min (height * 0.14f, width * 0.055f); }
    static float shadowOffsetFor (float textHeight) noexcept { return std::max (textHeight * 0.045f, 1.0f); }

    void paint (juce::Graphics& g) override;
};
} // namespace Pellucida
