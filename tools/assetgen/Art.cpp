/*
 * Shared drawing helpers for the asset images. loadFaces reads the three font files, font() builds
 * a sized font that falls back to the default font when a face is missing, and drawSpacedText lays
 * out letter-spaced text centred on a point. fillBrushedMetal paints a seeded gradient with
 * streaks, polar() converts angle and radius to a point, and writePng writes the result of
 * encodePng to a file.
 */
#include "Art.h"

#include <cmath>

namespace AssetGen
{
Faces loadFaces (const juce::File& folder)
{
    auto load = [&folder] (const char* name) -> juce::Typeface::Ptr {
        juce::MemoryBlock data;
        // An unreadable or empty file yields a null face instead of a typeface built from nothing.
        if (! folder.getChildFile (name).loadFileAsData (data) || data.getSize() == 0)
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    };
    // The brace order fills Faces' members regular, medium and bold in turn.
    return { load ("Inter-Regular.otf"), load ("Inter-Medium.otf"), load ("Inter-Bold.otf") };
}

juce::Font font (const juce::Typeface::Ptr& face, float height)
{
    // A null face falls back to the default font, so the images still draw without the font files.
    juce::Font f = face != nullptr ? juce::Font (face) : juce::Font();
    return f.withHeight (height);
}

void drawSpacedText (juce::Graphics& g, const juce::String& text, const juce::Font& f, float cx, float cy,
                     float tracking, juce::Colour colour)
{
    juce::GlyphArrangement glyphs;
    float x = 0.0f;
    // Each character is placed as its own glyph at x, and x then moves on by its width plus
    // tracking. Example: "AB" with widths 10 and 12 and tracking 5 puts A at 0 and B at 15, and x
    // ends at 32.
    for (auto c : text)
    {
        const juce::String letter = juce::String::charToString (c);
        glyphs.addLineOfText (f, letter, x, 0.0f);
        x += f.getStringWidthFloat (letter) + tracking;
    }
    // Dropping the last tracking leaves x as the text's width (27 in the example), which the
    // horizontal centring halves; vertical centring uses the glyphs' own bounding box.
    x -= tracking;
    const auto box = glyphs.getBoundingBox (0, -1, true);
    g.setColour (colour);
    glyphs.draw (g, juce::AffineTransform::translation (cx - x * 0.5f, cy - box.getCentreY()));
}

void fillBrushedMetal (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour top, juce::Colour bottom,
                       int seed, float streakAlpha)
{
    g.setGradientFill (juce::ColourGradient (top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(), false));
    g.fillRect (area);
    juce::Random random (seed);
    // One streak per two thirds of a pixel of height; an area 730 high gets 1095 streaks.
    const int lines = static_cast<int> (area.getHeight() * 1.5f);
    for (int i = 0; i < lines; ++i)
    {
        const float y = area.getY() + random.nextFloat() * area.getHeight();
        // Streaks start between 10% of the width left of the area and 70% into it; the
        // intersection below clips any part outside the area.
        const float x = area.getX() + random.nextFloat() * area.getWidth() * 0.8f - area.getWidth() * 0.1f;
        const float w = area.getWidth() * (0.2f + random.nextFloat() * 0.6f);
        const bool light = random.nextBool();
        g.setColour ((light ? juce::Colours::white : juce::Colours::black).withAlpha (streakAlpha * random.nextFloat()));
        g.fillRect (juce::Rectangle<float> (x, y, w, 1.0f).getIntersection (area));
    }
}

juce::Point<float> polar (juce::Point<float> centre, float radius, float radians)
{
    // Screen y grows downwards, so sin for x and minus cos for y put 0 straight up with angles
    // turning clockwise; pi / 2 lands radius to the right of the centre.
    return { centre.x + std::sin (radians) * radius, centre.y - std::cos (radians) * radius };
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    const auto data = encodePng (image);
    // Fails if encoding gave no bytes or the file could not be replaced.
    return data.getSize() > 0 && file.replaceWithData (data.getData(), data.getSize());
}
} // namespace AssetGen
