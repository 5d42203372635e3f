/*
 * Checks a toggle button that paints one frame of a vertical image strip per state: which frame it
 * shows for off, on and inverted, the soft-edged mask it applies when given an edge width, and how
 * presses, vertical drags and right presses change its state or leave it alone. Each test sizes
 * the button and then either renders it or feeds it synthetic mouse events.
 */
#include "UiTestSupport.h"

#include "ui/controls/FilmstripToggleButton.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace UiTest;

namespace
{
/** Two frames: red above, blue below. */
juce::Image twoFrames()
{
    // Each frame is 20 pixels square; the image starts transparent, so only the two fills carry
    // colour.
    juce::Image image (juce::Image::ARGB, 20, 40, true);
    image.clear ({ 0, 0, 20, 20 }, juce::Colours::red);
    image.clear ({ 0, 20, 20, 20 }, juce::Colours::blue);
    return image;
}
} // namespace

TEST (FilmstripToggleButton, ShowsTheFrameOfItsState)
{
    FilmstripToggleButton b ("limit");
    b.setStrip (twoFrames(), 0);
    b.setSize (30, 30);
    // The frame is scaled to the 30-pixel button, so the centre pixel tells which frame is drawn:
    // off shows frame 0.
    EXPECT_EQ (render (b).getPixelAt (15, 15), juce::Colours::red);
    b.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (render (b).getPixelAt (15, 15), juce::Colours::blue);
    // Inverting swaps the mapping, so the on state now shows frame 0.
    b.setInverted();
    EXPECT_EQ (b.shownFrame(), 0);
    EXPECT_EQ (render (b).getPixelAt (15, 15), juce::Colours::red);

    FilmstripToggleButton none ("none");
    none.setSize (30, 30);
    // With no strip set the button paints nothing.
    EXPECT_FALSE (hasDetail (render (none), none.getLocalBounds()));
}

TEST (FilmstripToggleButton, SoftEdgeMask)
{
    EXPECT_EQ (FilmstripToggleButton::maskAlpha (8, 100, 40, 300, 16), 128);
    EXPECT_EQ (FilmstripToggleButton::maskAlpha (0, 100, 40, 300, 16), 0);
    EXPECT_EQ (FilmstripToggleButton::maskAlpha (20, 150, 40, 300, 16), 255);
    EXPECT_EQ (FilmstripToggleButton::maskAlpha (39, 150, 40, 300, 16), 0);

    FilmstripToggleButton b ("power");
    b.setStrip (twoFrames(), 16);
    b.setSize (40, 40);
    // With a 16-pixel edge on a 40-pixel square, the mask makes the left edge pixel fully
    // transparent while the centre keeps the frame's colour; at 32 pixels wide the same edge width
    // no longer applies it.
    EXPECT_TRUE (b.usesMask());
    const auto drawn = render (b);
    EXPECT_EQ (drawn.getPixelAt (0, 20).getAlpha(), 0);
    EXPECT_EQ (drawn.getPixelAt (20, 20), juce::Colours::red);
    b.setSize (32, 40);
    EXPECT_FALSE (b.usesMask());
}

TEST (FilmstripToggleButton, ClickAndVerticalDragToggle)
{
    FilmstripToggleButton b ("s");
    b.setClickingTogglesState (true);
    b.setStrip (twoFrames(), 0);
    b.setSize (40, 80);
    const juce::Point<float> p (20.0f, 40.0f);

    // JUCE's triggerClick posts the click, so the message loop has to run before the state
    // changes.
    b.triggerClick();
    pump (20);
    EXPECT_TRUE (b.getToggleState());
    b.setToggleState (false, juce::dontSendNotification);

    // Drag distance from the press point sets the state: 8 pixels down turns it on, and a position
    // above the press turns it off within the same press.
    b.mouseDown (mouse (b, p, left));
    b.mouseDrag (mouse (b, p.translated (0, 7), left, p, 1, true));
    EXPECT_FALSE (b.getToggleState()); // 7 px: nothing
    b.mouseDrag (mouse (b, p.translated (0, 8), left, p, 1, true));
    EXPECT_TRUE (b.getToggleState()); // 8 px down: on
    b.mouseDrag (mouse (b, p.translated (0, -9), left, p, 1, true));
    EXPECT_FALSE (b.getToggleState()); // back up: off, in the same press
    b.mouseUp (mouse (b, p.translated (0, -9), {}, p, 1, true));
    EXPECT_FALSE (b.getToggleState()); // the release does not flip it again
    EXPECT_TRUE (b.getClickingTogglesState());

    FilmstripToggleButton inv ("i");
    inv.setClickingTogglesState (true);
    inv.setInverted();
    inv.setToggleState (true, juce::dontSendNotification);
    inv.setSize (40, 80);
    inv.mouseDown (mouse (inv, p, left));
    inv.mouseDrag (mouse (inv, p.translated (0, 10), left, p, 1, true));
    EXPECT_FALSE (inv.getToggleState()); // down on an inverted switch turns it off
    // Inverted and off shows frame 1, the reverse of the plain mapping.
    EXPECT_EQ (inv.shownFrame(), 1);
    inv.mouseUp (mouse (inv, p.translated (0, 10), {}, p, 1, true));
}

TEST (FilmstripToggleButton, RightPressGoesToItsCallback)
{
    FilmstripToggleButton b ("autogainSwitch");
    b.setClickingTogglesState (true);
    b.setSize (40, 80);
    int calls = 0;
    b.onRightClick = [&calls] (const juce::MouseEvent&) { ++calls; };
    const juce::Point<float> p (20.0f, 40.0f);
    // A right press, even one dragged 20 pixels, calls onRightClick once and leaves the toggle
    // state unchanged.
    b.mouseDown (mouse (b, p, right));
    b.mouseDrag (mouse (b, p.translated (0, 20), right, p, 1, true));
    b.mouseUp (mouse (b, p.translated (0, 20), right, p, 1, true));
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (b.getToggleState());
}
