/*
 * Checks the preset panel against a real editor: its layout, the menu it builds from the folder
 * tree, loading by row, the modified marker, and saving, renaming, deleting and making folders
 * through cards. PanelFixture opens an editor over PresetFixture's preset folder and reaches the
 * panel and the card host through it. Menus are read as flat lists with entriesOf. Cards are
 * answered with answerCard, or closed with Return by closeMessages. Menu results are fed to
 * handlePresetMenuResult by id, and timer ticks are made by calling timerCallback directly.
 */
#include "CardTestSupport.h"

#include "core/processor/Parameters.h"
#include "ui/panels/PresetMenuItem.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace CardTest;

namespace
{
// One flattened menu item; row is null for items that are not preset rows, such as "+ Save preset
// here".
struct MenuEntry
{
    juce::String text;
    int id;
    int depth;
    Gui::PresetMenuItem* row;
};

/** Every item of a menu, sub-menus included, in menu order. */
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    // Separators are skipped and depth is always stored as 0, so sub-menu nesting is not kept.
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.isSeparator)
            continue;
        // dynamic_cast yields null for items with no custom component or with a component of
        // another type.
        entries.push_back ({ item.text, item.itemID, 0, dynamic_cast<Gui::PresetMenuItem*> (item.customComponent.get()) });
    }
    return entries;
}

// Returns the first entry whose text matches, or null. The pointer points into the vector, so it
// is valid only while that vector lives.
const MenuEntry* find (const std::vector<MenuEntry>& entries, const juce::String& text)
{
    for (const auto& e : entries)
        if (e.text == text)
            return &e;
    return nullptr;
}

/** Answers the newest card: types a text (when it has a field) and presses a button. */
void answerCard (juce::Component& host, const juce::String& button, const juce::String& text = {})
{
    // Both ASSERTs return from this helper only, so the calling test goes on after a failure here.
    auto* card = topCard (host);
    ASSERT_NE (card, nullptr);
    if (auto* field = childOfType<juce::TextEditor> (*card))
        field->setText (text);
    auto* b = buttonLabelled (*card, button);
    ASSERT_NE (b, nullptr) << button;
    click (*b);
    // Gives the posted results of the click 10 ms to be delivered before the caller checks files
    // or panel state.
    UiTest::pump (10);
}

struct PanelFixture : PresetFixture
{
    // panel and host are references into the editor, so editor must be declared, and thus built,
    // before them.
    PanelFixture() : editor (openEditor()), panel (editor->presetPanel), host (editor->contentRoot) {}

    void save (const juce::String& typed)
    {
        // The text is set without notifying listeners, as if typed but not committed, so
        // savePresetClicked reads it from the box.
        panel.presetBox.setText (typed, juce::dontSendNotification);
        panel.savePresetClicked();
    }
    void closeMessages()
    {
        // Presses Return on the top card until none is left, so each card must close on Return or
        // this never ends.
        while (auto* card = topCard (host))
        {
            press (*card, juce::KeyPress::returnKey);
            UiTest::pump (10);
        }
    }

    std::unique_ptr<PellucidaProcessorEditor> editor;
    Gui::PresetPanel& panel;
    juce::Component& host;
};
} // namespace

TEST (PresetPanel, LayoutAndEmptyMenu)
{
    PanelFixture f;
    // The box (x 76 to 264) overlaps the save button by 4 px and the delete button by 4 px.
    EXPECT_EQ (f.panel.saveButton.getBounds(), juce::Rectangle<int> (0, 0, 80, 30));
    EXPECT_EQ (f.panel.deleteButton.getBounds(), juce::Rectangle<int> (260, 0, 80, 30));
    EXPECT_EQ (f.panel.presetBox.getBounds(), juce::Rectangle<int> (76, 5, 188, 20));
    EXPECT_EQ (f.panel.presetBox.getTextWhenNothingSelected(), "default");

    const auto menu = f.panel.makePresetMenu();
    const auto entries = entriesOf (menu);
    // An empty preset tree still gives two items: save into the root (100000) and new folder (1).
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].text, "+ Save preset here");
    EXPECT_EQ (entries[0].id, 100000);
    EXPECT_EQ (entries[1].text, "+ New Folder...");
    EXPECT_EQ (entries[1].id, 1);
}

