#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace Pellucida
{
/** The user preferences that outlive one plug-in instance and one project, kept in
    "ui-prefs.json". One record per host process (see SharedPreferences).

    Two candidate files, tried in this order: a machine-wide one (`commonFile`) and the user's
    own (`userFile`). Reading takes the first usable one; writing prefers the file in use and
    falls back to the other; the confirmed notice version never goes down across the two.

    Threads: the record is used from the message thread; rememberEngine and eulaAckVersion are
    atomics because processors read them from other threads. */
struct UiPrefs
{
    /** The defaults, then the first usable candidate file (see loadUiPrefs). A candidate that is
        an empty path is skipped. */
    UiPrefs (const juce::File& commonFile, const juce::File& userFile);

    /** The candidates for this machine and user: the machine-wide configuration folder and the
        user's configuration folder, each followed by "Tarquinworks/Pellucida/ui-prefs.json".
        A base folder that cannot be found gives an empty path. */
    static juce::File defaultCommonFile();
    static juce::File defaultUserFile();

    const juce::File commonFile;
    const juce::File userFile;

    juce::String pathInUse;  // the file read from or last written to; empty until then
    float uiScale = 0.0f;    // 0: none stored
    bool alwaysShowValue = false;
    bool autoGain = false;
    std::atomic<bool> rememberEngine { true };
    std::atomic<int32_t> eulaAckVersion { 0 };

    JUCE_DECLARE_NON_COPYABLE (UiPrefs)
};

/** Writes the record to the file in use (or the machine-wide file when none is in use), else to
    the user's file. Each target is written through a hidden temporary file and a staging file
    whose name is unique to this process; only a completely written and flushed file replaces
    the target. Returns whether a target was written; nothing is shown to the user. */
bool saveUiPrefs (UiPrefs& prefs);
} // namespace Pellucida
