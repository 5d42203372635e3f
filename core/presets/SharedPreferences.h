#pragma once

#include "core/presets/UiPrefs.h"

#include <chrono>
#include <memory>

namespace Pellucida
{
/** The process-wide preferences object: every processor of the host process holds the same one.
    The first processor creates it (which loads the UI preferences from their files); it goes away
    with the last processor that holds it, and makes a last try then to save a change that is
    still waiting for another process's save to finish: it waits up to `lastSaveLockWait` for the
    lock, on the thread that releases it; a change it cannot save then is lost. */
class SharedPreferences
{
public:
    /** The process's object, created (and loaded from the default files) when none exists. */
    static std::shared_ptr<SharedPreferences> acquire();

    /** How long the last try waits for another process's save. */
    static constexpr std::chrono::milliseconds lastSaveLockWait { 1000 };

    SharedPreferences (const juce::File& commonFile, const juce::File& userFile);
    ~SharedPreferences();

    UiPrefs uiPrefs;

    JUCE_DECLARE_NON_COPYABLE (SharedPreferences)
};
} // namespace Pellucida
