/*
 * Implements a slider drawn as one pre-rendered frame, picked by frameIndexFor from the shown
 * value, which is the outside override while one is active. When locked, paint either blends the
 * frame into a cached composite of body and highlight images or darkens the frame. A left press
 * starts a 300 ms timer whose callback turns on the value label, a drag turns it on at once, and
 * the release or a lock turns it off. A double-click opens a text field whose closing parses the
 * text and sets the value through setValueAsGesture, which wraps the change in a parameter gesture
 * once setGestureParameter has been called.
 */
#include "ui/controls/FilmstripKnob3.h"

#include "ui/cards/KeyboardModal.h"

#include <cmath>
#include <regex>

namespace Pellucida
{
bool FilmstripKnob3::isTypedNumber (const juce::String& text)
{
    // A decimal number with an optional sign and exponent, as the field's characters can form
    // it, and the unit the value texts carry (" dB", " %"), which the field shows when it opens.
    static const std::regex number (R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?(\s*(dB|%))?$)");
    // The pattern is built once, on the first call; regex_match needs the whole string to match,
    // so "5x" or "1e" fails.
    return std::regex_match (text.toStdString(), number);
}

FilmstripKnob3::ValueBubble::ValueBubble()
{
    setColour (juce::Label::backgroundColourId, juce::Colour (0xeb14161a));
    // The bubble lets clicks through, so presses over it still reach the knob.
    setInterceptsMouseClicks (false, false);
}

void FilmstripKnob3::ValueBubble::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (juce::Label::backgroundColourId));
    // The corner radius is half the height, capped at 5: a 14 px label gets 5, an 8 px label gets
    // 4.
    g.fillRoundedRectangle (area, std::min (area.getHeight() * 0.5f, 5.0f));
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (getFont());
    g.drawText (getText(), area, juce::Justification::centred, false);
}

FilmstripKnob3::FilmstripKnob3 (const juce::String& componentName, float minimum, float maximum)
    : juce::Slider (componentName), displayMinimum (minimum), displayMaximum (maximum)
{
    // Both labels start hidden; paint shows the value label and a double-click shows the edit
    // field.
    addChildComponent (valueLabel);
    addChildComponent (editLabel);
    editLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xffffffff));
    editLabel.setColour (juce::Label::textColourId, juce::Colour (0xff000000));
    editLabel.setColour (juce::Label::outlineColourId, juce::Colour (0xff000000));
    editLabel.setJustificationType (juce::Justification::centred);

    editLabel.onEditorShow = [this] {
        if (auto* editor = editLabel.getCurrentTextEditor())
        {
            // Only these characters can be typed, yet the starting text with its unit stays and is
            // selected, so typing replaces all of it.
            editor->setInputRestrictions (0, "0123456789.+-eE");
            editor->setJustification (juce::Justification::centred);
            editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::white);
            editor->setColour (juce::TextEditor::textColourId, juce::Colours::black);
            editor->setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffadd8e6));
            editor->setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
            editor->applyColourToAllText (juce::Colours::black, true);
            editor->selectAll();
        }
    };
    editLabel.onEditorHide = [this] {
        // Read before the label is hidden, since hiding it moves the focus on.
        const bool heldKeyboard = hasKeyboardFocus (true);
        // Text that is no number (a blank entry, "e", "-", "." and the like) changes nothing:
        // the parameter's own conversion would read it as 0 and set the minimum.
        const auto text = editLabel.getText().trim();
        // getValueFromText then reads the accepted text back into a value, and the whole change is
        // one gesture.
        if (isTypedNumber (text))
            setValueAsGesture (getValueFromText (text));
        editLabel.setVisible (false);
        repaint();
        // The keyboard goes back to the window (or a card opened meanwhile), not to whatever
        // button the framework would give it to once the field is gone.
        if (auto* parent = getParentComponent(); parent != nullptr && heldKeyboard)
            ui::returnKeyboard (*parent);
    };
}

FilmstripKnob3::~FilmstripKnob3()
{
    stopTimer();
}

void FilmstripKnob3::setGestureParameter (juce::RangedAudioParameter* parameter, juce::UndoManager* undoManager)
{
    // Neither pointer is owned; a null parameter makes setValueAsGesture a plain synchronous
    // setValue.
    gestureParameter = parameter;
    gestureUndoManager = undoManager;
}

void FilmstripKnob3::setValueAsGesture (double newValue)
{
    // The attachment writes the parameter from inside this gesture.
    if (gestureParameter != nullptr)
    {
        // A new transaction first, so the reset or typed value forms its own undo step.
        if (gestureUndoManager != nullptr)
            gestureUndoManager->beginNewTransaction();
        gestureParameter->beginChangeGesture();
    }
    // Synchronous notification lets the attachment write the parameter before the gesture is
    // ended.
    setValue (newValue, juce::sendNotificationSync);
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
}

