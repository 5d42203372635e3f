/*
 * Drives the preset bar. The combo box shows the current preset name, with a trailing "*" while it
 * is modified. Its popup is a menu built fresh from the manager's preset tree each time it opens,
 * and Save and Delete act on the typed name and the current path. currentPath and saveFolder carry
 * the state between calls: loading or saving sets both, while "+ Save preset here" or a new folder
 * changes only saveFolder. Prompts, confirmations and menu results come back through SafePointers
 * and do nothing once the panel is gone.
 */
#include "ui/panels/PresetPanel.h"

#include "core/presets/PresetPaths.h"
#include "core/processor/CustomLookAndFeel.h"
#include "ui/OwnMenus.h"
#include "ui/assets/EmbeddedAssets.h"
#include "ui/cards/KeyboardModal.h"
#include "ui/cards/StyledModal.h"
#include "ui/panels/PresetMenuItem.h"

namespace Pellucida::Gui
{
namespace
{
std::unique_ptr<juce::Drawable> drawableAsset (int number)
{
    const auto asset = EmbeddedAssets::get (number);
    return asset.isEmpty() ? nullptr : juce::Drawable::createFromImageData (asset.data, asset.size);
}

// Menu id ranges: 1 is "+ New Folder...", and preset rows count up from 1000. Save-here entries
// count up from 100000 and are looked up in saveFolderIds.
constexpr int saveHereBase = 100000;
constexpr int newFolderId = 1;
constexpr int firstPresetId = 1000;
} // namespace

// Example: "Drums/Tight/Kick" gives "Drums/Tight". A path without a slash gives an empty folder.
juce::String PresetPanel::folderOf (const juce::String& path)
{
    const int slash = path.lastIndexOfChar ('/');
    return slash < 0 ? juce::String() : path.substring (0, slash);
}

// Example: "Drums/Tight/Kick" gives "Kick"; a path without a slash is returned whole.
juce::String PresetPanel::nameOf (const juce::String& path)
{
    const int slash = path.lastIndexOfChar ('/');
    return slash < 0 ? path : path.substring (slash + 1);
}

PresetPanel::PresetPanel (Service::PresetManager& manager) : presetManager (manager)
{
    setName ("presetPanel");
    boxLookAndFeel.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff171717));
    boxLookAndFeel.setColour (juce::PopupMenu::textColourId, juce::Colour (0xffb3afa7));
    boxLookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xffffffff));
    boxLookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff504c49));
    presetBox.setLookAndFeel (&boxLookAndFeel);

    saveImage = drawableAsset (EmbeddedAssets::presetSaveFirst);
    saveHoverImage = drawableAsset (EmbeddedAssets::presetSaveSecond);
    deleteImage = drawableAsset (EmbeddedAssets::presetDeleteFirst);
    deleteHoverImage = drawableAsset (EmbeddedAssets::presetDeleteSecond);
    saveButton.setButtonText ("Save");
    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    deleteButton.setButtonText ("Delete");
    addAndMakeVisible (deleteButton);
    deleteButton.addListener (this);
    saveButton.setImages (saveImage.get(), saveHoverImage.get(), saveImage.get());
    deleteButton.setImages (deleteImage.get(), deleteHoverImage.get(), deleteImage.get());
    for (auto* b : { &saveButton, &deleteButton })
    {
        b->setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000));
        b->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00000000));
        b->setEdgeIndent (0);
    }

    presetBox.setTextWhenNothingSelected ("default");
    presetBox.setEditableText (true);
    presetBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff63615c));
    presetBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff7c7975));
    presetBox.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffb3afa7));
    presetBox.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    presetBox.onShowPopup = [this] { buildPresetMenu(); };
    // Once a name is typed, the keyboard goes back to the window: Return then opens no menu.
    presetBox.onTypingEnded = [this] {
        // Hands the keyboard back only when a card host exists and the box or its text field still
        // has focus.
        if (auto* host = cardHost(); host != nullptr && presetBox.hasKeyboardFocus (true))
            ui::returnKeyboard (*host);
    };
    addAndMakeVisible (presetBox);

    // The box starts on the manager's current preset, and the save folder follows that preset's
    // folder.
    currentPath = presetManager.currentPresetPath.toString();
    saveFolder = folderOf (currentPath);
    presetBox.setText (nameOf (currentPath), juce::dontSendNotification);
}

