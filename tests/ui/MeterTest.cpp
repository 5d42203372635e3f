#include "UiTestSupport.h"

#include "ui/controls/Meter.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace UiTest;

namespace
{
void setUpAsTheEditorDoes (Meter& m)
{
    m.setMode (3);
    m.getNeedle().setGeometry (0.5075f, 1.3182f, 0.898f, -46.0f, 13.4f, -20.0f, 0.0f);
    m.getNeedle().setColour (juce::Colour (0xff232323));
    m.getNeedle().setThickness (1.3f);
    m.getNeedle().setCalibration ({ { -20.0f, -45.99f }, { -10.0f, -36.9f }, { -7.0f, -28.81f }, { -5.0f, -20.92f },
                                    { -3.0f, -10.02f }, { -2.0f, -3.6f }, { -1.0f, 3.91f }, { 0.0f, 13.41f } });
}
} // namespace

TEST (Meter, NeedleAngleForGainReduction)
{
    Meter m;
    setUpAsTheEditorDoes (m);
    const struct
    {
        float dB, degrees;
    } cases[] = { { -25.0f, -45.99f }, { -20.0f, -45.99f }, { 3.0f, 13.41f }, { 0.0f, 13.41f }, { -8.5f, -32.855f },
                  { -1.5f, 0.155f }, { -10.0f, -36.9f } };
    for (const auto& c : cases)
        EXPECT_NEAR (m.getNeedle().angleFor (c.dB), c.degrees * 0.017453292f, 1e-5f) << c.dB;

    // One calibration pair: the linear range of the geometry.
    m.getNeedle().setCalibration ({ { -3.0f, 10.0f } });
    EXPECT_NEAR (m.getNeedle().angleFor (-10.0f), (-46.0f + 59.4f * 0.5f) * 0.017453292f, 1e-5f);
    EXPECT_NEAR (m.getNeedle().angleFor (-30.0f), -46.0f * 0.017453292f, 1e-5f);
}

TEST (Meter, LevelReachesTheNeedleAndPowerSwitchesTheFace)
{
    Meter m;
    setUpAsTheEditorDoes (m);
    m.setSize (354, 190);
    m.setLevel (-6.0f);
    EXPECT_FLOAT_EQ (m.getNeedle().getValue(), -6.0f);
    EXPECT_EQ (m.getMode(), 3);

    const auto powered = render (m);
    m.setPowered (false);
    EXPECT_FALSE (m.getBackground().isPowered());
    const auto unpowered = render (m);
    EXPECT_FLOAT_EQ (m.getNeedle().getValue(), -6.0f); // the needle keeps its place
    // The lit face is brighter than the dark one.
    const auto spot = juce::Point<int> (300, 160);
    EXPECT_GT (powered.getPixelAt (spot.x, spot.y).getBrightness(), unpowered.getPixelAt (spot.x, spot.y).getBrightness() + 0.1f);
    EXPECT_TRUE (hasDetail (unpowered, m.getLocalBounds()));

    // The needle is drawn: the images at -20 and 0 dB differ along its path.
    m.setLevel (-20.0f);
    const auto left = render (m);
    m.setLevel (0.0f);
    const auto right = render (m);
    int differing = 0;
    for (int y = 0; y < 190; y += 2)
        for (int x = 0; x < 354; x += 2)
            differing += left.getPixelAt (x, y) != right.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 50);
}
