/*
 * Checks the click hot spot shared by ToolbarToggle and AgReadout: its hit area, its modes, that a
 * click on the dot fires its own callback and never toggles, and how disabled text is faded. The
 * dot's area is set when painting or by updateHotSpotArea, so each case renders or updates before
 * it aims at the dot.
 */
#include "UiTestSupport.h"

#include "ui/controls/AgReadout.h"
#include "ui/controls/ToolbarToggle.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace UiTest;

namespace
{
struct ToggleFixture
{
    ToolbarToggle toggle { "AUTO GAIN" };
    int clicks = 0;
    ToggleFixture()
    {
        toggle.setSize (132, 30);
        toggle.subText = "+2.0";
        toggle.hotSpot.mode = 1;
        toggle.hotSpot.onClick = [this] { ++clicks; };
        render (toggle); // the dot's area is computed while painting
    }
    juce::Point<float> dot() const { return toggle.hotSpot.area.getCentre(); }
};
} // namespace

TEST (ClickHotSpot, HitAreaIsGrownByThreePixels)
{
    ToggleFixture f;
    auto& spot = f.toggle.hotSpot;
    ASSERT_FALSE (spot.area.isEmpty());
    const auto a = spot.area;
    // The hit area reaches 3 px beyond the dot's area; 3.5 px is already outside.
    EXPECT_TRUE (spot.hitTest ({ a.getX() - 3.0f, a.getCentreY() }));
    EXPECT_TRUE (spot.hitTest ({ a.getCentreX(), a.getY() - 3.0f }));
    EXPECT_FALSE (spot.hitTest ({ a.getX() - 3.5f, a.getCentreY() }));
    EXPECT_FALSE (spot.hitTest ({ a.getCentreX(), a.getY() - 3.5f }));
    // Mode 0 turns the spot off, and mode 2 keeps it clickable without drawing it; disabling the
    // component turns it off in any mode.
    spot.mode = 0;
    EXPECT_FALSE (spot.hitTest (a.getCentre()));
    spot.mode = 2; // not drawn, still clickable
    EXPECT_TRUE (spot.hitTest (a.getCentre()));
    f.toggle.setEnabled (false);
    EXPECT_FALSE (spot.hitTest (a.getCentre()));
}

TEST (ToolbarToggle, DotClicksDoNotToggle)
{
    ToggleFixture f;
    auto& t = f.toggle;
    const auto dot = f.dot();
    t.mouseDown (mouse (t, dot, left));
    EXPECT_TRUE (t.hotSpot.pressed);
    // Released 20 px away and marked as dragged, the press is dropped: no click and no toggle.
    t.mouseUp (mouse (t, dot.translated (20, 0), {}, dot, 1, true)); // released away from the dot
    EXPECT_EQ (f.clicks, 0);
    EXPECT_FALSE (t.getToggleState());

    t.mouseDown (mouse (t, dot, left));
    t.mouseUp (mouse (t, dot, {}));
    EXPECT_EQ (f.clicks, 1);
    EXPECT_FALSE (t.getToggleState());

    int rightClicks = 0;
    t.onRightClick = [&rightClicks] (const juce::MouseEvent&) { ++rightClicks; };
    // A right click goes to onRightClick and leaves the toggle state alone.
    t.mouseDown (mouse (t, { 10.0f, 15.0f }, right));
    t.mouseUp (mouse (t, { 10.0f, 15.0f }, right));
    EXPECT_EQ (rightClicks, 1);
    EXPECT_FALSE (t.getToggleState());
}

TEST (ToolbarToggle, DisabledTextAlpha)
{
    // 0.3 × 0.55 × 255 = 42.08, which becomes 42; 0.33 × 255 = 84.15, which becomes 84. Values
    // outside 0 to 1 are clamped to 0 or 255.
    EXPECT_EQ (alphaByte (0.3f * 0.55f), 42);
    EXPECT_EQ (alphaByte (0.6f * 0.55f), 84);
    EXPECT_EQ (alphaByte (-1.0f), 0);
    EXPECT_EQ (alphaByte (1.5f), 255);

    ToolbarToggle t ("AUTO GAIN");
    t.setSize (132, 30);
    t.mainFont = juce::Font (14.0f);
    t.setEnabled (false);
    const auto drawn = render (t);
    int maxAlpha = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            maxAlpha = std::max (maxAlpha, static_cast<int> (drawn.getPixelAt (x, y).getAlpha()));
    EXPECT_GT (maxAlpha, 0);
    // The label's pixels may be no more opaque than the disabled alpha of 42, plus one for
    // rounding.
    EXPECT_LE (maxAlpha, 43);
}

TEST (AgReadout, CatchesTheMouseOnlyOnItsDot)
{
    AgReadout r;
    r.setSize (66, 15);
    r.font = juce::Font (11.0f);
    r.text = "-1.5";
    r.showDot = true;
    r.hotSpot.mode = 1;
    int clicks = 0;
    r.hotSpot.onClick = [&clicks] { ++clicks; };
    r.updateHotSpotArea();
    const auto dot = r.hotSpot.area.getCentre();
    EXPECT_TRUE (r.hitTest (juce::roundToInt (dot.x), juce::roundToInt (dot.y)));
    // A point away from the dot, here (2, 7), must not catch the mouse.
    EXPECT_FALSE (r.hitTest (2, 7));
    r.mouseDown (mouse (r, dot, left));
    r.mouseUp (mouse (r, dot, {}));
    EXPECT_EQ (clicks, 1);

    r.hotSpot.mode = 0;
    EXPECT_FALSE (r.hitTest (juce::roundToInt (dot.x), juce::roundToInt (dot.y)));
}
