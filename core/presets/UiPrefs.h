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
    none (an administrator's defaults; a scale of 0 or less counts as none). Only the user's
    file is ever written, and it holds only what the user set: a save writes the members this
    process changed and keeps the others as the file holds them, so that a machine-wide default
    still applies to whatever the user never set, and several processes saving to one file keep
    each other's changes. The confirmed notice version is the higher of the two files and never
    goes down.

    Threads: the record is used from the message thread; rememberEngine and eulaAckVersion are
    atomics because processors read them from other threads. */
struct UiPrefs
{
    /** The file's members, as flags that tell saveUiPrefs which of them this process set. */
    enum Key : unsigned
    {
        uiScaleKey = 1u << 0,
        alwaysShowValueKey = 1u << 1,
        autoGainKey = 1u << 2,
        rememberEngineKey = 1u << 3,
        eulaAckVersionKey = 1u << 4,
    };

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

    /** The keys this process set that no save has written yet (a failed save leaves them here
        for the next one). */
    unsigned unsaved = 0;

    JUCE_DECLARE_NON_COPYABLE (UiPrefs)
};

/** Records that this process set the members in `changed` (Key flags) and writes every member
    it set and has not written yet into the user's file (never into the machine-wide one).

    The save holds a lock shared with other processes (the file "ui-prefs.json.lock" beside the
    user's file) while it reads the user's file as it stands, changes only those members in it
    (a scale of 0 removes the member; the notice version written is the higher of the record's
    and the file's; members it does not know are kept) and replaces it: through a hidden
    temporary file and a staging file whose name is unique to this process, so that only a
    completely written and flushed file replaces it. The record's notice version becomes the
    highest of the record and both files.

    Returns whether the user's file now holds every member this process set: true at once when
    there is nothing to write; false without a user's file, when the lock is not had within two
    seconds, when the file exists but cannot be read (it is left alone), or when the writing
    fails. Nothing is shown to the user. Message thread. */
bool saveUiPrefs (UiPrefs& prefs, unsigned changed);
} // namespace Pellucida