PresetPanel::~PresetPanel()
{
    saveButton.removeListener (this);
    deleteButton.removeListener (this);
    // The box stops using boxLookAndFeel before the members go. Resetting the bubble deletes it,
    // which removes it from the parent it was added to.
    presetBox.setLookAndFeel (nullptr);
    bubble.reset();
}

void PresetPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    // The button width follows the image's aspect at the panel's height: a 2:1 image at H = 30
    // gives 60 px. A missing image, or one with no height, gives 0.
    auto widthFor = [H] (const juce::Drawable* image) {
        if (image == nullptr)
            return 0;
        const auto b = image->getDrawableBounds();
        return b.getHeight() > 0.0f ? static_cast<int> (b.getWidth() / b.getHeight() * static_cast<float> (H)) : 0;
    };
    const int saveWidth = std::min (W, widthFor (saveImage.get()));
    saveButton.setBounds (0, 0, saveWidth, H);
    const int d = std::min (W - saveWidth, widthFor (deleteImage.get()));
    deleteButton.setBounds (W - d, 0, d, H);
    // The box fills the gap between the buttons and overlaps each by 4 px, inset 5 px top and
    // bottom. With W = 300 and buttons of 60 and 30, it sits at x 56 and is 218 wide.
    presetBox.setBounds (saveWidth - 4, 5, std::max (0, W - saveWidth - d) + 8, std::max (0, H - 10));
}

void PresetPanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
        savePresetClicked();
    else if (button == &deleteButton)
        deletePresetClicked();
}

void PresetPanel::updateModifiedMarker()
{
    // Setting the box's text would throw away a name being typed (and close the editor): the
    // marker waits until the typing ends.
    if (presetBox.isTextBeingEdited())
        return;
    auto text = presetBox.getText();
    if (text.isEmpty())
        return;
    const bool modified = presetManager.isCurrentPresetModified();
    // Adds or removes a single trailing "*", so repeated calls leave the text unchanged.
    if (modified && ! text.endsWithChar ('*'))
        presetBox.setText (text + "*", juce::dontSendNotification);
    else if (! modified && text.endsWithChar ('*'))
        presetBox.setText (text.dropLastCharacters (1), juce::dontSendNotification);
}

void PresetPanel::setCurrentPreset (const juce::String& path)
{
    currentPath = path;
    // Loading or saving a preset also points the next Save at that preset's folder.
    saveFolder = folderOf (path);
    presetBox.setText (nameOf (path), juce::dontSendNotification);
}

void PresetPanel::loadPreset (const juce::String& path)
{
    // A failed load leaves the box and the paths as they were.
    if (presetManager.loadPresetFile (path))
        setCurrentPreset (path);
}

void PresetPanel::addPresetFolderItems (juce::PopupMenu& menu, const std::vector<Service::PresetTreeNode>& children, int& nextPresetId)
{
    juce::Component::SafePointer<PresetPanel> safe (this);
    for (const auto& child : children)
    {
        if (child.isFolder)
        {
            // Folders get save-here ids in depth-first order from 100000. nextPresetId is shared
            // through the recursion, so preset ids stay unique across all submenus.
            const int id = saveHereBase + static_cast<int> (saveFolderIds.size());
            saveFolderIds[id] = child.path;
            juce::PopupMenu sub;
            sub.setLookAndFeel (&boxLookAndFeel);
            sub.addItem (id, "+ Save preset here");
            if (! child.children.empty())
                sub.addSeparator();
            addPresetFolderItems (sub, child.children, nextPresetId);
            menu.addSubMenu (child.name, sub, true);
        }
        else
        {
            // The row loads its preset from its own click callback; its id matches nothing in
            // handlePresetMenuResult.
            auto row = std::make_unique<PresetMenuItem> (child.name, child.path == currentPath);
            const auto path = child.path;
            row->onLeftClick = [safe, path] {
                if (auto* panel = safe.getComponent())
                    panel->loadPreset (path);
            };
            row->onRightClick = [safe, path] {
                // After the menu has closed.
                juce::MessageManager::callAsync ([safe, path] {
                    if (auto* panel = safe.getComponent())
                        panel->showRenamePrompt (path);
                });
            };
            menu.addCustomItem (nextPresetId++, std::move (row), nullptr, child.name);
        }
    }
}