TEST (PresetPanel, MenuFollowsTheFolderTree)
{
    PanelFixture f;
    auto& manager = *f.processor.presetManager;
    manager.createFolder ({}, "A");
    manager.createFolder ("A", "B");
    manager.createFolder ({}, "C");
    for (const char* path : { "A/B/Deep", "A/In A", "Root One", "Root Two" })
        manager.savePreset (path);
    // Clears any cards the saves left, so later checks see the panel alone.
    f.closeMessages();
    f.panel.setCurrentPreset ("A/In A");

    const auto menu = f.panel.makePresetMenu();
    const auto entries = entriesOf (menu);
    // Folders numbered in the order met (a folder before its sub-folders), the root last.
    const std::map<int, juce::String> expectedFolders { { 100000, "A" }, { 100001, "A/B" }, { 100002, "C" }, { 100003, "" } };
    // Save targets count up from 100000 in the order met, a folder before its sub-folders; the
    // root comes last, at 100003 here.
    EXPECT_EQ (f.panel.saveFolderIds, expectedFolders);
    std::vector<std::pair<juce::String, int>> rows;
    for (const auto& e : entries)
        if (e.row != nullptr)
            rows.emplace_back (e.row->name, e.id);
    // Preset rows count up from 1000, following the same folder order as the save targets.
    const std::vector<std::pair<juce::String, int>> expectedRows { { "Deep", 1000 }, { "In A", 1001 }, { "Root One", 1002 }, { "Root Two", 1003 } };
    EXPECT_EQ (rows, expectedRows);
    EXPECT_TRUE (find (entries, "In A")->row->isCurrent);
    EXPECT_FALSE (find (entries, "Deep")->row->isCurrent);

    // "+ Save preset here" in a folder: a plain name is saved there next.
    f.panel.handlePresetMenuResult (100001);
    EXPECT_EQ (f.panel.saveFolder, "A/B");
    EXPECT_EQ (f.panel.bubbleText, "Next Save goes into: A/B");
    f.save ("Fresh");
    EXPECT_TRUE (f.presetFile ("A/B/Fresh").existsAsFile());
    EXPECT_EQ (f.panel.currentPath, "A/B/Fresh");
    f.panel.handlePresetMenuResult (100003);
    EXPECT_EQ (f.panel.bubbleText, "Next Save goes to the root folder");
}

TEST (PresetPanel, LoadByRowAndModifiedMarker)
{
    PanelFixture f;
    setParameter (f.processor, ParameterIds::reduction, 40.0f);
    f.save ("Forty");
    f.closeMessages();
    setParameter (f.processor, ParameterIds::reduction, 70.0f);
    f.save ("Seventy");
    f.closeMessages();
    EXPECT_EQ (f.panel.presetBox.getText(), "Seventy");

    const auto menu = f.panel.makePresetMenu();
    const auto entries = entriesOf (menu);
    EXPECT_TRUE (find (entries, "Seventy")->row->isCurrent);
    // A left click on a row loads that preset at once; the reduction returns to its saved 40.
    find (entries, "Forty")->row->onLeftClick();
    EXPECT_EQ (f.panel.currentPath, "Forty");
    EXPECT_EQ (f.panel.presetBox.getText(), "Forty");
    EXPECT_FLOAT_EQ (f.processor.valueTreeState.getRawParameterValue (ParameterIds::reduction)->load(), 40.0f);

    // The marker follows the parameters on the timer's ticks.
    f.editor->timerCallback();
    EXPECT_EQ (f.panel.presetBox.getText(), "Forty");
    setParameter (f.processor, ParameterIds::reduction, 41.0f);
    // The first tick after a change adds "*", and later ticks keep it until the values match the
    // preset again.
    f.editor->timerCallback();
    EXPECT_EQ (f.panel.presetBox.getText(), "Forty*");
    f.editor->timerCallback();
    EXPECT_EQ (f.panel.presetBox.getText(), "Forty*");
    setParameter (f.processor, ParameterIds::reduction, 40.0f);
    f.editor->timerCallback();
    EXPECT_EQ (f.panel.presetBox.getText(), "Forty");
    // autoGain is outside what presets store, so moving it leaves the marker off.
    setParameter (f.processor, ParameterIds::autoGain, 1.0f); // not part of presets
    f.editor->timerCallback();
    EXPECT_EQ (f.panel.presetBox.getText(), "Forty");

    // A preset that cannot be loaded leaves the current one.
    f.presetFile ("Seventy").replaceWithText ("not xml");
    find (entries, "Seventy")->row->onLeftClick();
    EXPECT_EQ (f.panel.currentPath, "Forty");
    EXPECT_EQ (f.panel.presetBox.getText(), "Forty");
}

