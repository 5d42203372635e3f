#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Pellucida
{
/** The embedded Inter faces: weight 1 Medium, 2 Bold, anything else Regular. Created once per
    process on first use and shared by every font made from them. Message thread. */
juce::Typeface::Ptr getInterTypeface (int weight);

/** A font of the Inter face of that weight, height in pixels. */
juce::Font makeFont (int weight, float height);
} // namespace Pellucida
