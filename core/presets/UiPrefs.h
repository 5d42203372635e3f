#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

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
        file gives nothing when its path is empty, it is missing, it is not a regular file (a
        folder, a pipe, a socket or a device, never opened in a way that can wait), it is larger
        than 1 MB, or its text is not exactly one JSON object (strict JSON, nested at most 32
        deep, nothing but white space after it): it is checked before the framework's JSON
        parser sees a member, in time in proportion to its size. A notice version beyond a
        signed 32-bit integer (or no finite number) counts as none, never wrapped. */
    UiPrefs (const juce::File& commonFile, const juce::File& userFile);

    ~UiPrefs();

    /** The candidates for this machine and user, each a configuration folder followed by
        "Tarquinworks/Pellucida/ui-prefs.json": for the machine, the first of the machine-wide
        configuration folders, in their order, that holds the file as a regular file (the first
        folder when none does); for the user, the user's configuration folder. A base folder that
        cannot be found gives an empty path. */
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

    /** Tries again, on the message thread, a save that found the lock taken (see saveUiPrefs). */
    std::unique_ptr<juce::Timer> retry;

    JUCE_DECLARE_NON_COPYABLE (UiPrefs)
};

/** Records that this process set the members in `changed` (Key flags) and writes every member
    it set and has not written yet into the user's file (never into the machine-wide one).

    The save holds a lock shared with other processes (the file "ui-prefs.json.lock" beside the
    user's file) while it reads the user's file as it stands, changes only those members in it
    (a scale of 0 removes the member; the notice version written is the higher of the record's
    and the file's) and replaces it whole through a temporary file beside it (through a symbolic
    link to the file the link names; the file keeps its permissions). The file is written as one
    object over several lines with CR LF line ends: the known members first, in their order,
    then the others in the file's order. A member the save changes is written as the framework
    writes its value; every other member (one this version does not know included) keeps its
    value exactly as the file held it, as text (a large integer, any string, a nested object with
    its own line breaks), and its name too (a known member's is written plainly). The file
    written is always one the constructor reads: when that layout would take it past 1 MB, it is
    written on one line without spaces (never longer than the file it replaces, but for the
    members this process set); when even that is too long, the members this process set are
    written and the others in their order up to the first that does not fit, and the file as it
    stood is kept whole under its name followed by ".unreadable". The record's notice version
    becomes the highest of the record and both files; a version beyond a signed 32-bit integer
    in a file counts as none. A user's file that the constructor would not read (cut off,
    hand-edited, larger than 1 MB, nested too deep, text after the object) is kept: renamed to
    its own name followed by ".unreadable" (replacing an older one; with a symbolic link, the
    file the link names, beside it) before the new file is written with its permissions; an
    empty or blank one is simply replaced. Temporary files of the user's file left by an earlier
    save that was cut short are removed.

    The lock is tried once, never waited for: when another process holds it (it is saving), or
    the lock file is not a regular file (a folder, a pipe, a socket, a device or a symbolic link,
    never opened in a way that can wait nor followed), the members stay unsaved and the save is tried again every 250 ms on
    the message thread until the lock is had (and a last time as the process's preferences go,
    see SharedPreferences). Any other failure leaves them unsaved for the next save.

    Returns whether the user's file now holds every member this process set: true at once when
    there is nothing to write; false without a user's file, when the lock is not had, when the
    file exists but cannot be read or is not a regular file (it is left alone, never waited
    on), or when the writing fails. Nothing is shown to the user. Message thread. */
bool saveUiPrefs (UiPrefs& prefs, unsigned changed);

/** Like saveUiPrefs with nothing newly changed, but it waits up to `lockWait` for the lock and
    leaves no retry behind: the last try for what no save has written yet, as the record goes
    away (what it cannot write then is not saved), and the save of a process without a message
    loop. Any thread that may use the record. */
bool saveUiPrefsWaiting (UiPrefs& prefs, std::chrono::milliseconds lockWait);
} // namespace Pellucida
