#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** Covers the editor with a darkening layer, a turning arc and "Loading..." while the processor
    has no usable model; fades in and out by itself (33 ms ticks).

    When the models cannot be loaded at all (setFailure), it says so in place of the arc: it
    darkens the area below the top bar and shows "The models cannot be loaded" with the reason,
    and what reinstalling does. The top bar's buttons (presets, A/B, configuration, bypass) stay
    within reach; the controls below, which cannot act on the sound, do not. */
class LoadingOverlay : public juce::Component, private juce::Timer
{
public:
    /** Height of the editor's top bar in design units, left clear by the failure look. */
    static constexpr int topBarHeight = 30;

    LoadingOverlay();
    ~LoadingOverlay() override;

    void setShown (bool shown);
    bool isWanted() const noexcept { return wanted; }
    float getFade() const noexcept { return fade; }
    float getSpinnerAngle() const noexcept { return spinnerAngle; }

    /** Why the models cannot be loaded (the engine's modelFailure(), a sentence without its
        capital and full stop), shown in place of the loading look; empty for the loading look. */
    void setFailure (const juce::String& reason);
    const juce::String& getFailure() const noexcept { return failure; }

    /** One fade step (the timer's work). */
    void tick();

    void paint (juce::Graphics& g) override;
    bool hitTest (int x, int y) override;

    /** The failure look's text broken into lines of at most `width` pixels in `font`: at spaces,
        and a word too wide for a line (a long path) after its slashes, else anywhere. */
    static juce::StringArray wrapText (const juce::String& text, const juce::Font& font, float width);

private:
    void timerCallback() override { tick(); }
    void paintFailure (juce::Graphics& g);

    float spinnerAngle = 0.0f;
    float fade = 0.0f;
    bool wanted = false;
    juce::String failure;

public:
    /** For tests: sets the spinner angle. */
    void setSpinnerAngleForTest (float a) noexcept { spinnerAngle = a; }
};
} // namespace Pellucida