juce::PopupMenu PresetPanel::makePresetMenu()
{
    // saveFolderIds is cleared and refilled on every build, so ids from an earlier menu no longer
    // resolve.
    const auto tree = presetManager.getPresetTree();
    saveFolderIds.clear();
    int nextPresetId = firstPresetId;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&boxLookAndFeel);
    addPresetFolderItems (menu, tree.children, nextPresetId);
    menu.addSeparator();
    // The root entry takes the next free save-here id after all folders and maps to an empty
    // folder.
    const int rootId = saveHereBase + static_cast<int> (saveFolderIds.size());
    saveFolderIds[rootId] = juce::String();
    menu.addItem (rootId, "+ Save preset here");
    menu.addItem (newFolderId, "+ New Folder...");
    return menu;
}

juce::PopupMenu::Options PresetPanel::presetMenuOptions()
{
    // Every row as high as a preset row, so that the menu's own rows (folders, "+ Save preset
    // here") draw their text at the full size of the menu's font, as the preset rows do.
    return juce::PopupMenu::Options()
        .withTargetComponent (&presetBox)
        .withMinimumWidth (std::max (160, presetBox.getWidth()))
        .withStandardItemHeight (PresetMenuItem::rowHeight);
}

void PresetPanel::buildPresetMenu()
{
    auto menu = makePresetMenu();
    juce::Component::SafePointer<PresetPanel> safe (this);
    menu.showMenuAsync (presetMenuOptions(),
                        [safe] (int result) {
                            if (auto* panel = safe.getComponent())
                                panel->handlePresetMenuResult (result);
                        });
    ui::OwnMenus::menuOpenedBy (*this);
}

void PresetPanel::handlePresetMenuResult (int result)
{
    if (presetBox.isPopupActive())
        presetBox.hidePopup();

    if (result == newFolderId)
    {
        showNewFolderPrompt();
        return;
    }
    // Choosing a save-here entry only selects the folder; nothing is saved until Save is pressed.
    // Dismissal (0) and preset ids find no entry and do nothing.
    const auto found = saveFolderIds.find (result);
    if (found != saveFolderIds.end())
    {
        saveFolder = found->second;
        showBubbleMessage (saveFolder.isNotEmpty() ? "Next Save goes into: " + saveFolder : juce::String ("Next Save goes to the root folder"),
                           *this);
    }
}

juce::String PresetPanel::createFolderNamed (const juce::String& typed, juce::String& why)
{
    // Path separators are refused outright, before the name is cleaned.
    if (typed.containsAnyOf ("/\\"))
    {
        why = "A folder name cannot contain / or \\. No folder was created.";
        return {};
    }
    const auto name = Service::legalFolderName (typed);
    // A name that cleans down to nothing is refused, and the message quotes the trimmed input.
    if (name.isEmpty())
    {
        why = "\"" + typed.trim() + "\" cannot be used as a folder name. No folder was created.";
        return {};
    }
    // The folder is created with an empty first argument; a false return from the manager is
    // reported as a failure.
    if (! presetManager.createFolder ({}, name))
    {
        why = "The folder \"" + name + "\" could not be created.";
        return {};
    }
    return name;
}

void PresetPanel::showNewFolderPrompt()
{
    juce::Component::SafePointer<PresetPanel> safe (this);
    ui::showStyledTextInput ("New Folder", "Folder name:", {}, [safe] (const juce::String& answer) {
        auto* panel = safe.getComponent();
        // An empty answer creates nothing and shows no message.
        if (panel == nullptr || answer.isEmpty())
            return;
        juce::String why;
        const auto folder = panel->createFolderNamed (answer, why);
        if (folder.isEmpty())
        {
            panel->showBubbleMessage (why, *panel);
            return;
        }
        panel->saveFolder = folder;
        // The message quotes the created name only when cleaning changed it from the trimmed
        // input.
        panel->showBubbleMessage (folder == answer.trim() ? juce::String ("Folder created. The next Save goes here.")
                                                          : "Folder created as \"" + folder + "\". The next Save goes here.",
                                  *panel);
    }, "OK", cardHost());
}

