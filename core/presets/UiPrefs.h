#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace Pellucida
{
/** The user preferences that outlive one plug-in instance and one project, kept in
    "ui-prefs.json". One record per host process (see SharedPreferences).

    Two files: the user's own (`userFile`) and a machine-wide one (`commonFile`). Each member
    is read from the user's file, and from the machine-wide file only where the user's has
    none (an administrator's defaults). Only the user's file is ever written. The confirmed
    notice version is the higher of the two files and never goes down.

    Threads: the record is used from the message thread; rememberEngine and eulaAckVersion are
    atomics because processors read them from other threads. */
struct UiPrefs
{
    /** The defaults, then the machine-wide file's members, then the user's file's members. A
        file that is missing, a folder, not JSON or not a JSON object, or an empty path, gives
        nothing. */
    UiPrefs (const juce::File& commonFile, const juce::File& userFile);

    /** The candidates for this machine and user: the machine-wide configuration folder and the
        user's configuration folder, each followed by "Tarquinworks/Pellucida/ui-prefs.json".
        A base folder that cannot be found gives an empty path. */
    static juce::File defaultCommonFile();
    static juce::File defaultUserFile();

    const juce::File commonFile;
    const juce::File userFile;

    juce::String pathInUse;  // the user's file once read or written, else the machine-wide file read; empty until then
    float uiScale = 0.0f;    // 0: none stored
    bool alwaysShowValue = false;
    bool autoGain = false;
    std::atomic<bool> rememberEngine { true };
    std::atomic<int32_t> eulaAckVersion { 0 };

    JUCE_DECLARE_NON_COPYABLE (UiPrefs)
};

/** Writes the record to the user's file (never to the machine-wide one), with the higher
    notice version of the record and both files. The file is written through a hidden temporary
    file and a staging file whose name is unique to this process; only a completely written and
    flushed file replaces it. Returns whether it was written; nothing is shown to the user. */
bool saveUiPrefs (UiPrefs& prefs);
} // namespace Pellucida
