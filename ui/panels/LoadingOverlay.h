#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** Covers the editor with a darkening layer, a turning arc and "Loading..." while the processor
    has no usable model; fades in and out by itself (33 ms ticks). */
class LoadingOverlay : public juce::Component, private juce::Timer
{
public:
    LoadingOverlay();
    ~LoadingOverlay() override;

    void setShown (bool shown);
    bool isWanted() const noexcept { return wanted; }
    float getFade() const noexcept { return fade; }
    float getSpinnerAngle() const noexcept { return spinnerAngle; }

    /** One fade step (the timer's work). */
    void tick();

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override { tick(); }

    float spinnerAngle = 0.0f;
    float fade = 0.0f;
    bool wanted = false;

public:
    /** For tests: sets the spinner angle. */
    void setSpinnerAngleForTest (float a) noexcept { spinnerAngle = a; }
};
} // namespace Pellucida
