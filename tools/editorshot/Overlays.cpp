#include "tools/editorshot/Overlays.h"

#include "core/PluginStatics.h"
#include "ui/cards/StyledModal.h"

namespace EditorShot
{
bool isKnownOverlay (const juce::String& name)
{
    return juce::StringArray { "", "alert", "confirm", "input", "notice", "about", "config-menu", "preset-menu", "bubble" }.contains (name);
}

std::unique_ptr<ScopedFolder> prepareOverlay (Pellucida::PellucidaProcessor& processor, const juce::String& name)
{
    if (name != "preset-menu")
        return nullptr;
    auto folder = std::make_unique<ScopedFolder> (
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("pellucida-shot-presets", ""));
    processor.presetManager = std::make_unique<Pellucida::Service::PresetManager> (
        processor.valueTreeState, Pellucida::abExcludedParameterIds, processor.stateLock, folder->folder);
    auto& manager = *processor.presetManager;
    manager.showStyledAlert = [] (const juce::String&, const juce::String&) {};
    for (const char* path : { "Drums/Kick Punch", "Drums/Room Glue", "Vocals/Lead Even", "Bus Gentle", "Master Limit" })
        manager.savePreset (path);
    manager.loadPresetFile ("Bus Gentle");
    return folder;
}

bool showOverlay (Pellucida::PellucidaProcessorEditor& editor, const juce::String& name)
{
    using namespace Pellucida;
    // A menu places itself on a display, even when it is drawn inside the editor.
    if (name.endsWith ("-menu") && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    auto* host = &editor.contentRoot;
    if (name == "alert")
        ui::showStyledAlert ("Preset Saved", "Preset Name : Drums/Kick Punch", {}, host);
    else if (name == "confirm")
        ui::showStyledConfirm ("Are you sure you want to overwrite it?", "Preset Name : Vocals/Lead Even", "OK", "Cancel", {}, host);
    else if (name == "input")
        ui::showStyledTextInput ("Rename Preset", "New name:", "Lead Even", {}, "OK", host);
    else if (name == "bubble")
        editor.presetPanel.showBubbleMessage ("Next Save goes to the root folder", editor.presetPanel);
    else if (name == "notice")
        editor.showChecklist();
    else if (name == "about")
    {
        editor.aboutPanel.setPluginFormat (juce::AudioProcessor::wrapperType_VST3);
        editor.aboutPanel.setVisible (true);
        editor.aboutPanel.toFront (false);
    }
    else if (name == "config-menu")
        editor.configPanel.showConfigMenu();
    else if (name == "preset-menu")
        editor.presetPanel.makePresetMenu().showMenuAsync (
            juce::PopupMenu::Options().withTargetComponent (&editor.presetPanel.presetBox).withParentComponent (host).withMinimumWidth (
                std::max (160, editor.presetPanel.presetBox.getWidth())));
    return true;
}
} // namespace EditorShot