TEST (PresetPanel, ANameBeingTypedSurvivesTheMarker)
{
    PanelFixture f;
    // With the timer stopped, only the explicit timerCallback calls below can move the marker.
    f.editor->stopTimer(); // the test makes the ticks
    f.save ("Forty");
    f.closeMessages();
    f.editor->timerCallback();

    f.panel.presetBox.showEditor();
    auto* label = CardTest::childOfType<juce::Label> (f.panel.presetBox);
    ASSERT_NE (label, nullptr);
    auto* typing = label->getCurrentTextEditor();
    ASSERT_NE (typing, nullptr);
    typing->setText ("My new name");
    // Automation moves a parameter while the user types: the marker would flip now.
    setParameter (f.processor, ParameterIds::reduction, 63.0f);
    // Two ticks after a change would normally set "*"; here the open text editor must keep the
    // typed name.
    f.editor->timerCallback();
    f.editor->timerCallback();
    ASSERT_EQ (label->getCurrentTextEditor(), typing) << "still typing";
    EXPECT_EQ (typing->getText(), "My new name");

    typing->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The label commits Return through a posted message, so the check waits until it has been
    // delivered.
    UiTest::pump (50); // the editor reports Return through a message
    EXPECT_EQ (label->getCurrentTextEditor(), nullptr);
    EXPECT_EQ (f.panel.presetBox.getText(), "My new name");
    f.editor->timerCallback();
    // Once typing has ended, the next tick compares the parameters with the last loaded preset and
    // adds the marker to the new name.
    EXPECT_EQ (f.panel.presetBox.getText(), "My new name*") << "the marker catches up once the typing ended";
    f.panel.savePresetClicked();
    EXPECT_TRUE (f.presetFile ("My new name").existsAsFile());
}

TEST (PresetPanel, PresetRowsUseTheTypefaceOfTheOtherRows)
{
    PanelFixture f;
    const auto menuFont = f.panel.boxLookAndFeel.getPopupMenuFont();
    const auto rowFont = Gui::PresetMenuItem::rowFont();
    ASSERT_NE (rowFont.getTypefacePtr(), nullptr);
    EXPECT_EQ (rowFont.getTypefacePtr().get(), menuFont.getTypefacePtr().get());
    EXPECT_EQ (rowFont.getTypefacePtr()->getName(), "Inter") << "the embedded face, drawn on any machine";
    EXPECT_FLOAT_EQ (rowFont.getHeight(), menuFont.getHeight());


    // Drawn alike: a row of the menu's own (as the look draws it, at the height the menu gives
    // its rows) and a preset row show the same name with glyphs of the same height.
    int width = 0, height = 0;
    // The height the look and feel asks for a plain item must equal PresetMenuItem::rowHeight, so
    // both kinds of row stand alike in the menu.
    f.panel.boxLookAndFeel.getIdealPopupMenuItemSize ("Kick", false, f.panel.presetMenuOptions().getStandardItemHeight(), width, height);
    EXPECT_EQ (height, Gui::PresetMenuItem::rowHeight);
    juce::Image own (juce::Image::ARGB, 200, height, true);
    {
        juce::Graphics g (own);
        f.panel.boxLookAndFeel.drawPopupMenuItem (g, { 0, 0, 200, height }, false, true, false, false, false, "Kick", {}, nullptr, nullptr);
    }
    Gui::PresetMenuItem row ("Kick", false);
    row.setSize (200, height);
    const auto preset = UiTest::render (row);
    // Measures the vertical extent of pixels with alpha above 128. An image with none gives bottom
    // − top + 1 = −1 − height + 1, a negative value, which the EXPECT_GT below rules out.
    auto inkRows = [] (const juce::Image& image) {
        int top = image.getHeight(), bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 128)
                {
                    top = std::min (top, y);
                    bottom = std::max (bottom, y);
                }
        return bottom - top + 1;
    };
    EXPECT_GT (inkRows (preset), 6);
    EXPECT_EQ (inkRows (own), inkRows (preset));
}

