/*
 * A two-state button drawn from a two-frame image strip, where the toggle state (flipped when
 * inverted) picks the upper or lower frame. setStrip fixes the frame layout and edge radius.
 * paintButton scales the chosen frame over the whole component, through an alpha mask that fades
 * toward every edge when the component is big enough for the radius. A right press goes to
 * onRightClick when it is set. A vertical drag of 8 px or more sets the state directly, and
 * mouseUp then keeps the base release from toggling it again.
 */
#include "ui/controls/FilmstripToggleButton.h"

#include <cmath>

namespace Pellucida
{
FilmstripToggleButton::FilmstripToggleButton (const juce::String& componentName)
    : juce::ToggleButton (componentName)
{
    setName (componentName);
}

void FilmstripToggleButton::setStrip (const juce::Image& image, int radius)
{
    // A valid image is always read as two frames stacked vertically, each half the image's height;
    // integer division drops an odd last row (a height of 101 gives 50-pixel frames). An invalid
    // image sets frameCount to 0, so paintButton draws nothing.
    strip = image;
    if (image.isValid())
    {
        frameCount = 2;
        horizontal = false;
        frameWidth = image.getWidth();
        frameHeight = image.getHeight() / 2;
    }
    else
    {
        frameCount = 0;
    }
    edgeRadius = radius;
    repaint();
}

void FilmstripToggleButton::setInverted()
{
    inverted = true;
    repaint();
}

bool FilmstripToggleButton::usesMask() const noexcept
{
    // The mask needs both fade bands plus at least one full pixel between them: with a radius of
    // 4, the component must be at least 9 by 9, or the frame is drawn unmasked.
    return edgeRadius >= 1 && getWidth() >= 2 * edgeRadius + 1 && getHeight() >= 2 * edgeRadius + 1;
}

int FilmstripToggleButton::maskAlpha (int x, int y, int width, int height, int r) noexcept
{
    const float rf = static_cast<float> (r);
    const float ax = static_cast<float> (std::min (x, width - 1 - x)) / rf;
    const float ay = static_cast<float> (std::min (y, height - 1 - y)) / rf;
    const float a = juce::jlimit (0.0f, 1.0f, std::min (ax, ay));
    if (a <= 0.0f)
        return 0;
    if (a >= 1.0f)
        return 255;
    return juce::roundToInt (a * 255.0f);
}

void FilmstripToggleButton::paintButton (juce::Graphics& g, bool, bool)
{
    if (frameCount == 0 || ! strip.isValid() || getWidth() <= 0 || getHeight() <= 0)
        return;
    const int s = shownFrame();
    auto drawFrame = [&] {
        if (horizontal)
            g.drawImage (strip, 0, 0, getWidth(), getHeight(), frameWidth * s, 0, frameWidth, frameHeight);
        else
            g.drawImage (strip, 0, 0, getWidth(), getHeight(), 0, frameHeight * s, frameWidth, frameHeight);
    };
    if (! usesMask())
    {
        drawFrame();
        return;
    }
    // The mask is rebuilt on every paint, one pixel at a time; only its alpha matters to
    // reduceClipRegion.
    juce::Image mask (juce::Image::ARGB, getWidth(), getHeight(), true);
    {
        juce::Image::BitmapData data (mask, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < getHeight(); ++y)
            for (int x = 0; x < getWidth(); ++x)
                data.setPixelColour (x, y, juce::Colours::white.withAlpha (static_cast<juce::uint8> (maskAlpha (x, y, getWidth(), getHeight(), edgeRadius))));
    }
    // Restores the clip when paint returns, so the mask does not narrow whatever is painted after
    // this button.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (mask, juce::AffineTransform());
    drawFrame();
}

void FilmstripToggleButton::mouseDown (const juce::MouseEvent& e)
{
    // The base class never sees a right press while a handler is set, so a right press can't
    // toggle the state.
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick (e);
        return;
    }
    // A new press starts with no drag toggle, so that only this gesture's drag changes how mouseUp
    // behaves.
    dragToggled = false;
    juce::ToggleButton::mouseDown (e);
}

void FilmstripToggleButton::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
        return;
    juce::ToggleButton::mouseDrag (e);
    const int dy = juce::roundToInt (e.position.y - e.mouseDownPosition.y);
    if (std::abs (dy) < 8)
        return;
    dragToggled = true;
    // For either setting of inverted, dragging down shows the lower frame and dragging up the
    // upper one. When not inverted, dy = -10 gives wanted = false, so frame 0 is shown.
    const bool wanted = (dy < 0) != (! inverted);
    // Further drag events in the same direction find the state already set and send no more
    // notifications.
    if (wanted != getToggleState())
        setToggleState (wanted, juce::sendNotificationSync);
}

void FilmstripToggleButton::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() && onRightClick)
        return;
    if (dragToggled)
    {
        // Clicking-toggles is switched off only for the base release, so that it doesn't flip the
        // state the drag just set, and is then restored.
        const bool toggles = getClickingTogglesState();
        setClickingTogglesState (false);
        juce::ToggleButton::mouseUp (e);
        setClickingTogglesState (toggles);
        dragToggled = false;
        return;
    }
    juce::ToggleButton::mouseUp (e);
}
} // namespace Pellucida
