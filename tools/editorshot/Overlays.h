#pragma once

#include "core/processor/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"
#include "tools/common/TemporaryFolders.h"

#include <memory>
#include <string>

namespace EditorShot
{
/** The overlays the picture can show: "alert", "confirm", "input", "notice", "about",
    "config-menu", "preset-menu", "bubble" (the preset panel's hint), "knob-held" (the
    reduction knob held down, showing its value), "engine-tooltip" (the mouse pointer on the
    engine button, its tooltip shown), "models-missing" (the models cannot be loaded: this tool
    has none beside it). */
const juce::StringArray& overlayNames();

/** One of overlayNames(), or empty (none). */
bool isKnownOverlay (const juce::String& name);

/** Before the framework connects to the display: a bare virtual display (no window manager)
    lacks the window-manager atoms the framework's windows look up "if they exist", and its
    first property change on them fails. They are created here, as a desktop always has them;
    the connection that holds them stays open. Does nothing without a display. */
void prepareBareDisplay();

/** Before the editor opens: for the preset menu, a few example presets in a TemporaryFolder
    ("pellucida-shot-presets-XXXXXX") made the processor's presets root, removed when the
    returned object goes away or a signal ends the tool. Null for any other overlay, and, with
    `error` saying why, when the folder cannot be made. */
std::unique_ptr<Pellucida::tools::TemporaryFolder> prepareOverlay (Pellucida::PellucidaProcessor& processor,
                                                                   const juce::String& name, std::string& error);

/** Opens the overlay in the editor (menus inside the editor's content, so they are drawn).
    False when it cannot be shown: a menu and the tooltip need a display. */
bool showOverlay (Pellucida::PellucidaProcessorEditor& editor, const juce::String& name);
} // namespace EditorShot
