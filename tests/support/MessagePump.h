#pragma once

// Runs the framework's message loop from a test for a while (the modal run loop is switched off in
// plug-in builds), so that timers and posted calls of the code under test are delivered.
#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace juce
{
// The framework's own message pump.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace Pellucida::test
{
/** Delivers messages until `end`, sleeping briefly whenever none is waiting, and then the
    messages still waiting (a bounded number): a thread that was not scheduled until after `end`
    still delivers what was posted meanwhile. */
inline void pumpMessagesUntil (std::chrono::steady_clock::time_point end)
{
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** Delivers messages for 200 ms: long enough for the processor's latency timer. */
inline void pumpMessages()
{
    pumpMessagesUntil (std::chrono::steady_clock::now() + std::chrono::milliseconds (200));
}
} // namespace Pellucida::test
