/*
 * Checks the loading overlay's fade, its spinner angle, its still failure look and how it wraps
 * the reason text, and the bypass overlay's text sizes and dimming. Fades are driven either by
 * calling tick directly or by pumping the message loop, and are checked through the getters and
 * through pixels drawn by render and hasDetail.
 */
#include "UiTestSupport.h"

#include "ui/panels/BypassDimOverlay.h"
#include "ui/panels/LoadingOverlay.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace UiTest;

TEST (LoadingOverlay, FadesInAndOut)
{
    LoadingOverlay o;
    o.setSize (880, 394);
    EXPECT_FALSE (o.isVisible());
    o.setShown (true);
    EXPECT_TRUE (o.isVisible());
    EXPECT_FLOAT_EQ (o.getFade(), 0.0f);
    // Thirteen ticks take the fade from 0 to exactly 1; EXPECT_FLOAT_EQ leaves no room for an
    // overshoot.
    for (int i = 0; i < 13; ++i)
        o.tick();
    EXPECT_FLOAT_EQ (o.getFade(), 1.0f);
    // hasDetail holds when more than a twentieth of the area differs from its first pixel, so
    // something must be drawn near the middle of the 880 × 394 overlay.
    EXPECT_TRUE (hasDetail (render (o), { 400, 150, 80, 100 }));

    o.setShown (false);
    int ticks = 0;
    // The cap of 100 ticks keeps a fade that never ends from hanging the test; fading out must
    // also take exactly 13 ticks.
    while (o.isVisible() && ticks < 100)
    {
        o.tick();
        ++ticks;
    }
    EXPECT_EQ (ticks, 13);
    EXPECT_FLOAT_EQ (o.getFade(), 0.0f);

    o.setShown (true);
    // One tick from 355 must land on 5, so the angle wraps past 360 (355 + 10 = 365, which becomes
    // 5).
    o.setSpinnerAngleForTest (355.0f);
    o.tick();
    EXPECT_FLOAT_EQ (o.getSpinnerAngle(), 5.0f);
}

// The failure look fades in on its timer and then stands still (nothing turns), and still fades
// out when it is asked away.
TEST (LoadingOverlay, TheFailureLookStandsStillAndFadesOut)
{
    LoadingOverlay o;
    o.setSize (880, 394);
    o.setFailure ("the models for 48 and 24 kHz cannot be loaded: /x/style.rsc is missing");
    o.setShown (true);
    // The failure look fades on the overlay's own timer, not on calls to tick, so the loop is
    // pumped with a 3 s limit.
    ASSERT_TRUE (pumpUntil ([&] { return o.getFade() >= 1.0f; }, 3000));
    const auto angle = o.getSpinnerAngle();
    pump (150);
    EXPECT_FLOAT_EQ (o.getSpinnerAngle(), angle);

    o.setShown (false);
    EXPECT_TRUE (pumpUntil ([&] { return ! o.isVisible(); }, 3000)) << "fade " << o.getFade();
}

// The reason is broken into lines that fit: at spaces, a path after its slashes, a word without
// any anywhere; nothing is lost.
TEST (LoadingOverlay, WrapsTheReasonWithinItsWidth)
{
    const juce::Font font (14.0f);
    const float width = 300.0f;
    const juce::String path = "/home/someone/.vst3/Pellucida.vst3/Contents/Resources/a-rather-long-folder-name/style.rsc";
    const juce::String unbroken = juce::String::repeatedString ("x", 120);
    const struct
    {
        juce::String text;
        int lines;
    } cases[] = {
        { "short", 1 },
        { "the models for 48 and 24 kHz cannot be loaded: " + path + " is missing", 4 },
        { unbroken, -1 },
    };
    for (const auto& c : cases)
    {
        const auto lines = LoadingOverlay::wrapText (c.text, font, width);
        // A negative count marks a case with no fixed number of lines; it only has to break at
        // least once.
        if (c.lines > 0)
            EXPECT_EQ (lines.size(), c.lines) << lines.joinIntoString ("|");
        else
            EXPECT_GT (lines.size(), 1) << lines.joinIntoString ("|");
        for (const auto& line : lines)
            EXPECT_LE (font.getStringWidthFloat (line), width) << line;
        // Spaces are removed on both sides before comparing, because a break may drop a space;
        // every other character must survive.
        EXPECT_EQ (lines.joinIntoString ("").removeCharacters (" "), c.text.removeCharacters (" "));
    }
    const auto pathLines = LoadingOverlay::wrapText (path, font, width);
    // Every line of the path except the last must end at a slash.
    for (int i = 0; i + 1 < pathLines.size(); ++i)
        EXPECT_TRUE (pathLines[i].endsWithChar ('/')) << pathLines.joinIntoString ("|");
}

TEST (BypassDimOverlay, TextSizeAndDrawing)
{
    EXPECT_FLOAT_EQ (BypassDimOverlay::textHeightFor (880.0f, 465.0f), 48.4f);
    // 2.178 is 0.045 × 48.4; at 14 the same ratio would give 0.63, but 1.0 is expected.
    EXPECT_NEAR (BypassDimOverlay::shadowOffsetFor (48.4f), 2.178f, 1e-5f);
    EXPECT_FLOAT_EQ (BypassDimOverlay::textHeightFor (300.0f, 100.0f), 14.0f);
    EXPECT_FLOAT_EQ (BypassDimOverlay::shadowOffsetFor (14.0f), 1.0f);

    BypassDimOverlay o;
    o.setSize (880, 364);
    const auto drawn = render (o);
    // A corner alpha of 153 is 60 % of 255, which is the dim layer away from the text.
    EXPECT_EQ (drawn.getPixelAt (5, 5).getAlpha(), 153);
    EXPECT_TRUE (hasDetail (drawn, { 300, 140, 280, 80 })); // "Bypassed" in the middle
}
