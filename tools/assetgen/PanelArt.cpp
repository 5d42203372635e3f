/*
 * Paints the two fixed-size panel backgrounds: the main panel at 2 pixels per design unit and the
 * advanced strip at 3.6. Both start from brushed metal with a fixed seed, so every run gives the
 * same streaks. The rest is captions, tick rings, screws, the meter bezel, shades and grooves,
 * placed at fixed pixel positions that line up with the control boxes named in the comments.
 */
#include "Art.h"

namespace AssetGen
{
namespace
{
void drawScrew (juce::Graphics& g, float cx, float cy, float r)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff0eee9), cx - r, cy - r, juce::Colour (0xff8d8a83), cx + r, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2 * r, 2 * r);
    g.setColour (juce::Colour (0x66000000));
    g.drawEllipse (cx - r, cy - r, 2 * r, 2 * r, 1.2f);
    // The screw slot is a short slanted line across the head, rising from lower left to upper
    // right.
    g.drawLine (cx - r * 0.6f, cy + r * 0.3f, cx + r * 0.6f, cy - r * 0.3f, 2.0f);
}

void drawTickRing (juce::Graphics& g, juce::Point<float> centre, float radius, int count, float dotRadius, juce::Colour colour)
{
    const float sweep = juce::MathConstants<float>::pi * 0.75f;
    g.setColour (colour);
    for (int i = 0; i < count; ++i)
    {
        // Dots are spread evenly over the same 270-degree sweep as the knobs; 11 dots sit 27
        // degrees apart.
        const float a = -sweep + 2.0f * sweep * static_cast<float> (i) / static_cast<float> (count - 1);
        const auto p = polar (centre, radius, a);
        // The end dots and the middle one are 1.5 times larger; with 11 dots the middle one (i =
        // 5) is straight up.
        const float r = (i == 0 || i == count - 1 || i == count / 2) ? dotRadius * 1.5f : dotRadius;
        g.fillEllipse (p.x - r, p.y - r, 2 * r, 2 * r);
    }
}

} // namespace

juce::Image drawMainPanel (const Faces& faces)
{
    // 2 pixels per design unit; the panel covers design y 30 to 394.
    juce::Image image (juce::Image::ARGB, 1760, 730, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const auto all = image.getBounds().toFloat();
    fillBrushedMetal (g, all, Palette::panelTop, Palette::panelBottom, 17, 0.05f);

    // Top edge shadow under the top bar and a highlight line.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x40000000), 0, 0, juce::Colour (0x00000000), 0, 14, false));
    g.fillRect (0.0f, 0.0f, all.getWidth(), 14.0f);

    // Screws sit 26 pixels in from the left, right and top edges, with the lower pair at y 650.
    for (auto [x, y] : { std::pair { 26.0f, 26.0f }, { 1734.0f, 26.0f }, { 26.0f, 650.0f }, { 1734.0f, 650.0f } })
        drawScrew (g, x, y, 9.0f);

    // Brand.
    drawSpacedText (g, "PELLUCIDA", font (faces.bold, 40.0f), 380.0f, 92.0f, 9.0f, Palette::ink);
    drawSpacedText (g, "NEURAL DYNAMICS", font (faces.medium, 17.0f), 380.0f, 130.0f, 6.0f, Palette::inkSoft);

    // Meter bezel (the meter face itself is drawn by the editor at 702, 196, 354 x 190).
    const juce::Rectangle<float> meter (702.0f, 196.0f, 354.0f, 190.0f);
    // The bezel reaches 14 pixels beyond the meter box, and a dark rim 3 pixels wide frames the
    // face's opening.
    const auto bezel = meter.expanded (14.0f);
    juce::Path bezelPath;
    bezelPath.addRoundedRectangle (bezel, 16.0f);
    juce::DropShadow (juce::Colour (0x55000000), 16, { 0, 6 }).drawForPath (g, bezelPath);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3b3e44), 0, bezel.getY(), juce::Colour (0xff17181b), 0, bezel.getBottom(), false));
    g.fillPath (bezelPath);
    g.setColour (juce::Colour (0xff0c0d0f));
    g.fillRoundedRectangle (meter.expanded (3.0f), 6.0f);
    // The caption is centred 26 pixels below the bezel's lower edge.
    drawSpacedText (g, "GAIN REDUCTION", font (faces.bold, 19.0f), meter.getCentreX(), bezel.getBottom() + 26.0f, 4.0f, Palette::ink);

    // Output gain knob (box 372, 264, 258 x 258) and reduction knob (1148, 270, 252 x 252).
    const juce::Point<float> gainCentre (501.0f, 393.0f), reductionCentre (1274.0f, 396.0f);
    // The ring radii (138 and 135) lie 9 pixels outside each box's half width (129 and 126).
    drawTickRing (g, gainCentre, 138.0f, 11, 2.6f, Palette::inkSoft);
    drawTickRing (g, reductionCentre, 135.0f, 11, 2.6f, Palette::inkSoft);
    drawSpacedText (g, "GAIN", font (faces.bold, 22.0f), gainCentre.x, 566.0f, 5.0f, Palette::ink);
    drawSpacedText (g, "REDUCTION", font (faces.bold, 22.0f), reductionCentre.x, 566.0f, 5.0f, Palette::ink);
    const auto small = font (faces.medium, 15.0f);
    // Single characters take no tracking, so drawSpacedText centres them on their plain width.
    drawSpacedText (g, "-", font (faces.bold, 22.0f), gainCentre.x - 112.0f, 520.0f, 0.0f, Palette::inkSoft);
    drawSpacedText (g, "+", font (faces.bold, 22.0f), gainCentre.x + 112.0f, 520.0f, 0.0f, Palette::inkSoft);
    drawSpacedText (g, "0", small, reductionCentre.x - 108.0f, 522.0f, 0.0f, Palette::inkSoft);
    drawSpacedText (g, "100", small, reductionCentre.x + 108.0f, 522.0f, 0.0f, Palette::inkSoft);

    // Mode switch (178, 372, 118 x 234): LIMIT up, COMP down.
    drawSpacedText (g, "MODE", font (faces.bold, 20.0f), 237.0f, 340.0f, 5.0f, Palette::ink);
    drawSpacedText (g, "LIMIT", font (faces.medium, 17.0f), 340.0f, 410.0f, 3.0f, Palette::inkSoft);
    drawSpacedText (g, "COMP", font (faces.medium, 17.0f), 340.0f, 570.0f, 3.0f, Palette::inkSoft);

    // Power switch (1458, 378, 116 x 190): ON up, OFF down.
    drawSpacedText (g, "POWER", font (faces.bold, 20.0f), 1516.0f, 346.0f, 5.0f, Palette::ink);
    drawSpacedText (g, "ON", font (faces.medium, 17.0f), 1612.0f, 410.0f, 3.0f, Palette::inkSoft);
    drawSpacedText (g, "OFF", font (faces.medium, 17.0f), 1612.0f, 536.0f, 3.0f, Palette::inkSoft);

    // Groove where the advanced strip begins (design y 368).
    g.setColour (juce::Colour (0x33000000));
    g.fillRect (0.0f, 674.0f, all.getWidth(), 2.0f);
    g.setColour (juce::Colour (0x55ffffff));
    // The highlight at pixel 676 is design y 368 measured from the panel's top at 30, times 2:
    // (368 - 30) x 2 = 676.
    g.fillRect (0.0f, 676.0f, all.getWidth(), 1.5f);
    return image;
}

