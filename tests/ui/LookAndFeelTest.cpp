/*
 * Tests the embedded Inter typefaces and the look-and-feel classes that hand them out: each weight
 * loads once and puts visible text on an image, fonts map to a weight by style and bold flag, and
 * the plugin look-and-feel gives buttons, labels and menus set heights and colours.
 */
#include "ui/look/BoxLookAndFeel.h"
#include "ui/look/InterFonts.h"
#include "ui/look/PellucidaLookAndFeel.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using Pellucida::theme::PellucidaLookAndFeel;

TEST (InterFonts, EmbeddedFacesLoadAndDraw)
{
    for (int weight : { 0, 1, 2 })
    {
        auto face = getInterTypeface (weight);
        ASSERT_NE (face, nullptr);
        // Each weight's typeface is built once and the same pointer comes back on later calls.
        EXPECT_EQ (face, getInterTypeface (weight)); // made once, shared
        EXPECT_TRUE (face->getName().startsWith ("Inter"));
        const auto font = makeFont (weight, 20.0f);
        EXPECT_FLOAT_EQ (font.getHeight(), 20.0f);
        EXPECT_GT (font.getStringWidthFloat ("AUTO GAIN"), 40.0f);
    }
    // A weight outside 0 to 2 gets weight 0's face.
    EXPECT_EQ (getInterTypeface (7), getInterTypeface (0));
    EXPECT_NE (getInterTypeface (1), getInterTypeface (2));

    // Text in the embedded face actually puts ink on the image.
    juce::Image image (juce::Image::ARGB, 120, 30, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        g.setFont (makeFont (2, 20.0f));
        g.drawText ("Bypassed", image.getBounds(), juce::Justification::centred);
    }
    int inked = 0;
    // Counts pixels more than half opaque; over 100 in a 120 by 30 image shows glyphs were
    // actually rasterised.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;
    EXPECT_GT (inked, 100);
}

TEST (PellucidaLookAndFeel, ResolvesTypefacesByWeightAndStyle)
{
    auto& lf = PellucidaLookAndFeel::getInstance();
    EXPECT_EQ (&lf, &PellucidaLookAndFeel::getInstance());
    // A SemiBold style maps to weight 1 even when italic, a bold flag maps to weight 2 even over a
    // Medium style, and a plain font gets weight 0.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font ("x", "SemiBold Italic", 12.0f)), getInterTypeface (1));
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font ("x", "Medium", 12.0f).boldened()), getInterTypeface (2));
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (12.0f)), getInterTypeface (0));
}

TEST (PellucidaLookAndFeel, PillColoursFontsAndLabels)
{
    const juce::Colour c (0xff4878a8);
    EXPECT_EQ (PellucidaLookAndFeel::pillColour (c, true, true).getARGB(), 0xff3c648cu);
    EXPECT_EQ (PellucidaLookAndFeel::pillColour (c, true, false).getARGB(), 0xff5884afu);
    // With both flags false the base colour comes back unchanged.
    EXPECT_EQ (PellucidaLookAndFeel::pillColour (c, false, false), c);

    auto& lf = PellucidaLookAndFeel::getInstance();
    juce::TextButton button;
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 30).getHeight(), 14.0f);
    // A fontHeight property on the button overrides the default height of 14.
    button.getProperties().set ("fontHeight", 13);
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 30).getHeight(), 13.0f);

    juce::Label label;
    label.setFont (juce::Font (14.0f));
    // A label font of 14 comes back at 12, while 11.5 is kept as set.
    EXPECT_FLOAT_EQ (lf.getLabelFont (label).getHeight(), 12.0f);
    label.setFont (juce::Font (11.5f));
    EXPECT_FLOAT_EQ (lf.getLabelFont (label).getHeight(), 11.5f);
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xff1e2128u);
}

TEST (BoxLookAndFeel, UsesAnInstalledFaceForItsMenus)
{
    BoxLookAndFeel lf;
    juce::ComboBox box;
    // The box look-and-feel's menus use the weight 0 Inter face.
    EXPECT_EQ (lf.getPopupMenuFont().getTypefacePtr(), getInterTypeface (0));
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 14.0f);
}
