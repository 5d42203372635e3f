#pragma once

#include "ui/assets/FrameSet.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida
{
/** The editor's rotary control: a slider whose whole face is one pre-rendered frame chosen by
    the value. It shows its value in a small label while the value view is on, and while it is
    held (300 ms after a left press) or dragged; takes a typed value after a double-click,
    resets on a right press, and has a locked mode that ignores the mouse and can show a value
    set from outside. Message thread only. */
class FilmstripKnob3 : public juce::Slider, private juce::Timer
{
public:
    /** The small rounded label that shows the value. */
    class ValueBubble : public juce::Label
    {
    public:
        ValueBubble();
        void paint (juce::Graphics& g) override;
    };

    FilmstripKnob3 (const juce::String& componentName, float displayMinimum, float displayMaximum);
    ~FilmstripKnob3() override;

    void setFrameSet (FrameSet::Ptr set);
    void setBodyAndHighlight (const juce::Image& body, const juce::Image& highlight);
    void setLabelCentre (float x, float y);
    void setShowValueAlways (bool on);
    void setLocked (bool on);
    void setDisplayOverride (float value);
    void clearDisplayOverride();

    /** The parameter and undo manager behind the knob's attachment: a reset or a typed value is
        then sent as one gesture of its own (one undo step, and the host records it). */
    void setGestureParameter (juce::RangedAudioParameter* parameter, juce::UndoManager* undoManager);

    /** Whether typed text is a number the value field takes: digits with an optional sign,
        decimal point and exponent ("+3.5", "1e2", ".5"), followed by the unit of the value's
        text when it has one ("+1.5 dB", "40 %"); not "", "e", ".", "-", "+-" or "1e". */
    static bool isTypedNumber (const juce::String& text);

    /** The frame shown for a value (-1 without frames). */
    int frameIndexFor (float value) const noexcept;

    bool isLocked() const noexcept { return locked; }
    bool isOverrideActive() const noexcept { return overrideActive; }
    bool isPressDisplayed() const noexcept { return pressDisplay; }
    ValueBubble& getValueLabel() noexcept { return valueLabel; }
    juce::Label& getEditLabel() noexcept { return editLabel; }
    const juce::Image& getCompositeImage() const noexcept { return compositeImage; }

    /** The font of both labels' measurements. */
    juce::Font font;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    void timerCallback() override;
    void buildComposite (int frame);
    void stopPressDisplay();
    void setValueAsGesture (double newValue);

    ValueBubble valueLabel;
    float labelCentreX = 0.5f, labelCentreY = 0.5f;
    juce::Label editLabel;
    FrameSet::Ptr frameSet;
    int frameCount = 0, frameWidth = 0, frameHeight = 0;
    float displayMinimum, displayMaximum;
    bool showValueAlways = false;
    bool locked = false;
    juce::Image bodyImage, highlightImage, compositeImage;
    int compositeFrame = -1;
    bool overrideActive = false;
    float overrideValue = 0.0f;
    bool pressDisplay = false;
    juce::RangedAudioParameter* gestureParameter = nullptr;
    juce::UndoManager* gestureUndoManager = nullptr;
};
} // namespace Pellucida
