#include "UiTestSupport.h"

#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"
#include "ui/controls/Meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Pellucida;
using namespace UiTest;

namespace
{
constexpr float degreesPerRadian = 57.29578f;

void setUpAsTheEditorDoes (Meter& m)
{
    m.setMode (3);
    m.getNeedle().setGeometry (0.5075f, 1.3182f, 0.898f, -46.0f, 13.4f, -20.0f, 0.0f);
    m.getNeedle().setColour (juce::Colour (0xff232323));
    m.getNeedle().setThickness (1.3f);
    m.getNeedle().setCalibration ({ { -20.0f, -45.99f }, { -10.0f, -36.9f }, { -7.0f, -28.81f }, { -5.0f, -20.92f },
                                    { -3.0f, -10.02f }, { -2.0f, -3.6f }, { -1.0f, 3.91f }, { 0.0f, 13.41f } });
}

/** Where the meter's face and needle turn around (a point below the face), in pixels of an
    image of the meter. */
juce::Point<float> pivotIn (const juce::Image& image)
{
    return { 0.5075f * static_cast<float> (image.getWidth()), 1.3182f * static_cast<float> (image.getHeight()) };
}

/** Angle in degrees, clockwise from straight up, of a pixel seen from the pivot. */
float angleOf (juce::Point<float> pivot, float x, float y)
{
    return std::atan2 (x - pivot.x, pivot.y - y) * degreesPerRadian;
}

/** The angles of the long (labelled) scale marks printed on the face, left to right: the dark
    runs on a circle around the pivot just outside the scale's arc, where only they reach. */
std::vector<float> printedMarks (const juce::Image& face)
{
    const auto pivot = pivotIn (face);
    const float radius = 0.92f * static_cast<float> (face.getHeight());
    std::vector<float> marks;
    float runStart = 0.0f;
    bool inRun = false;
    for (float a = -55.0f; a <= 20.0f; a += 0.02f)
    {
        const float x = pivot.x + radius * std::sin (a / degreesPerRadian), y = pivot.y - radius * std::cos (a / degreesPerRadian);
        const bool dark = face.getPixelAt (juce::roundToInt (x), juce::roundToInt (y)).getBrightness() < 0.4f;
        if (dark && ! inRun)
            runStart = a;
        else if (! dark && inRun)
            marks.push_back ((runStart + a - 0.02f) * 0.5f);
        inRun = dark;
    }
    return marks;
}

/** The angle of the needle: the mean angle of the pixels the needle darkens between the pivot
    and the scale. */
float needleAngle (const juce::Image& withNeedle, const juce::Image& face)
{
    const auto pivot = pivotIn (face);
    const float h = static_cast<float> (face.getHeight());
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < face.getHeight(); ++y)
        for (int x = 0; x < face.getWidth(); ++x)
        {
            const float distance = pivot.getDistanceFrom ({ static_cast<float> (x), static_cast<float> (y) });
            if (distance < 0.45f * h || distance > 0.8f * h)
                continue;
            if (withNeedle.getPixelAt (x, y).getBrightness() < 0.25f && face.getPixelAt (x, y).getBrightness() > 0.5f)
            {
                sum += angleOf (pivot, static_cast<float> (x), static_cast<float> (y));
                ++count;
            }
        }
    return count > 0 ? static_cast<float> (sum / count) : 1000.0f;
}
} // namespace

// The editor's meter, fed the processor's published gain reduction, points at the mark printed
// for that value on its face.
TEST (Meter, TheEditorsNeedlePointsAtThePrintedMarkOfTheGainReduction)
{
    PellucidaProcessor processor;
    PellucidaProcessorEditor editor (processor, processor.valueTreeState);
    editor.stopTimer();
    editor.firstUseNoticeShown = true;
    auto& meter = editor.meter;
    constexpr float pixelsPerUnit = 4.0f;
    auto snapshot = [&] { return meter.createComponentSnapshot (meter.getLocalBounds(), true, pixelsPerUnit); };

    meter.getNeedle().setVisible (false);
    const auto face = snapshot();
    meter.getNeedle().setVisible (true);
    const auto marks = printedMarks (face);
    const float labelled[] = { -20.0f, -10.0f, -7.0f, -5.0f, -3.0f, -2.0f, -1.0f, 0.0f };
    ASSERT_EQ (marks.size(), std::size (labelled)) << "the face's labelled marks";

    for (size_t i = 0; i < marks.size(); ++i)
    {
        processor.gainReductionDb.store (labelled[i]);
        editor.timerCallback();
        EXPECT_NEAR (needleAngle (snapshot(), face), marks[i], 0.6f) << labelled[i] << " dB";
    }

    // Beyond the scale the needle rests on its ends.
    processor.gainReductionDb.store (-35.0f);
    editor.timerCallback();
    EXPECT_NEAR (needleAngle (snapshot(), face), marks.front(), 0.6f);
    processor.gainReductionDb.store (2.0f);
    editor.timerCallback();
    EXPECT_NEAR (needleAngle (snapshot(), face), marks.back(), 0.6f);
}

TEST (Meter, NeedleInterpolatesItsCalibrationAndClampsToIt)
{
    Meter m;
    m.getNeedle().setGeometry (0.5f, 1.0f, 0.9f, -40.0f, 20.0f, -20.0f, 0.0f);
    m.getNeedle().setCalibration ({ { -20.0f, -40.0f }, { -10.0f, -10.0f }, { 0.0f, 20.0f } });
    const struct
    {
        float dB, degrees;
    } cases[] = { { -25.0f, -40.0f }, { -20.0f, -40.0f }, { -15.0f, -25.0f }, { -10.0f, -10.0f },
                  { -2.5f, 12.5f }, { 0.0f, 20.0f }, { 3.0f, 20.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (m.getNeedle().angleFor (c.dB), c.degrees / degreesPerRadian, 1e-5f) << c.dB;

    // One calibration pair: the linear range of the geometry.
    m.getNeedle().setCalibration ({ { -3.0f, 10.0f } });
    EXPECT_NEAR (m.getNeedle().angleFor (-10.0f), (-40.0f + 60.0f * 0.5f) / degreesPerRadian, 1e-5f);
    EXPECT_NEAR (m.getNeedle().angleFor (-30.0f), -40.0f / degreesPerRadian, 1e-5f);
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
