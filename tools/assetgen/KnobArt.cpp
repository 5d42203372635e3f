/*
 * Renders the 384-pixel knob images. drawKnobFrame paints layers in a fixed order, each over the
 * last: the faint full track, then the coloured value arc, then the shadowed, knurled body with
 * its domed cap, then the indicator line. drawKnobBody is the frame at position 0 with neither
 * indicator nor arc, and the highlight reference puts that body on black. writeFrameSet renders
 * frames spread evenly over the range and packs their PNGs behind a header and an offset table.
 */
#include "Art.h"

#include <cmath>

namespace AssetGen
{
namespace
{
constexpr int frameSize = 384;
// Angles follow polar(): 0 is straight up and positive is clockwise, so the knob turns from -sweep
// to +sweep.
constexpr float sweep = juce::MathConstants<float>::pi * 0.75f; // 135 degrees each side of straight up
const juce::Point<float> centre { frameSize * 0.5f, frameSize * 0.5f };
constexpr float trackRadius = 172.0f;
constexpr float trackWidth = 13.0f;
constexpr float bodyRadius = 142.0f;

void drawTrack (juce::Graphics& g)
{
    juce::Path track;
    track.addCentredArc (centre.x, centre.y, trackRadius, trackRadius, 0.0f, -sweep, sweep, true);
    g.setColour (juce::Colour (0x38000000));
    g.strokePath (track, juce::PathStrokeType (trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawValueArc (juce::Graphics& g, const KnobArt& art, float position)
{
    // Position maps linearly onto the sweep: 0 gives -sweep, 0.5 gives straight up, 1 gives
    // +sweep.
    const float angle = -sweep + 2.0f * sweep * position;
    // Bipolar arcs start at straight up, the others at the minimum. Example: bipolar at 0.25 gives
    // an angle of -0.375 pi, lower than 0, so the swap makes the arc run from -0.375 pi to 0.
    float from = art.style == KnobStyle::bipolar ? 0.0f : -sweep;
    float to = angle;
    if (to < from)
        std::swap (from, to);
    // No arc is drawn when the value sits at the arc's start, such as bipolar at 0.5 or unipolar
    // at 0.
    if (to - from < 0.002f)
        return;
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, trackRadius, trackRadius, 0.0f, from, to, true);
    g.setColour (art.arcColour);
    g.strokePath (arc, juce::PathStrokeType (trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawBody (juce::Graphics& g)
{
    // Soft shadow under the body.
    juce::Path disc;
    disc.addEllipse (centre.x - bodyRadius, centre.y - bodyRadius, bodyRadius * 2.0f, bodyRadius * 2.0f);
    // The shadow (radius 18, offset 8 down) is drawn first so the skirt fill covers all of it
    // except the part below the disc.
    juce::DropShadow (juce::Colour (0x80000000), 18, { 0, 8 }).drawForPath (g, disc);

    // Outer skirt with a light rim at the top.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a5e66), centre.x, centre.y - bodyRadius,
                                             juce::Colour (0xff121316), centre.x, centre.y + bodyRadius, false));
    g.fillPath (disc);

    // Fine knurling on the skirt.
    for (int i = 0; i < 72; ++i)
    {
        // 72 strokes 5 degrees apart, in a ring from radius 130 to 140.
        const float a = juce::MathConstants<float>::twoPi * static_cast<float> (i) / 72.0f;
        const auto p0 = polar (centre, bodyRadius - 12.0f, a);
        const auto p1 = polar (centre, bodyRadius - 2.0f, a);
        g.setColour (juce::Colour (0x30000000));
        g.drawLine ({ p0, p1 }, 2.0f);
    }

    // The cap: a brushed, slightly domed top.
    const float capRadius = bodyRadius - 16.0f;
    juce::Path cap;
    cap.addEllipse (centre.x - capRadius, centre.y - capRadius, capRadius * 2.0f, capRadius * 2.0f);
    juce::ColourGradient capFill (Palette::knobLight, centre.x - capRadius * 0.4f, centre.y - capRadius * 0.9f,
                                  Palette::knobDark, centre.x + capRadius * 0.5f, centre.y + capRadius, false);
    g.setGradientFill (capFill);
    g.fillPath (cap);
    g.setColour (juce::Colour (0x55ffffff));
    g.drawEllipse (centre.x - capRadius, centre.y - capRadius, capRadius * 2.0f, capRadius * 2.0f, 1.5f);

    // A soft sheen in the upper left.
    juce::ColourGradient sheen (juce::Colour (0x30ffffff), centre.x - capRadius * 0.35f, centre.y - capRadius * 0.5f,
                                juce::Colour (0x00ffffff), centre.x - capRadius * 0.35f + capRadius * 0.8f,
                                centre.y - capRadius * 0.5f + capRadius * 0.8f, true);
    g.setGradientFill (sheen);
    g.fillPath (cap);
}

void drawIndicator (juce::Graphics& g, float position)
{
    const float angle = -sweep + 2.0f * sweep * position;
    // The line runs from radius 58 to 118; the dark 16-pixel stroke under the light 11-pixel one
    // leaves a 2.5-pixel outline on each side.
    const auto inner = polar (centre, 58.0f, angle);
    const auto outer = polar (centre, bodyRadius - 24.0f, angle);
    juce::Path line;
    line.startNewSubPath (inner);
    line.lineTo (outer);
    g.setColour (juce::Colour (0x70000000));
    g.strokePath (line, juce::PathStrokeType (16.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xfff4f1ea));
    g.strokePath (line, juce::PathStrokeType (11.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

juce::Image drawKnobFrame (const KnobArt& art, float position, bool withIndicator, bool withValueArc)
{
    juce::Image image (juce::Image::ARGB, frameSize, frameSize, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    drawTrack (g);
    // Plain knobs never get an arc, even when one is asked for.
    if (withValueArc && art.style != KnobStyle::plain)
        drawValueArc (g, art, position);
    drawBody (g);
    if (withIndicator)
        drawIndicator (g, position);
    return image;
}

juce::Image drawKnobBody (const KnobArt& art)
{
    return drawKnobFrame (art, 0.0f, false, false);
}

juce::Image drawKnobHighlightReference (const KnobArt& art)
{
    // RGB has no alpha: black is filled first and the body is drawn over it, so the body's
    // transparent surroundings come out black.
    juce::Image image (juce::Image::RGB, frameSize, frameSize, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.drawImageAt (drawKnobBody (art), 0, 0);
    return image;
}

juce::MemoryBlock writeFrameSet (const KnobArt& art, int frameCount)
{
    juce::Array<juce::MemoryBlock> frames;
    for (int i = 0; i < frameCount; ++i)
    {
        // Frames are spaced evenly from 0 to 1 inclusive: 5 frames give 0, 0.25, 0.5, 0.75 and 1.
        // A single frame sits at 0, and a count of 0 or less writes only the header.
        const float position = frameCount > 1 ? static_cast<float> (i) / static_cast<float> (frameCount - 1) : 0.0f;
        frames.add (encodePng (drawKnobFrame (art, position, true, true)));
    }

    juce::MemoryOutputStream out;
    out.write ("VFS1", 4);
    // The 16-byte header is the tag, then frame count, width and height as 32-bit ints
    // (little-endian in JUCE's writeInt).
    out.writeInt (frameCount);
    out.writeInt (frameSize);
    out.writeInt (frameSize);
    // The first PNG begins after the header and an 8-byte offset and size entry per frame; 3
    // frames put it at byte 40.
    auto offset = static_cast<juce::uint32> (16 + 8 * frameCount);
    for (const auto& frame : frames)
    {
        out.writeInt (static_cast<int> (offset));
        out.writeInt (static_cast<int> (frame.getSize()));
        // Offsets are consecutive, because the data below is written in the same order as this
        // table.
        offset += static_cast<juce::uint32> (frame.getSize());
    }
    for (const auto& frame : frames)
        out.write (frame.getData(), frame.getSize());
    return out.getMemoryBlock();
}
} // namespace AssetGen
