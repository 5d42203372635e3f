/*
 * Builds an EditorLayout from the embedded JSON layout description and maps its artwork boxes into
 * editor coordinates. parse reads each box and the filmstrip counts independently, so a missing
 * object or key leaves only that field at zero or at its fallback rather than failing the whole
 * record. read feeds the embedded asset to parse, or returns the struct's defaults when the asset
 * is empty. mapRect scales a box by the ratio of the target area's size to the wood box's size.
 */
#include "ui/EditorLayout.h"

#include "ui/assets/EmbeddedAssets.h"

namespace Pellucida
{
namespace
{
// A value that is not an object gives an all-zero box; inside an object each missing key reads as
// 0 on its own.
EditorLayout::Box readBox (const juce::var& v)
{
    EditorLayout::Box b;
    if (auto* object = v.getDynamicObject())
    {
        auto get = [object] (const char* key) {
            return object->hasProperty (key) ? static_cast<int> (object->getProperty (key)) : 0;
        };
        b = { get ("x"), get ("y"), get ("w"), get ("h") };
    }
    return b;
}

// The fallback is used only when the key is absent; a present key is cast to int whatever its JSON
// type.
int readInt (juce::DynamicObject& object, const char* key, int fallback)
{
    return object.hasProperty (key) ? static_cast<int> (object.getProperty (key)) : fallback;
}

int roundHalfEven (float v) noexcept
{
    return juce::roundToInt (v);
}
} // namespace

EditorLayout EditorLayout::parse (const juce::String& jsonText)
{
    EditorLayout layout;
    const auto root = juce::JSON::parse (jsonText);
    auto* object = root.getDynamicObject();
    // Text that does not parse to a JSON object gives the struct's defaults.
    if (object == nullptr)
        return layout;

    if (auto* size = object->getProperty ("source_image_size").getDynamicObject())
    {
        layout.sourceWidth = readInt (*size, "w", 0);
        layout.sourceHeight = readInt (*size, "h", 0);
    }
    layout.woodBox = readBox (object->getProperty ("wood_box"));
    layout.switchLeft = readBox (object->getProperty ("switch_left"));
    layout.switchRight = readBox (object->getProperty ("switch_right"));
    layout.knobLeft = readBox (object->getProperty ("knob_left"));
    layout.knobRight = readBox (object->getProperty ("knob_right"));
    layout.meter = readBox (object->getProperty ("meter"));
    // Without a filmstrip object the left and right frame counts stay at the struct's 0, not at
    // knobFrames; with one, each falls back to the knob_frames value read just before it.
    if (auto* film = object->getProperty ("filmstrip").getDynamicObject())
    {
        layout.knobFrames = readInt (*film, "knob_frames", 64);
        layout.knobLeftFrames = readInt (*film, "knob_left_frames", layout.knobFrames);
        layout.knobRightFrames = readInt (*film, "knob_right_frames", layout.knobFrames);
        layout.knobFrameSize = readInt (*film, "knob_frame_size", 240);
        layout.switchFrames = readInt (*film, "switch_frames", 2);
    }
    return layout;
}

EditorLayout EditorLayout::read()
{
    const auto asset = EmbeddedAssets::get (EmbeddedAssets::layoutDescription);
    if (asset.isEmpty())
        return {};
    return parse (juce::String::fromUTF8 (asset.data, static_cast<int> (asset.size)));
}

// Example: a wood box 1000 by 250 and a target 880 by 220 at y 30 give sx = sy = 0.88, so a box at
// (100, 50, 200, 100) maps to (88, 74, 176, 88).
juce::Rectangle<int> EditorLayout::mapRect (const Box& r, juce::Rectangle<int> target) const
{
    if (woodBox.w <= 0 || woodBox.h <= 0)
        return {};
    const float sx = static_cast<float> (target.getWidth()) / static_cast<float> (woodBox.w);
    const float sy = static_cast<float> (target.getHeight()) / static_cast<float> (woodBox.h);
    return { target.getX() + roundHalfEven (static_cast<float> (r.x) * sx), target.getY() + roundHalfEven (static_cast<float> (r.y) * sy),
             roundHalfEven (static_cast<float> (r.w) * sx), roundHalfEven (static_cast<float> (r.h) * sy) };
}
} // namespace Pellucida
