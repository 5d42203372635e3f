#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace UiTest
{
/** Delivers the messages waiting now (a bounded number: a message that posts another does not
    keep this going). */
inline void dispatchWaitingMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Runs the message loop for a while (timers, async updates, window events), and then delivers
    what is still waiting: a test thread that was not scheduled until after the end still
    delivers the messages posted meanwhile. */
inline void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    dispatchWaitingMessages();
}

/** Runs the message loop until `done` holds or `timeoutMilliseconds` have passed (the messages
    waiting then are still delivered); whether it holds. */
template <typename Condition>
bool pumpUntil (Condition&& done, int timeoutMilliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
        {
            dispatchWaitingMessages();
            return done();
        }
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }
    return true;
}

/** A mouse event on a component, as the framework would deliver it. */
inline juce::MouseEvent mouse (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods = {},
                               juce::Point<float> downPosition = { -1.0f, -1.0f }, int clicks = 1, bool dragged = false)
{
    if (downPosition.x < 0.0f)
        downPosition = position;
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, downPosition, now, clicks, dragged);
}

inline const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };

/** Draws a component (and its children) into an image of its size. */
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Whether an area of an image holds more than one colour (something was drawn there). */
inline bool hasDetail (const juce::Image& image, juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return false;
    const auto first = image.getPixelAt (area.getX(), area.getY());
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != first)
                ++differing;
    return differing > area.getWidth() * area.getHeight() / 20;
}
} // namespace UiTest