void FilmstripKnob3::setFrameSet (FrameSet::Ptr set)
{
    // A set with no frames counts as none, so paint then draws nothing.
    if (set == nullptr || set->getFrameCount() < 1)
        set = nullptr;
    frameSet = set;
    frameCount = set != nullptr ? set->getFrameCount() : 0;
    frameWidth = set != nullptr ? set->getFrameWidth() : 0;
    frameHeight = set != nullptr ? set->getFrameHeight() : 0;
    // Resetting the cached frame makes the locked composite rebuild from the new frames.
    compositeFrame = -1;
    repaint();
}

void FilmstripKnob3::setBodyAndHighlight (const juce::Image& body, const juce::Image& highlight)
{
    bodyImage = body;
    highlightImage = highlight;
    // Dropping the composite makes buildComposite allocate a new one at the new body size.
    compositeImage = {};
    compositeFrame = -1;
    repaint();
}

void FilmstripKnob3::setLabelCentre (float x, float y)
{
    labelCentreX = x;
    labelCentreY = y;
    repaint();
}

void FilmstripKnob3::setShowValueAlways (bool on)
{
    showValueAlways = on;
    repaint();
}

void FilmstripKnob3::setLocked (bool on)
{
    if (on == locked)
        return;
    locked = on;
    // Locking closes the edit field and ends any press display, since a locked knob ignores the
    // mouse.
    if (locked)
    {
        editLabel.setVisible (false);
        stopPressDisplay();
    }
    repaint();
}

void FilmstripKnob3::setDisplayOverride (float value)
{
    // An unchanged override skips the repaint.
    if (overrideActive && overrideValue == value)
        return;
    overrideValue = value;
    overrideActive = true;
    repaint();
}

void FilmstripKnob3::clearDisplayOverride()
{
    if (! overrideActive)
        return;
    overrideActive = false;
    repaint();
}

int FilmstripKnob3::frameIndexFor (float v) const noexcept
{
    const int n = frameCount;
    if (n <= 0)
        return -1;
    // The value maps linearly from the display range onto frames 0 to n-1. With a range of 0 to 1
    // and 101 frames, 0.505 gives t = 50.5 and frame 50 (half to even), and 1.2 gives 120, clamped
    // to 100.
    const float t = (v - displayMinimum) * static_cast<float> (n - 1) / (displayMaximum - displayMinimum);
    const float r = std::nearbyint (t); // the default rounding mode: halves to even
    // Written as a negation so a NaN result also falls to frame 0.
    if (! (r >= 0.0f))
        return 0;
    return r >= static_cast<float> (n - 1) ? n - 1 : static_cast<int> (r);
}

