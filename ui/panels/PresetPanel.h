#pragma once

#include "core/presets/PresetManager.h"
#include "ui/look/BoxLookAndFeel.h"
#include "ui/panels/PresetComboBox.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <memory>

namespace Pellucida::Gui
{
/** The preset selector in the top bar: Save, the preset combo box and Delete. Opening the box
    shows the preset folder tree as a menu: folders are sub-menus, a preset row loads on a left
    click and offers renaming on a right click, "+ Save preset here" chooses the folder the next
    save goes to, "+ New Folder..." creates a folder. Questions open as cards over the editor's
    content (the panel's parent); short hints show in a bubble for two seconds. The box text
    carries a trailing "*" while the parameters differ from the last loaded or saved preset.
    Message thread only. */
class PresetPanel : public juce::Component,
                    private juce::Button::Listener
{
public:
    explicit PresetPanel (Service::PresetManager& manager);
    ~PresetPanel() override;

    void resized() override;

    /** Adds or removes the "*" marker; called by the editor's timer. Not while a name is being
        typed into the box. */
    void updateModifiedMarker();
    /** Builds the preset menu for the current folder tree and shows it under the box. */
    void buildPresetMenu();
    /** The menu as shown: built from the preset tree, ids recorded in `saveFolderIds`. */
    juce::PopupMenu makePresetMenu();
    /** How the menu is shown: under the box, at least as wide, every row as high as a preset row. */
    juce::PopupMenu::Options presetMenuOptions();
    void addPresetFolderItems (juce::PopupMenu& menu, const std::vector<Service::PresetTreeNode>& children, int& nextPresetId);
    void handlePresetMenuResult (int result);
    void savePresetClicked();
    void deletePresetClicked();
    void setCurrentPreset (const juce::String& path);
    /** Loads a preset; the panel shows it as current only when it was loaded. */
    void loadPreset (const juce::String& path);
    void showRenamePrompt (const juce::String& path);
    void showNewFolderPrompt();
    /** Creates a folder under the presets root from a typed name, under the name the
        legal-file-name rule makes of it (legalFolderName: "Kick #1" becomes "Kick 1"), which is
        also where the next save goes. Returns that name, or an empty string when no folder was
        made; `why` then says why, for the user (a name with "/" or "\" is refused rather than
        run together, as it names no single folder). */
    juce::String createFolderNamed (const juce::String& typed, juce::String& why);
    void showBubbleMessage (const juce::String& text, juce::Component& target);

    static juce::String folderOf (const juce::String& path);
    static juce::String nameOf (const juce::String& path);

    BoxLookAndFeel boxLookAndFeel;
    std::map<int, juce::String> saveFolderIds;
    Service::PresetManager& presetManager;
    PresetComboBox presetBox;
    std::unique_ptr<juce::Drawable> saveImage, saveHoverImage, deleteImage, deleteHoverImage;
    juce::DrawableButton saveButton { "saveButton", juce::DrawableButton::ImageFitted };
    juce::DrawableButton deleteButton { "deleteButton", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::BubbleMessageComponent> bubble;
    juce::String bubbleText;
    juce::String currentPath;
    juce::String saveFolder;

private:
    void buttonClicked (juce::Button* button) override;
    juce::Component* cardHost() { return getParentComponent(); }

    JUCE_DECLARE_NON_COPYABLE (PresetPanel)
};
} // namespace Pellucida::Gui