TEST (PresetPanel, SaveNamesAndOverwriteConfirmation)
{
    PanelFixture f;
    // Marker and blanks are dropped; a name with "/" is a path of its own.
    f.save ("  Glue* ");
    // Blanks and the "*" marker are stripped before saving, so "  Glue* " is saved as "Glue".
    EXPECT_TRUE (f.presetFile ("Glue").existsAsFile());
    EXPECT_EQ (f.panel.currentPath, "Glue");
    f.closeMessages();
    f.panel.saveFolder = "Elsewhere";
    // A name holding "/" goes to that path, regardless of saveFolder.
    f.save ("Bus/Wide");
    EXPECT_TRUE (f.presetFile ("Bus/Wide").existsAsFile());
    f.closeMessages();

    // An existing name asks first; Cancel changes nothing.
    setParameter (f.processor, ParameterIds::reduction, 12.0f);
    f.panel.saveFolder.clear();
    f.save ("Glue");
    auto* card = topCard (f.host);
    ASSERT_NE (card, nullptr);
    const auto before = f.presetFile ("Glue").loadFileAsString();
    answerCard (f.host, "Cancel");
    EXPECT_EQ (f.presetFile ("Glue").loadFileAsString(), before);
    // After Cancel, the current path stays on the last saved "Bus/Wide", not on "Glue".
    EXPECT_EQ (f.panel.currentPath, "Bus/Wide");

    f.save ("Glue");
    answerCard (f.host, "OK");
    EXPECT_NE (f.presetFile ("Glue").loadFileAsString(), before);
    EXPECT_EQ (f.panel.currentPath, "Glue");
    f.closeMessages();

    // An empty name asks for one.
    f.save ("  * ");
    // A name that is empty after stripping gives a bubble and no card.
    EXPECT_EQ (f.panel.bubbleText, "Please insert the preset name!");
    EXPECT_EQ (topCard (f.host), nullptr);

    // A failed save does not make the name current.
    f.save ("../Outside");
    EXPECT_EQ (f.panel.currentPath, "Glue");
    EXPECT_FALSE (f.folder.root.getChildFile ("Outside.preset").exists());
    f.closeMessages();
}

TEST (PresetPanel, DeleteAsksAndEmptiesTheBox)
{
    PanelFixture f;
    f.panel.deletePresetClicked();
    // With nothing selected, delete gives a bubble instead of a confirmation card.
    EXPECT_EQ (f.panel.bubbleText, "Please select the preset!");

    f.save ("Gone");
    f.closeMessages();
    f.panel.deletePresetClicked();
    answerCard (f.host, "Cancel");
    EXPECT_TRUE (f.presetFile ("Gone").existsAsFile());

    f.panel.deletePresetClicked();
    answerCard (f.host, "OK");
    EXPECT_FALSE (f.presetFile ("Gone").existsAsFile());
    EXPECT_EQ (f.panel.currentPath, "");
    EXPECT_EQ (f.panel.presetBox.getText(), "");
    f.closeMessages();
}

TEST (PresetPanel, RenameKeepsTheSelectionRight)
{
    PanelFixture f;
    f.save ("Sub/Old");
    f.closeMessages();
    f.save ("Other");
    f.closeMessages();
    f.panel.setCurrentPreset ("Sub/Old");

    // Renaming the current preset: the panel shows and marks the new name.
    f.panel.showRenamePrompt ("Sub/Old");
    auto* field = childOfType<juce::TextEditor> (*topCard (f.host));
    EXPECT_EQ (field->getText(), "Old");
    // The typed name is trimmed, so "  New  " renames to "Sub/New" in the same folder.
    answerCard (f.host, "OK", "  New  ");
    EXPECT_TRUE (f.presetFile ("Sub/New").existsAsFile());
    EXPECT_FALSE (f.presetFile ("Sub/Old").existsAsFile());
    EXPECT_EQ (f.panel.currentPath, "Sub/New");
    EXPECT_EQ (f.panel.presetBox.getText(), "New");
    const auto menu = f.panel.makePresetMenu();
    const auto entries = entriesOf (menu);
    EXPECT_TRUE (find (entries, "New")->row->isCurrent);

    // A failed rename (the name exists) keeps the old selection and the old file.
    f.save ("Sub/Taken");
    f.closeMessages();
    f.panel.setCurrentPreset ("Sub/New");
    f.panel.showRenamePrompt ("Sub/New");
    // "Taken" already exists in Sub, so the rename fails and both the selection and the old file
    // stay.
    answerCard (f.host, "OK", "Taken");
    EXPECT_TRUE (f.presetFile ("Sub/New").existsAsFile());
    EXPECT_EQ (f.panel.currentPath, "Sub/New");
    EXPECT_EQ (f.panel.presetBox.getText(), "New");
    f.closeMessages();

    // Cancelling renames nothing.
    f.panel.showRenamePrompt ("Sub/New");
    answerCard (f.host, "Cancel", "Whatever");
    EXPECT_TRUE (f.presetFile ("Sub/New").existsAsFile());
}