void FilmstripKnob3::buildComposite (int frame)
{
    // The composite is cached per frame, so repaints at the same value reuse it.
    if (frame == compositeFrame && compositeImage.isValid())
        return;
    compositeFrame = frame;
    if (! compositeImage.isValid())
        compositeImage = juce::Image (juce::Image::ARGB, bodyImage.getWidth(), bodyImage.getHeight(), true);

    // paint has already checked the frame set before calling this.
    const auto frameImage = frameSet->getFrame (frame);
    const int w = bodyImage.getWidth(), h = bodyImage.getHeight();
    // Every image must have the same size before their pixels are compared; otherwise the plain
    // body is shown rather than reading outside the smaller image.
    const bool sameSize = highlightImage.getWidth() == w && highlightImage.getHeight() == h && frameWidth == w
                          && frameHeight == h && frameImage.getWidth() == w && frameImage.getHeight() == h;
    if (! sameSize)
    {
        compositeImage.clear (compositeImage.getBounds());
        juce::Graphics g (compositeImage);
        g.drawImageAt (bodyImage, 0, 0);
        return;
    }

    const juce::Image::BitmapData body (bodyImage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData face (frameImage, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData light (highlightImage, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData out (compositeImage, juce::Image::BitmapData::writeOnly);
    auto mean = [] (juce::Colour c) {
        return (static_cast<float> (c.getRed()) + static_cast<float> (c.getGreen()) + static_cast<float> (c.getBlue())) / 3.0f;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto b = body.getPixelColour (x, y);
            const auto f = face.getPixelColour (x, y);
            const auto l = light.getPixelColour (x, y);
            auto result = b;
            // Where body and frame are both opaque and the frame is brighter than the highlight by
            // more than 50 on the 0 to 255 mean (200 against 120 gives 80), the body moves 55%
            // toward the frame's colour at the body's alpha; elsewhere the body pixel stays.
            if (b.getAlpha() != 0 && f.getAlpha() != 0 && mean (f) - mean (l) > 50.0f)
                result = b.interpolatedWith (f.withAlpha (b.getAlpha()), 0.55f);
            out.setPixelColour (x, y, result);
        }
}

void FilmstripKnob3::paint (juce::Graphics& g)
{
    if (frameSet == nullptr || frameCount <= 0)
        return;
    // The override decides both the frame and the label text while it is active.
    const float shown = overrideActive ? overrideValue : static_cast<float> (getValue());
    const int i = frameIndexFor (shown);
    const auto bounds = getLocalBounds();

    if (locked && bodyImage.isValid())
    {
        // Locked with a body image: the blended composite is drawn scaled to the bounds.
        buildComposite (i);
        g.drawImage (compositeImage, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), 0, 0,
                     compositeImage.getWidth(), compositeImage.getHeight());
    }
    else
    {
        const auto frame = frameSet->getFrame (i);
        if (frame.isValid())
        {
            g.drawImage (frame, 0, 0, getWidth(), getHeight(), 0, 0, frameWidth, frameHeight);
            if (locked)
            {
                g.setColour (juce::Colour (0x73000000));
                // The last argument fills the frame's opaque pixels with the translucent black,
                // darkening the locked face.
                g.drawImage (frame, 0, 0, getWidth(), getHeight(), 0, 0, frameWidth, frameHeight, true);
            }
        }
    }

    // The value shows while the value view is on, and while the knob is held or dragged.
    if (showValueAlways || pressDisplay)
    {
        const auto text = getTextFromValue (shown);
        // Label width is the text's width plus 8 and height the font height plus 2, centred at the
        // fractional point: 0.5, 0.5 on a 60 by 60 knob gives (30, 30).
        const int w = std::max (1, static_cast<int> (std::ceil (font.getStringWidthFloat (text)))) + 8;
        const int h = std::max (1, juce::roundToInt (font.getHeight())) + 2;
        valueLabel.setBounds (juce::Rectangle<int> (w, h).withCentre (
            { juce::roundToInt (labelCentreX * static_cast<float> (getWidth())), juce::roundToInt (labelCentreY * static_cast<float> (getHeight())) }));
        valueLabel.setText (text, juce::dontSendNotification);
        valueLabel.setVisible (true);
    }
    else
    {
        valueLabel.setVisible (false);
    }
}

void FilmstripKnob3::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        // A right press resets to the double-click return value as one gesture and never reaches
        // the slider.
        if (isEnabled() && ! locked && isDoubleClickReturnEnabled())
            setValueAsGesture (getDoubleClickReturnValue());
        return;
    }
    if (locked)
        return;
    // The hold timer only runs when the value is not already shown.
    if (! showValueAlways)
        startTimer (300);
    juce::Slider::mouseDown (e);
}

void FilmstripKnob3::mouseDrag (const juce::MouseEvent& e)
{
    if (locked || ! isEnabled() || e.mods.isRightButtonDown())
        return;
    juce::Slider::mouseDrag (e);
    // A drag shows the value at once, without waiting for the hold.
    if (! pressDisplay && isTimerRunning())
        timerCallback();
}

void FilmstripKnob3::mouseUp (const juce::MouseEvent& e)
{
    // The right press never reached the slider, so its release is not passed on either.
    if (e.mods.isRightButtonDown())
        return;
    // Every left release ends the press display, even while locked.
    stopPressDisplay();
    if (! locked)
        juce::Slider::mouseUp (e);
}

void FilmstripKnob3::mouseDoubleClick (const juce::MouseEvent&)
{
    // The value label is dropped before the edit field opens in its place.
    stopPressDisplay();
    if (! isEnabled() || locked)
        return;
    editLabel.setFont (font);
    const auto text = getTextFromValue (getValue());
    editLabel.setText (text, juce::dontSendNotification);
    // The field is 20 px wider than the current text so editing has room.
    const int w = static_cast<int> (std::ceil (font.getStringWidthFloat (text))) + 20;
    const int h = static_cast<int> (font.getHeight() + 4.0f);
    editLabel.setBounds (juce::Rectangle<int> (w, h).withCentre (
        { juce::roundToInt (labelCentreX * static_cast<float> (getWidth())), juce::roundToInt (labelCentreY * static_cast<float> (getHeight())) }));
    editLabel.setVisible (true);
    // Raised above the value label without taking the keyboard focus; showEditor then runs
    // onEditorShow.
    editLabel.toFront (false);
    editLabel.showEditor();
}

void FilmstripKnob3::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A locked knob swallows the wheel; a disabled one leaves it to the component default, which
    // passes it to the parent.
    if (locked)
        return;
    if (isEnabled())
        juce::Slider::mouseWheelMove (e, wheel); // passes an unused event on to the parent itself
    else
        juce::Component::mouseWheelMove (e, wheel);
}

void FilmstripKnob3::timerCallback()
{
    // One shot: the press display only has to turn on once per press.
    stopTimer();
    pressDisplay = true;
    repaint();
}

void FilmstripKnob3::stopPressDisplay()
{
    // Also cancels a hold timer that has not fired yet; the repaint happens only when the label
    // was showing.
    stopTimer();
    if (pressDisplay)
    {
        pressDisplay = false;
        repaint();
    }
}
} // namespace Pellucida
