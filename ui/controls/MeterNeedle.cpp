/*
 * Draws the meter needle as an arrow with a drop shadow from a pivot, placed as fractions of the
 * component's size, at an angle worked out from the current value. When the calibration table has
 * two or more points, the angle is interpolated from it. Otherwise it comes from a linear map of
 * minValue..maxValue onto the start and end angles that setGeometry sets. Setting the value
 * doesn't repaint, so callers must repaint.
 */
#include "ui/controls/MeterNeedle.h"

#include <algorithm>
#include <cmath>

namespace Pellucida
{
namespace
{
constexpr float degreesToRadians = 0.017453292f;
}

MeterNeedle::MeterNeedle()
{
    setInterceptsMouseClicks (false, false);
}

void MeterNeedle::setGeometry (float px, float py, float len, float startDegrees, float endDegrees, float minV, float maxV)
{
    pivotX = px;
    pivotY = py;
    length = len;
    startAngle = startDegrees * degreesToRadians;
    endAngle = endDegrees * degreesToRadians;
    minValue = minV;
    maxValue = maxV;
    // setGeometry always clears inverted, so the linear range runs from startAngle to endAngle.
    inverted = false;
    repaint();
}

void MeterNeedle::setCalibration (std::vector<std::pair<float, float>> points)
{
    calibration = std::move (points);
    repaint();
}

void MeterNeedle::setColour (juce::Colour c)
{
    colour = c;
    repaint();
}

float MeterNeedle::angleFor (float v) const noexcept
{
    const auto n = calibration.size();
    if (n >= 2)
    {
        // Values outside the table are clamped to its first and last dB entries, so the needle
        // rests at the table's end angles.
        v = v < calibration.front().first ? calibration.front().first : std::min (v, calibration.back().first);
        size_t i = 0;
        // This search assumes dB entries in increasing order. Each step moves to the next segment
        // while v lies past that segment's upper point.
        while (i + 2 < n && v > calibration[i + 1].first)
            ++i;
        const auto [d0, a0] = calibration[i];
        const auto [d1, a1] = calibration[i + 1];
        // With the table (-20, -45), (0, 0), (10, 30) and v = -5, i stays 0, and the angle is -45
        // + 45 * 15 / 20 = -11.25 degrees, then converted to radians.
        return (a0 + (a1 - a0) * (v - d0) / (d1 - d0)) * degreesToRadians;
    }
    const float t = (juce::jlimit (minValue, maxValue, v) - minValue) / (maxValue - minValue);
    return startAngle + (endAngle - startAngle) * (inverted ? 1.0f - t : t);
}

void MeterNeedle::resized()
{
    area = getLocalBounds();
    repaint();
}

void MeterNeedle::paint (juce::Graphics& g)
{
    const float w = static_cast<float> (area.getWidth()), h = static_cast<float> (area.getHeight());
    const float angle = angleFor (value);
    // The pivot is a fraction of the area, so the default (0.5, 1.0) is the bottom centre, and
    // values outside 0..1 put it outside the component.
    const juce::Point<float> pivot (static_cast<float> (area.getX()) + w * pivotX, static_cast<float> (area.getY()) + h * pivotY);
    const float len = h * length;
    // Screen y grows downward, so the tip uses sin for x and minus cos for y. An angle of 0 points
    // straight up, and positive angles turn clockwise.
    const juce::Point<float> tip (pivot.x + std::sin (angle) * len, pivot.y - std::cos (angle) * len);

    juce::Path arrow;
    // The head's width and length scale with thickness: 4 and 7 times it.
    arrow.addArrow ({ pivot, tip }, thickness, 4.0f * thickness, 7.0f * thickness);
    juce::DropShadow (juce::Colour (0x66000000), 3, { 1, 2 }).drawForPath (g, arrow);
    g.setColour (colour);
    g.fillPath (arrow);
}
} // namespace Pellucida