TEST (PresetPanel, NewFolderGetsTheLegalFormOfTheTypedNameOrSaysWhyNot)
{
    PanelFixture f;
    const auto root = f.processor.presetManager->getPresetsRoot();
    const juce::String refusedSeparator = "A folder name cannot contain / or \\. No folder was created.";
    const struct
    {
        const char* typed;
        // A null pointer here means no folder may be created and saveFolder must stay "Before".
        const char* created; // nullptr: no folder
        juce::String bubble;
    } cases[] = {
        { "  Drums  ", "Drums", "Folder created. The next Save goes here." },
        { "Mix Bus", "Mix Bus", "Folder created. The next Save goes here." },
        // Characters a file name cannot hold are dropped, the same way for the folder and the
        // saves that go into it.
        { "Kick #1", "Kick 1", "Folder created as \"Kick 1\". The next Save goes here." },
        { "a@b,c;d:e", "abcde", "Folder created as \"abcde\". The next Save goes here." },
        { "", nullptr, {} },
        { "   ", nullptr, {} },
        { "a/b", nullptr, refusedSeparator },
        { "x\\y", nullptr, refusedSeparator },
        { "../up", nullptr, refusedSeparator },
        { "..", nullptr, "\"..\" cannot be used as a folder name. No folder was created." },
        { "#@", nullptr, "\"#@\" cannot be used as a folder name. No folder was created." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        // saveFolder is reset each round so that a refused name can be seen to leave it alone.
        f.panel.saveFolder = "Before";
        f.panel.bubbleText.clear();
        // Menu result 1 is "+ New Folder...", which opens the name card.
        f.panel.handlePresetMenuResult (1);
        answerCard (f.host, "OK", c.typed);
        EXPECT_EQ (f.panel.bubbleText, c.bubble);
        if (c.created == nullptr)
        {
            EXPECT_EQ (f.panel.saveFolder, "Before");
            continue;
        }
        EXPECT_TRUE (root.getChildFile (c.created).isDirectory());
        EXPECT_EQ (f.panel.saveFolder, c.created);
        EXPECT_NE (find (entriesOf (f.panel.makePresetMenu()), c.created), nullptr);
        // The next save goes into the folder that was made.
        f.save ("Pad");
        f.closeMessages();
        EXPECT_TRUE (root.getChildFile (c.created).getChildFile ("Pad.preset").existsAsFile());
    }
    // Each of these checks is for a refused or changed name whose literal form must not exist on
    // disk.
    EXPECT_FALSE (root.getParentDirectory().getChildFile ("up").exists());
    EXPECT_FALSE (root.getChildFile ("ab").exists());
    EXPECT_FALSE (root.getChildFile ("Kick #1").exists());
}

TEST (PresetPanel, APresetThatCannotBeLoadedSaysSo)
{
    PanelFixture f;
    auto& manager = *f.processor.presetManager;
    std::vector<std::pair<juce::String, juce::String>> shown;
    // The original alert is captured by value and still called, so the card still appears while
    // the texts are recorded.
    const auto showCard = manager.showStyledAlert;
    manager.showStyledAlert = [&shown, showCard] (const juce::String& title, const juce::String& message) {
        shown.emplace_back (title, message);
        showCard (title, message);
    };
    f.save ("Good");
    f.closeMessages();
    // The PARAMETERS element is never closed, so the file does not parse; "Other" parses but has a
    // different root element.
    f.presetFile ("Broken").replaceWithText ("<PARAMETERS><PARAM id=\"reduction\" value=\"5\"/>");
    f.presetFile ("Other").replaceWithText ("<SETTINGS/>");
    shown.clear();

    const auto menu = f.panel.makePresetMenu();
    const auto entries = entriesOf (menu);
    for (const char* name : { "Broken", "Other" })
    {
        SCOPED_TRACE (name);
        ASSERT_NE (find (entries, name), nullptr);
        find (entries, name)->row->onLeftClick();
        ASSERT_EQ (shown.size(), 1u);
        EXPECT_EQ (shown[0].first, "Error");
        // The message names the full path of the file, then a colon and the reason.
        EXPECT_TRUE (shown[0].second.startsWith ("Preset loading process failed.\n" + f.presetFile (name).getFullPathName() + ": "))
            << shown[0].second;
        EXPECT_NE (topCard (f.host), nullptr) << "a card tells the user";
        EXPECT_EQ (f.panel.currentPath, "Good");
        EXPECT_EQ (f.panel.presetBox.getText(), "Good");
        f.closeMessages();
        shown.clear();
    }
}
