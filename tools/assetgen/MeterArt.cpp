/*
 * Draws the gain-reduction meter face at any size, with nearly all geometry scaled by the height
 * H. The face has a vertical gradient (plus a warm glow from below when powered), then a scale arc
 * around a pivot below the face with a thicker accent section. It adds labelled ticks from a
 * dB-to-angle table and minor ticks interpolated from that table, the dB and GR captions, and
 * finally a shade and border along the edges. The powered flag only swaps the palette and the
 * glow.
 */
#include "Art.h"

namespace AssetGen
{
juce::Image drawMeterFace (const Faces& faces, int width, int height, bool powered, bool withAlpha)
{
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const float W = static_cast<float> (width), H = static_cast<float> (height);
    const auto all = image.getBounds().toFloat();

    const juce::Colour top = powered ? juce::Colour (0xfffbf0d2) : juce::Colour (0xffb8b4aa);
    const juce::Colour bottom = powered ? juce::Colour (0xffefd393) : juce::Colour (0xff96928a);
    const juce::Colour ink = powered ? juce::Colour (0xff2a2622) : juce::Colour (0xff4a4844);
    const juce::Colour accent = powered ? juce::Colour (0xffc8412c) : juce::Colour (0xff6e5a52);

    g.setGradientFill (juce::ColourGradient (top, 0, 0, bottom, 0, H, false));
    g.fillRect (all);
    if (powered)
    {
        juce::ColourGradient glow (juce::Colour (0x60fff6dc), W * 0.5f, H * 1.05f, juce::Colour (0x00fff6dc), W * 0.5f, H * 0.2f, true);
        g.setGradientFill (glow);
        g.fillRect (all);
    }

    // Scale: angles clockwise from vertical around the needle's pivot below the face.
    const juce::Point<float> pivot (W * 0.5075f, H * 1.3182f);
    const float arcRadius = H * 0.86f;
    const float degToRad = 0.017453292f;
    struct Mark { float dB; float degrees; const char* label; };
    // Ascending dB with their angles from vertical; the minor ticks below need this order for
    // their segment search.
    const Mark marks[] = { { -20, -45.99f, "20" }, { -10, -36.9f, "10" }, { -7, -28.81f, "7" }, { -5, -20.92f, "5" },
                           { -3, -10.02f, "3" },   { -2, -3.6f, "2" },    { -1, 3.91f, "1" },    { 0, 13.41f, "0" } };

    juce::Path arc;
    // The main arc spans the first to the last mark, -46 to 13.4 degrees.
    arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, -46.0f * degToRad, 13.4f * degToRad, true);
    g.setColour (ink);
    g.strokePath (arc, juce::PathStrokeType (H * 0.012f));
    juce::Path hot;
    // The accent arc sits just outside the main arc and runs from the 3 mark to the 0 mark.
    hot.addCentredArc (pivot.x, pivot.y, arcRadius + H * 0.02f, arcRadius + H * 0.02f, 0.0f, -10.02f * degToRad, 13.4f * degToRad, true);
    g.setColour (accent);
    g.strokePath (hot, juce::PathStrokeType (H * 0.03f));

    const auto labelFont = font (faces.bold, H * 0.105f);
    for (const auto& m : marks)
    {
        const float a = m.degrees * degToRad;
        g.setColour (ink);
        g.drawLine ({ polar (pivot, arcRadius - H * 0.02f, a), polar (pivot, arcRadius + H * 0.075f, a) }, H * 0.016f);
        const auto p = polar (pivot, arcRadius + H * 0.16f, a);
        g.setFont (labelFont);
        g.drawText (m.label, juce::Rectangle<float> (H * 0.3f, H * 0.14f).withCentre (p), juce::Justification::centred, false);
    }
    // Minor ticks between the labelled ones, every dB from -10 to 0 and every 2.5 dB below.
    for (float dB : { -17.5f, -15.0f, -12.5f, -9.0f, -8.0f, -6.0f, -4.0f, -2.5f, -1.5f, -0.5f })
    {
        int i = 0;
        // Stops at the first segment whose upper mark is not below dB; the i + 2 < 8 bound caps i
        // at 6, so marks[i + 1] stays within the eight entries.
        while (i + 2 < 8 && dB > marks[i + 1].dB)
            ++i;
        // Linear interpolation within the segment. Example: -17.5 dB stays in segment 0 (-20 to
        // -10), giving -45.99 + 9.09 x 2.5 / 10 = about -43.72 degrees.
        const float deg = marks[i].degrees + (marks[i + 1].degrees - marks[i].degrees) * (dB - marks[i].dB) / (marks[i + 1].dB - marks[i].dB);
        g.setColour (ink.withAlpha (0.8f));
        g.drawLine ({ polar (pivot, arcRadius, deg * degToRad), polar (pivot, arcRadius + H * 0.045f, deg * degToRad) }, H * 0.009f);
    }

    g.setColour (ink);
    g.setFont (font (faces.bold, H * 0.12f));
    g.drawText ("dB", juce::Rectangle<float> (W * 0.7f, H * 0.16f, W * 0.22f, H * 0.16f), juce::Justification::centred, false);
    g.setFont (font (faces.medium, H * 0.085f));
    g.setColour (ink.withAlpha (0.8f));
    g.drawText ("GR", juce::Rectangle<float> (W * 0.7f, H * 0.31f, W * 0.22f, H * 0.12f), juce::Justification::centred, false);

    // Inner shade along the edges, as if the face sits behind glass.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x55000000), 0, 0, juce::Colour (0x00000000), 0, H * 0.12f, false));
    g.fillRect (all);
    g.setColour (juce::Colour (0x40000000));
    g.drawRect (all, 3.0f);
    return image;
}
} // namespace AssetGen
