/*
 * Draws switch and lamp images, most of them as frames stacked vertically in one image: a toggle
 * lever up and then down, a single rocker frame per call, and a lamp dark and then lit.
 * drawLeverSwitch clips each of its two frames and hands the frame's centre and a fitted size to
 * the file-local drawLever, which paints the nut, the bat and its accent dot. The rocker is drawn
 * onto an opaque gradient matched to the strip's colours, with labels in the Faces fonts.
 */
#include "Art.h"

namespace AssetGen
{
namespace
{
// Paints a shadowed round nut with a dark hole at (cx, cy), then a tapered bat reaching 0.62 x
// size up or down from the centre, with an accent dot in its round tip; every measure scales with
// size, and shadow radii and offsets are truncated to whole pixels.
void drawLever (juce::Graphics& g, float cx, float cy, float size, bool up, juce::Colour accent)
{
    // Mounting nut.
    const float nut = size * 0.30f;
    juce::Path nutPath;
    nutPath.addEllipse (cx - nut, cy - nut, 2 * nut, 2 * nut);
    // With size 175 the shadow radius is int (14.0) = 14 and its downward offset int (5.25) = 5.
    juce::DropShadow (juce::Colour (0x70000000), static_cast<int> (size * 0.08f), { 0, static_cast<int> (size * 0.03f) }).drawForPath (g, nutPath);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6b6f77), cx, cy - nut, juce::Colour (0xff1d1f23), cx, cy + nut, false));
    g.fillPath (nutPath);
    // The hole's radius is 0.62 of the nut's radius.
    const float ring = nut * 0.62f;
    g.setColour (juce::Colour (0xff0d0e10));
    g.fillEllipse (cx - ring, cy - ring, 2 * ring, 2 * ring);

    // The bat: a tapered chrome lever with a round tip.
    const float length = size * 0.62f;
    // Screen y grows downward, so -1 puts the tip above the nut.
    const float dir = up ? -1.0f : 1.0f;
    const float tipY = cy + dir * length;
    // The tip is wider than the base, so the bat widens toward its end.
    const float baseHalf = size * 0.075f, tipHalf = size * 0.11f;
    juce::Path bat;
    bat.startNewSubPath (cx - baseHalf, cy);
    // The far corners sit at 0.8 of the tip radius, inside the tip disc, so the sides run into the
    // round tip without a visible corner.
    bat.lineTo (cx - tipHalf * 0.8f, tipY);
    bat.lineTo (cx + tipHalf * 0.8f, tipY);
    bat.lineTo (cx + baseHalf, cy);
    bat.closeSubPath();
    // Added to the same path so that the shadow and the chrome fill treat the bat and its tip as
    // one shape.
    bat.addEllipse (cx - tipHalf, tipY - tipHalf, 2 * tipHalf, 2 * tipHalf);
    juce::DropShadow (juce::Colour (0x80000000), static_cast<int> (size * 0.06f), { static_cast<int> (size * 0.02f), static_cast<int> (size * 0.05f) }).drawForPath (g, bat);
    // Both gradient points share y 0, so the shading varies only across the bat's width.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff7f7f5), cx - tipHalf, 0, juce::Colour (0xff8a8d93), cx + tipHalf, 0, false));
    g.fillPath (bat);
    g.setColour (accent);
    g.fillEllipse (cx - tipHalf * 0.45f, tipY - tipHalf * 0.45f, tipHalf * 0.9f, tipHalf * 0.9f);
}
} // namespace

// Returns an image twice frameHeight tall; ARGB images stay transparent behind the lever, RGB ones
// get the background gradient.
juce::Image drawLeverSwitch (int frameWidth, int frameHeight, bool withAlpha, juce::Colour backgroundTop,
                             juce::Colour backgroundBottom, juce::Colour accent)
{
    // Frame 0 (top half): lever up; frame 1 (bottom half): lever down.
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, frameWidth, frameHeight * 2, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const float w = static_cast<float> (frameWidth), h = static_cast<float> (frameHeight);
    for (int frame = 0; frame < 2; ++frame)
    {
        // Frame 1 starts one frame height down, for example at y 350 for 350 px frames.
        const float y0 = h * static_cast<float> (frame);
        juce::Graphics::ScopedSaveState state (g);
        // Keeps the lever's drop shadows from spilling into the other frame.
        g.reduceClipRegion (0, static_cast<int> (y0), frameWidth, frameHeight);
        if (! withAlpha)
        {
            g.setGradientFill (juce::ColourGradient (backgroundTop, 0, y0, backgroundBottom, 0, y0 + h, false));
            g.fillRect (0.0f, y0, w, h);
        }
        // For 175 x 350 frames size is min (175, 217) = 175; for 173 x 284 it is min (173, 176.08)
        // = 173.
        const float size = std::min (w, h * 0.62f);
        drawLever (g, w * 0.5f, y0 + h * 0.5f, size, frame == 0, accent);
    }
    return image;
}

