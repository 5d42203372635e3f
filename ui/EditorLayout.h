#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Pellucida
{
/** Where the main panel's controls sit on the panel artwork, read from the embedded layout
    description (JSON). Rectangles are in artwork pixels; mapRect turns them into design units. */
struct EditorLayout
{
    struct Box
    {
        int x = 0, y = 0, w = 0, h = 0;
        bool operator== (const Box& o) const noexcept { return x == o.x && y == o.y && w == o.w && h == o.h; }
    };

    int sourceWidth = 0, sourceHeight = 0;
    Box woodBox, switchLeft, switchRight, knobLeft, knobRight, meter;
    int knobFrames = 64;
    int knobLeftFrames = 0;
    int knobRightFrames = 0;
    int knobFrameSize = 240;
    int switchFrames = 2;

    /** The record read from the embedded description; defaults where it cannot be read. */
    static EditorLayout read();
    /** The record read from a JSON text. */
    static EditorLayout parse (const juce::String& jsonText);

    /** An artwork rectangle scaled into a target area by the wood box's size (the wood box's own
        origin is not subtracted); empty when the wood box is empty. */
    juce::Rectangle<int> mapRect (const Box& r, juce::Rectangle<int> target) const;
};
} // namespace Pellucida
