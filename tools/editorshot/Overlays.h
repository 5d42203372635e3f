#pragma once

#include "core/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"

namespace EditorShot
{
/** The overlays the picture can show: "alert", "confirm", "input", "notice", "about",
    "config-menu", "preset-menu", "bubble" (the preset panel's hint; empty: none). */
bool isKnownOverlay (const juce::String& name);

/** A folder removed with everything in it when this goes away. */
struct ScopedFolder
{
    explicit ScopedFolder (juce::File f) : folder (std::move (f)) { folder.createDirectory(); }
    ~ScopedFolder() { folder.deleteRecursively(); }
    const juce::File folder;
};

/** Before the editor opens: a few example presets in a temporary presets root for the preset
    menu. The folder is removed when the returned object goes away. */
std::unique_ptr<ScopedFolder> prepareOverlay (Pellucida::PellucidaProcessor& processor, const juce::String& name);

/** Opens the overlay in the editor (menus inside the editor's content, so they are drawn).
    False when it cannot be shown: a menu needs a display. */
bool showOverlay (Pellucida::PellucidaProcessorEditor& editor, const juce::String& name);
} // namespace EditorShot
