/*
 * Draws three editor images with JUCE software graphics: a preset button in a plain or highlighted
 * state, a lens-shaped logo mark, and a large about-box background that embeds a freshly drawn
 * logo mark under two lines of spaced title text. Each function makes a new transparent ARGB
 * image, paints it through a local Graphics context and returns it; fonts come from the Faces
 * passed in, which the logo mark does not use.
 */
#include "Art.h"

namespace AssetGen
{
juce::Image drawPresetButton (const Faces& faces, const juce::String& text, bool second)
{
    juce::Image image (juce::Image::ARGB, 160, 60, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // Inset 4 px left and right and 6 px top and bottom in the 160 x 60 image, so the 2 px outline
    // stays inside the image.
    const juce::Rectangle<float> area (4.0f, 6.0f, 152.0f, 48.0f);
    g.setColour (second ? juce::Colour (0xff4878a8) : juce::Colour (0xff2e333d));
    g.fillRoundedRectangle (area, 10.0f);
    g.setColour (second ? juce::Colour (0xff6a98c8) : juce::Colour (0xff454b57));
    g.drawRoundedRectangle (area, 10.0f, 2.0f);
    // The highlighted state draws its label in fully opaque white, the plain one at 85 % opacity.
    g.setColour (juce::Colours::white.withAlpha (second ? 1.0f : 0.85f));
    g.setFont (font (faces.bold, 24.0f));
    g.drawText (text, area, juce::Justification::centred, false);
    return image;
}

juce::Image drawLogoMark (const Faces&)
{
    // A lens: two overlapping discs with a bright intersection.
    juce::Image image (juce::Image::ARGB, 256, 255, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff26272a));
    g.fillEllipse (18.0f, 48.0f, 160.0f, 160.0f);
    g.setColour (juce::Colour (0xff8a8d93));
    g.fillEllipse (78.0f, 48.0f, 160.0f, 160.0f);
    // The paths repeat the two discs so that clipping to the left disc and then filling the right
    // one paints only their overlap.
    juce::Path a, b;
    a.addEllipse (18.0f, 48.0f, 160.0f, 160.0f);
    b.addEllipse (78.0f, 48.0f, 160.0f, 160.0f);
    // The clip set here lasts to the end of the function, so the intersection fill is the last
    // thing drawn.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (a);
    g.setColour (Palette::accent);
    g.fillPath (b);
    return image;
}

juce::Image drawAboutBackground (const Faces& faces)
{
    juce::Image image (juce::Image::ARGB, 2481, 1950, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const auto all = image.getBounds().toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xf2202328), 0, 0, juce::Colour (0xf2101114), 0, all.getHeight(), false));
    g.fillRoundedRectangle (all, 40.0f);
    g.setColour (juce::Colour (0x30ffffff));
    // Reduced by 3 px so that the 4 px stroke, which straddles its path, stays inside the image.
    g.drawRoundedRectangle (all.reduced (3.0f), 40.0f, 4.0f);
    // Fitted centred into a 400 x 400 box at x 1040, whose centre at 1240 sits on the image's
    // centre, 2481 / 2 = 1240.5.
    g.drawImageWithin (drawLogoMark (faces), 1040, 260, 400, 400, juce::RectanglePlacement::centred);
    drawSpacedText (g, "PELLUCIDA", font (faces.bold, 150.0f), all.getCentreX(), 820.0f, 30.0f, juce::Colour (0xffeeeeee));
    drawSpacedText (g, "NEURAL DYNAMICS", font (faces.medium, 60.0f), all.getCentreX(), 960.0f, 18.0f, juce::Colour (0xffa8abb2));
    return image;
}
} // namespace AssetGen
