#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace Pellucida
{
/** The meter's needle: an arrow from a pivot (which may lie outside the component) at an angle
    taken from a calibration table of (dB, degrees) pairs, or from a linear range. */
class MeterNeedle : public juce::Component
{
public:
    MeterNeedle();

    void setGeometry (float pivotX, float pivotY, float length, float startDegrees, float endDegrees, float minValue, float maxValue);
    void setCalibration (std::vector<std::pair<float, float>> points);
    void setColour (juce::Colour c);
    void setThickness (float t) { thickness = t; }

    void setValue (float v) { value = v; }
    float getValue() const noexcept { return value; }

    /** The needle's angle in radians (clockwise from straight up) for a value. */
    float angleFor (float v) const noexcept;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Rectangle<int> area;
    juce::Colour colour { 0xff323232 };
    float value = 0.0f;
    float pivotX = 0.5f, pivotY = 1.0f, length = 0.9f;
    float startAngle = 0.0f, endAngle = 0.0f, minValue = 0.0f, maxValue = 1.0f;
    bool inverted = false;
    std::vector<std::pair<float, float>> calibration;
    float thickness = 1.0f;
};
} // namespace Pellucida
