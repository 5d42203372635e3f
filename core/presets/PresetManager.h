#pragma once

#include "core/presets/PresetTreeNode.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace Pellucida::Service
{
/** The preset storage service: preset files ("<name>.preset", XML of the parameter state) in a
    folder tree under the presets root; listing, load, save, rename, delete, new folders, and the
    state as it was at the last load or save for the modified marker.

    Threads: every operation runs on the message thread. Writes to the live state tree's
    "presetPath" and replacements of the state happen under the processor's state lock, which
    its saved-state code also holds while it copies the tree. A state replaced on another thread
    rebinds `currentPresetPath` later, on the message thread.

    A presets root that could not be found (an empty path) disables presets: the listing is
    empty, loads do nothing and every other operation fails with its message. */
class PresetManager : private juce::ValueTree::Listener,
                      private juce::AsyncUpdater
{
public:
    using AlertFunction = std::function<void (const juce::String& title, const juce::String& message)>;

    /** Creates the presets root (with missing parents) when nothing exists there yet. */
    PresetManager (juce::AudioProcessorValueTreeState& parameterState,
                   const juce::StringArray& excludedIds,
                   juce::CriticalSection& stateLock,
                   const juce::File& presetsRoot);
    ~PresetManager() override;

    /** The root node (empty name and path) with the whole folder tree below it. */
    PresetTreeNode getPresetTree();

    /** Appends the sub-folders (each with its own tree), then the presets, of `folder`. */
    void scanPresetFolder (const juce::File& folder, const juce::String& prefix, std::vector<PresetTreeNode>& children);

    /** The file of the preset at a relative path; an empty path when the relative path would
        leave the presets root or presets are disabled. */
    juce::File getPresetFile (const juce::String& relativePath) const;

    /** True when the preset was loaded. Only the parameter values of the file are taken (its
        "PARAM" children), less the excluded ones; a value that is not a finite number leaves
        its parameter as it was, and a parameter the file does not name gets its default. A
        file that cannot be read, is not a regular file, is larger than 1 MB, nests deeper than
        32 or does not parse as a preset changes nothing and is reported with a message. */
    bool loadPresetFile (const juce::String& relativePath);
    /** True when the preset file was written. A preset that is a symbolic link is written
        through (it stays a link, and the file it names keeps its permissions) only when it leads
        to a regular file whose name ends in ".preset"; a link to anything else is refused with a
        message that names where it leads, which is left untouched. A name longer than
        maxPresetNameBytes is refused with a message that gives the limit. */
    bool savePreset (const juce::String& relativePath);
    /** The preset's new relative path, or an empty string when nothing was renamed. */
    juce::String renamePreset (const juce::String& relativePath, const juce::String& newName);
    /** True when the preset file was deleted. */
    bool deletePreset (const juce::String& relativePath);
    /** True when the folder exists afterwards. */
    bool createFolder (const juce::String& parentPath, const juce::String& name);

    /** A deep copy without the excluded parameters and without "presetPath". */
    juce::ValueTree makeComparableState (const juce::ValueTree& tree) const;

    /** The modified marker: the parameter values (less the excluded ones) differ from those at
        the last load or save, or nothing was loaded or saved yet. What else the live state holds
        (a project's unknown content) does not count, and costs nothing here. */
    bool isCurrentPresetModified() const;

    const juce::File& getPresetsRoot() const noexcept { return presetsRoot; }

    /** The longest preset name, in bytes of UTF-8: a file name holds 255, the extension takes 7. */
    static constexpr size_t maxPresetNameBytes = 248;
    /** How large a preset file may be, and how deep its elements may nest. */
    static constexpr size_t maxPresetFileBytes = 1024 * 1024;
    static constexpr int maxPresetDepth = 32;
    /** Different element and attribute names a preset may use (its own use a handful). */
    static constexpr int maxPresetNames = 1024;
    /** The start of a preset save's temporary file name, beside the preset: hidden and without
        the preset extension, so that no listing shows it. */
    static const char* const temporaryFilePrefix;

    /** Shows the service's messages. By default the framework's asynchronous alert window (there
        is no editor to draw a card in); the editor and tests put their own here. */
    AlertFunction showStyledAlert;

    /** The relative path of the current preset, bound to the state tree's "presetPath". */
    juce::Value currentPresetPath;
    /** The parameter values (see liveParameterValues) at the last successful load or save;
        invalid before the first. */
    juce::ValueTree loadedState;

private:
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void handleAsyncUpdate() override;

    void bindCurrentPresetPath();
    void setCurrentPresetPath (const juce::String& path);
    /** The parameter values as a state tree of the parameter state's type: its "presetPath" and
        one "PARAM" (id, value) per parameter in the processor's order; nothing else. */
    juce::ValueTree liveParameterValues() const;
    void removeExcludedChildren (juce::ValueTree& tree) const;
    juce::ValueTree parameterValuesOf (const juce::XmlElement& preset) const;
    void applyPresetState (juce::ValueTree tree, const juce::String& relativePath);
    bool writePresetXml (const juce::File& file, const juce::XmlElement& xml) const;
    void showLoadFailure (const juce::String& where, const juce::String& reason);

    juce::AudioProcessorValueTreeState& parameterState;
    const juce::StringArray excludedIds;
    juce::CriticalSection& stateLock;
    const juce::File presetsRoot;

    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
} // namespace Pellucida::Service