juce::Image drawRockerFrame (int width, int height, bool on, const Faces& faces)
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const float w = static_cast<float> (width), h = static_cast<float> (height);
    // The strip's colour at the switch's place (strip rows 21 to 343 of 433).
    g.setGradientFill (juce::ColourGradient (Palette::stripTop.interpolatedWith (Palette::stripBottom, 0.05f), 0, 0,
                                             Palette::stripTop.interpolatedWith (Palette::stripBottom, 0.8f), 0, h, false));
    // Covers every pixel, since the RGB image has no transparency to leave.
    g.fillAll();

    // The plate is centred, taking 60 % of the width and 80 % of the height.
    const auto plate = juce::Rectangle<float> (w * 0.2f, h * 0.1f, w * 0.6f, h * 0.8f);
    juce::Path platePath;
    platePath.addRoundedRectangle (plate, w * 0.08f);
    // The shadow's radius and offset are fixed pixels and do not scale with the frame.
    juce::DropShadow (juce::Colour (0x70000000), 14, { 0, 6 }).drawForPath (g, platePath);
    g.setColour (juce::Colour (0xff1a1b1e));
    g.fillPath (platePath);

    // The rocker: the pressed half is darker, the raised half catches the light.
    const auto rocker = plate.reduced (w * 0.045f);
    const auto upper = rocker.withHeight (rocker.getHeight() * 0.5f);
    const auto lower = rocker.withTrimmedTop (rocker.getHeight() * 0.5f);
    const juce::Colour raised (0xff4d5159), pressed (0xff2a2c31);
    // When on, the upper half is the pressed one; when off, the upper half is raised and
    // brightened by 0.2, while the lower half is pressed.
    g.setGradientFill (juce::ColourGradient (on ? pressed : raised.brighter (0.2f), 0, upper.getY(), on ? pressed.darker (0.2f) : raised, 0, upper.getBottom(), false));
    g.fillRoundedRectangle (upper, w * 0.04f);
    g.setGradientFill (juce::ColourGradient (on ? raised : pressed, 0, lower.getY(), on ? raised.darker (0.3f) : pressed.darker (0.3f), 0, lower.getBottom(), false));
    g.fillRoundedRectangle (lower, w * 0.04f);

    g.setFont (font (faces.bold, h * 0.11f));
    // Each label is bright on the half that matches the state and dimmed on the other.
    g.setColour (on ? Palette::accent : juce::Colour (0xff8d9098));
    g.drawText ("ON", upper, juce::Justification::centred, false);
    g.setColour (on ? juce::Colour (0xff6d7078) : juce::Colour (0xffd8d9dc));
    g.drawText ("OFF", lower, juce::Justification::centred, false);
    return image;
}

juce::Image drawLamp()
{
    // 40 x 80: the dark lamp above, the lit lamp below.
    juce::Image image (juce::Image::ARGB, 40, 80, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    for (int frame = 0; frame < 2; ++frame)
    {
        // Frame 1, the lit lamp, starts at y 40.
        const float y = 40.0f * static_cast<float> (frame);
        const bool lit = frame == 1;
        if (lit)
        {
            // A radial gradient centred in the frame, fading to zero alpha 19 px out, which gives
            // the lit lamp its glow.
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xaaffb347), 20, y + 20, juce::Colour (0x00ffb347), 20, y + 1, true));
            g.fillEllipse (0, y, 40, 40);
        }
        g.setColour (juce::Colour (0xff1a1a1a));
        // A 26 px dark bezel behind the 22 px core.
        g.fillEllipse (7, y + 7, 26, 26);
        const juce::Colour core = lit ? juce::Colour (0xffffc35c) : juce::Colour (0xff5b4524);
        // A radial gradient from an off-centre highlight at (17, y + 15), with a radius of about
        // 16.3 px set by the point (20, y + 31).
        g.setGradientFill (juce::ColourGradient (core.brighter (lit ? 0.5f : 0.2f), 17, y + 15, core.darker (0.4f), 20, y + 31, true));
        g.fillEllipse (9, y + 9, 22, 22);
        g.setColour (juce::Colour (lit ? 0x90ffffff : 0x40ffffff));
        // A small highlight, more opaque when lit.
        g.fillEllipse (14, y + 12, 7, 5);
    }
    return image;
}
} // namespace AssetGen