void PresetPanel::showRenamePrompt (const juce::String& path)
{
    juce::Component::SafePointer<PresetPanel> safe (this);
    ui::showStyledTextInput ("Rename Preset", "New name:", nameOf (path), [safe, path] (const juce::String& answer) {
        auto* panel = safe.getComponent();
        if (panel == nullptr || answer.isEmpty())
            return;
        const auto newPath = panel->presetManager.renamePreset (path, answer);
        // A failed rename keeps the old selection; a renamed current preset stays current.
        if (newPath.isNotEmpty() && path == panel->currentPath)
        {
            panel->currentPath = newPath;
            panel->presetBox.setText (nameOf (newPath), juce::dontSendNotification);
        }
    }, "OK", cardHost());
}

void PresetPanel::savePresetClicked()
{
    // Every "*" is removed, so the modified marker never becomes part of the saved name.
    const auto name = presetBox.getText().removeCharacters ("*").trim();
    if (name.isEmpty())
    {
        // With no name, the text field opens for typing and nothing is saved.
        presetBox.showEditor();
        showBubbleMessage ("Please insert the preset name!", *this);
        return;
    }

    juce::String relative;
    // A typed name containing a slash is used as the whole relative path. Otherwise the name goes
    // into saveFolder: "Tight" with saveFolder "Drums" becomes "Drums/Tight".
    if (name.containsChar ('/'))
        relative = name;
    else if (saveFolder.isNotEmpty())
        relative = saveFolder + "/" + name;
    else
        relative = name;

    const auto file = presetManager.getPresetFile (relative);
    juce::Component::SafePointer<PresetPanel> safe (this);
    // The save runs now or after confirmation. It checks that the panel still exists, and it makes
    // the new path current only when the manager reports success.
    auto save = [safe, relative] {
        if (auto* panel = safe.getComponent())
            if (panel->presetManager.savePreset (relative))
                panel->setCurrentPreset (relative);
    };
    // Only an existing file asks for confirmation, and only result 1 goes on to save.
    if (file != juce::File() && file.existsAsFile())
    {
        ui::showStyledConfirm ("Are you sure you want to overwrite it?", "Preset Name : " + relative, "OK", "Cancel",
                               [save] (int result) {
                                   if (result == 1)
                                       save();
                               },
                               cardHost());
        return;
    }
    save();
}

void PresetPanel::deletePresetClicked()
{
    if (currentPath.isEmpty())
    {
        showBubbleMessage ("Please select the preset!", *this);
        return;
    }
    // The path is copied now, so the confirmation deletes the preset that was current at the
    // click, even if the selection changes while the dialog is open.
    const auto path = currentPath;
    juce::Component::SafePointer<PresetPanel> safe (this);
    ui::showStyledConfirm ("Are you sure you want to delete it?", "Preset Name : " + path, "OK", "Cancel",
                           [safe, path] (int result) {
                               auto* panel = safe.getComponent();
                               if (panel == nullptr || result != 1)
                                   return;
                               // The box is cleared only when the deleted preset is still the
                               // current one.
                               if (panel->presetManager.deletePreset (path) && panel->currentPath == path)
                               {
                                   panel->currentPath.clear();
                                   panel->presetBox.setText ({}, juce::dontSendNotification);
                               }
                           },
                           cardHost());
}

void PresetPanel::showBubbleMessage (const juce::String& text, juce::Component& target)
{
    bubbleText = text;
    // Any earlier bubble is removed first, so at most one shows at a time; without a parent, no
    // bubble is made.
    bubble.reset();
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    bubble = std::make_unique<juce::BubbleMessageComponent>();
    // The bubble lives in the parent, so it can reach beyond the panel's own bounds.
    parent->addChildComponent (*bubble);

    juce::AttributedString s;
    s.append (text, juce::Font (CustomLookAndFeel::installedFamilyFor ("Helvetica"), "Light", 12.0f), juce::Colours::white);
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    // The target's bounds are taken in the parent's coordinates, directly for a child of the
    // parent and converted otherwise.
    const auto area = target.getParentComponent() == parent ? target.getBounds() : parent->getLocalArea (&target, target.getLocalBounds());
    bubble->setAllowedPlacement (juce::BubbleComponent::below);
    // Shows below the target for 2000 ms and closes early on a click. The bubble does not delete
    // itself, so the panel keeps ownership of it.
    bubble->showAt (area, s, 2000, true, false);
}
} // namespace Pellucida::Gui
