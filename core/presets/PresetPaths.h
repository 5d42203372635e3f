#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace Pellucida::Service
{
/** The longest file or folder name the file systems take, in bytes. */
constexpr size_t maxFileNameBytes = 255;

/** Whether a relative preset or folder path stays inside the presets root: not empty, not
    absolute (no leading "/"), and no part that is empty, "." or "..". A part may begin with
    "~": the path is joined to the root as text (childOfRoot), never read as a home folder. */
bool isSafeRelativePresetPath (const juce::String& relativePath);

/** The folder name a typed name gives, the same when a folder is created and when it is used:
    the framework's legal-file-name rule (the characters " # @ , ; : < > * ^ | ? \ / removed, the
    length limited), trimmed. Empty when nothing usable is left, "." and ".." included. */
juce::String legalFolderName (const juce::String& typed);

/** `root` / `relativePath` (also a single name), joined as text so that no part is read as a
    home-folder or absolute path. The caller checks the path with isSafeRelativePresetPath first. */
juce::File childOfRoot (const juce::File& root, const juce::String& relativePath);

/** Whether following `relativePath`'s folders from `root` (symbolic links followed) meets one
    folder twice, the root included: a link that leads back to a folder it lies in. Such a path
    could be made longer for ever; the listing does not go there, and neither do the operations.
    Folders that do not exist yet end the check. */
bool passesThroughAFolderTwice (const juce::File& root, const juce::String& relativePath);

/** The file a save of the preset file `presetFile` writes. A preset that is no symbolic link is
    written where it is (`presetFile` itself, whether it exists or not). One that is a link (or a
    chain of them), as a shared pack may hold, is written through only to an existing regular
    file whose name ends in ".preset": `target` is then that file, by its path without links.
    A link to anything else (a text file, a folder, a device, a path where nothing is) would
    have a save replace what is not a preset: false, and `reason` names where the link leads and
    says why nothing is written there. */
bool findPresetSaveTarget (const juce::File& presetFile, juce::File& target, juce::String& reason);
} // namespace Pellucida::Service