juce::Image drawAdvancedStrip (const Faces& faces)
{
    // 3.6 pixels per design unit; the strip covers design y 368 to 488.
    juce::Image image (juce::Image::RGB, 3169, 433, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const auto all = image.getBounds().toFloat();
    fillBrushedMetal (g, all, Palette::stripTop, Palette::stripBottom, 28, 0.05f);
    // A dark shade fades over the top 22 pixels, and a light line covers the top 2 pixels.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x50000000), 0, 0, juce::Colour (0x00000000), 0, 22, false));
    g.fillRect (0.0f, 0.0f, all.getWidth(), 22.0f);
    g.setColour (juce::Colour (0x60ffffff));
    g.fillRect (0.0f, 0.0f, all.getWidth(), 2.0f);

    // Auto gain: switch at 461..778, lamp at 817, 144 (43 x 43), readout at 720..958, 202..256.
    drawSpacedText (g, "AUTO GAIN", font (faces.bold, 30.0f), 900.0f, 92.0f, 6.0f, Palette::ink);
    g.setColour (juce::Colour (0x40000000));
    // The dark disc reaches 8 pixels beyond the 43-pixel lamp box on every side: 817 - 8 = 809 and
    // 43 + 16 = 59.
    g.fillEllipse (809.0f, 136.0f, 59.0f, 59.0f);
    // The readout box sits slightly inside the readout area of 720..958 by 202..256.
    const juce::Rectangle<float> readout (724.0f, 204.0f, 230.0f, 52.0f);
    g.setColour (juce::Colour (0xffe9e5da));
    g.fillRoundedRectangle (readout, 10.0f);
    g.setColour (juce::Colour (0x50000000));
    g.drawRoundedRectangle (readout, 10.0f, 2.0f);
    drawSpacedText (g, "MAKE-UP", font (faces.medium, 22.0f), 1010.0f, 166.0f, 3.0f, Palette::inkSoft);

    // Knob captions to the right of each knob (centres 1273, 1895, 2547 at y 204).
    auto caption = [&] (const char* top, const char* bottom, float x) {
        // Two-line captions put the first line at y 182 and the second at y 228; an empty second
        // string centres the single line at 204, the knobs' centre height.
        drawSpacedText (g, top, font (faces.bold, 30.0f), x, bottom[0] != 0 ? 182.0f : 204.0f, 5.0f, Palette::ink);
        if (bottom[0] != 0)
            drawSpacedText (g, bottom, font (faces.medium, 26.0f), x, 228.0f, 5.0f, Palette::inkSoft);
    };
    // Caption x positions lie to the right of the knob centres, such as 1588 for the knob at 1273.
    caption ("INPUT", "TRIM", 1588.0f);
    caption ("OUTPUT", "TRIM", 2228.0f);
    caption ("MIX", "", 2862.0f);
    return image;
}
} // namespace AssetGen
