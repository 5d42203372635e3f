/*
 * Tests ConfigPanel's configuration menu through its item ids: how the engine state sets the GPU
 * and CPU items, when "Snap again" can be chosen, the dual-mono tick following its parameter both
 * ways, and how each choice leaves a request that the editor's timerCallback acts on and then
 * clears. The items are read from the built juce::PopupMenu without opening it, so no menu window
 * is shown.
 */
#include "CardTestSupport.h"

#include "core/processor/Parameters.h"
#include "core/presets/UiPrefs.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace CardTest;

namespace
{
// What one menu item shows: its text, whether it can be chosen and whether it is ticked.
struct Item
{
    juce::String text;
    bool enabled, ticked;
};

/** Every item of the configuration menu by id (sub-menus included). */
std::map<int, Item> itemsOf (const juce::PopupMenu& menu)
{
    std::map<int, Item> items;
    // The second argument makes the iterator descend into sub-menus, so ids held there are
    // collected as well.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& i = it.getItem();
        // Items with id 0 are skipped; if an id appeared twice, the later item would replace the
        // earlier one in the map.
        if (i.itemID != 0)
            items[i.itemID] = { i.text, i.isEnabled, i.isTicked };
    }
    return items;
}
} // namespace

TEST (ConfigPanel, EngineStatesShowInTheMenu)
{
    PellucidaProcessor p;
    ConfigPanel panel (p.valueTreeState);
    // States 0, 1 and 7 disable the GPU item, change its text and tick CPU. Only state 2 ticks
    // GPU, and states 3 and 4 leave GPU choosable while CPU stays ticked.
    const struct
    {
        int state;
        const char* gpuText;
        bool gpuEnabled, gpuTicked, cpuTicked;
    } cases[] = { { 0, "GPU (not available)", false, false, true }, { 1, "GPU (unavailable: block size)", false, false, true },
                  { 2, "GPU", true, true, false },                   { 3, "GPU", true, false, true },
                  { 4, "GPU", true, false, true },                   { 7, "GPU (not available)", false, false, true } };
    for (const auto& c : cases)
    {
        panel.setEngineStatus (c.state);
        auto items = itemsOf (panel.menu);
        EXPECT_EQ (items[8].text, c.gpuText) << c.state;
        EXPECT_EQ (items[8].enabled, c.gpuEnabled) << c.state;
        EXPECT_EQ (items[8].ticked, c.gpuTicked) << c.state;
        EXPECT_EQ (items[9].ticked, c.cpuTicked) << c.state;
    }

    // The fixed items are read after the loop has left the panel at state 7. Ids 21 to 26 are
    // named from windowSizes in order, so id 21 shows windowSizes[0] followed by "%".
    auto items = itemsOf (panel.menu);
    EXPECT_EQ (items[1].text, "Always Show Values");
    EXPECT_EQ (items[2].text, "Enable Dual-Mono");
    EXPECT_EQ (items[3].text, "Open Presets Directory");
    EXPECT_EQ (items[6].text, "About");
    EXPECT_TRUE (items[15].ticked); // "Remember Engine"
    for (int id = 21; id <= 26; ++id)
        EXPECT_EQ (items[id].text, juce::String (ConfigPanel::windowSizes[static_cast<size_t> (id - 21)]) + "%");
}

TEST (ConfigPanel, SnapAgainOnlyInSnapModeWithAutoGainOn)
{
    PellucidaProcessor p;
    ConfigPanel panel (p.valueTreeState);
    // Snap again (id 14) can be chosen only in mode 2 with auto gain ticked; capturing changes
    // only its text. Of the mode items 11 to 13, exactly the one at 11 + mode is ticked.
    const struct
    {
        int mode;
        bool autoGain, capturing;
        bool enabled;
        const char* text;
    } cases[] = { { 0, true, false, false, "Snap again" }, { 1, true, false, false, "Snap again" },
                  { 2, false, false, false, "Snap again" }, { 2, true, false, true, "Snap again" },
                  { 2, true, true, true, "Snap again (capturing...)" } };
    for (const auto& c : cases)
    {
        panel.shownAutoGainMode = c.mode;
        panel.shownCapturing = c.capturing;
        panel.autoGainItem.ticked = c.autoGain;
        // The panel's shown fields are set directly and the menu is rebuilt from them, with no
        // processor involved.
        panel.rebuildConfigMenu();
        auto items = itemsOf (panel.menu);
        EXPECT_EQ (items[14].enabled, c.enabled) << c.mode;
        EXPECT_EQ (items[14].text, c.text);
        for (int id = 11; id <= 13; ++id)
            EXPECT_EQ (items[id].ticked, id - 11 == c.mode);
    }
}

TEST (ConfigPanel, DualMonoFollowsTheParameterBothWays)
{
    PellucidaProcessor p;
    ConfigPanel panel (p.valueTreeState);
    // The raw value counts as on above 0.5; the test works from either default.
    const bool initially = p.valueTreeState.getRawParameterValue (ParameterIds::dualMono)->load() > 0.5f;
    EXPECT_EQ (itemsOf (panel.menu)[2].ticked, initially);

    // Choosing item 2 changes the parameter at once, with no request waiting for a tick.
    panel.handleConfigMenuResult (2);
    EXPECT_EQ (p.valueTreeState.getRawParameterValue (ParameterIds::dualMono)->load() > 0.5f, ! initially);
    EXPECT_EQ (itemsOf (panel.menu)[2].ticked, ! initially);

    // A change from the host reaches the tick.
    setParameter (p, ParameterIds::dualMono, initially ? 1.0f : 0.0f);
    // Gives the message loop time to deliver the host's change to the panel before the tick is
    // read.
    UiTest::pump (50);
    EXPECT_EQ (itemsOf (panel.menu)[2].ticked, initially);
}

TEST (ConfigPanel, EachChoiceLeavesItsRequestAndTheEditorActsOnIt)
{
    // This test saves preferences, so it stops here unless both preference files lie in the test
    // home.
    ASSERT_TRUE (inTestHome()) << "the preference files must lie in the test home";
    PresetFixture f;
    auto& p = f.processor;
    auto editor = f.openEditor();
    auto& panel = editor->configPanel;
    auto& prefs = p.getUiPrefs();
    editor->timerCallback();

    // Window sizes: the request, then the editor's new size and the tick.
    for (int id = 21; id <= 26; ++id)
    {
        const float s = static_cast<float> (ConfigPanel::windowSizes[static_cast<size_t> (id - 21)]) / 100.0f;
        panel.handleConfigMenuResult (id);
        EXPECT_TRUE (panel.scaleRequested);
        EXPECT_FLOAT_EQ (panel.requestedScale, s);
        editor->timerCallback();
        EXPECT_FALSE (panel.scaleRequested);
        // The width is the editor's base width of 880 times the chosen scale, rounded.
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (880.0f * s));
        EXPECT_EQ (panel.shownScaleIndex, id - 21) << id;
        EXPECT_TRUE (itemsOf (panel.menu)[id].ticked);
    }
    // A size that is not in the table is honoured and ticks nothing.
    panel.requestedScale = 2.5f;
    panel.scaleRequested = true;
    editor->timerCallback();
    // 880 × 2.5 = 2200; a shownScaleIndex of -1 means that no size item is ticked.
    EXPECT_EQ (editor->getWidth(), 2200);
    EXPECT_EQ (panel.shownScaleIndex, -1);

    // Value view: the menu item, the button and the saved preference.
    panel.handleConfigMenuResult (1);
    EXPECT_TRUE (panel.alwaysShowValues);
    editor->timerCallback();
    EXPECT_TRUE (editor->valueView.getToggleState());
    EXPECT_TRUE (editor->alwaysShowValue);
    EXPECT_TRUE (prefs.alwaysShowValue);
    // pathInUse is the file the preferences were written to; its text shows that the save reached
    // the disk.
    EXPECT_TRUE (juce::File (prefs.pathInUse).loadFileAsString().contains ("\"alwaysShowValue\": true"));
    panel.handleConfigMenuResult (1);
    editor->timerCallback();
    EXPECT_FALSE (editor->alwaysShowValue);
    EXPECT_FALSE (prefs.alwaysShowValue);

    // Auto gain: one undoable step named "Auto Gain"; the tick follows the parameter.
    p.undoManager.clearUndoHistory();
    // The history was cleared first, so the toggle is the only step: its description can be
    // checked and a single undo turns auto gain off again.
    panel.handleConfigMenuResult (4);
    editor->timerCallback();
    EXPECT_FALSE (panel.autoGainToggleRequested);
    EXPECT_TRUE (p.valueTreeState.getRawParameterValue (ParameterIds::autoGain)->load() > 0.5f);
    EXPECT_TRUE (itemsOf (panel.menu)[4].ticked);
    EXPECT_EQ (p.undoManager.getUndoDescription(), "Auto Gain");
    p.undoManager.undo();
    EXPECT_FALSE (p.valueTreeState.getRawParameterValue (ParameterIds::autoGain)->load() > 0.5f);
    // The tick follows the undone parameter only after the next timer tick.
    editor->timerCallback();
    EXPECT_FALSE (itemsOf (panel.menu)[4].ticked);

    // Auto-gain mode and a new capture.
    panel.handleConfigMenuResult (11);
    EXPECT_EQ (panel.requestedAutoGainMode, 0);
    editor->timerCallback();
    EXPECT_FALSE (panel.autoGainModeRequested);
    EXPECT_FLOAT_EQ (p.valueTreeState.getRawParameterValue (ParameterIds::autoGainMode)->load(), 0.0f);
    // Clearing the flag first shows that the capture request comes from this choice.
    p.engine.captureRequested = false;
    panel.handleConfigMenuResult (14);
    editor->timerCallback();
    EXPECT_FALSE (panel.snapAgainRequested);
    EXPECT_TRUE (p.engine.captureRequested.load());

    // Engine choice: a request the engine takes up on its own thread.
    for (const bool gpu : { true, false })
    {
        // GPU is item 8 and maps to engineChoice 1; CPU is item 9 and maps to 0.
        panel.handleConfigMenuResult (gpu ? 8 : 9);
        EXPECT_EQ (panel.preferGpu, gpu);
        editor->timerCallback();
        EXPECT_FALSE (panel.engineRequested);
        EXPECT_EQ (p.engineChoice.load(), gpu ? 1 : 0);
    }

    // Remember engine: the request carries the opposite of the tick, which follows the
    // stored preference only afterwards.
    panel.handleConfigMenuResult (15);
    // The request holds the new value (off) while the tick still shows the stored preference,
    // until the timer saves it.
    EXPECT_FALSE (panel.rememberEngine);
    EXPECT_TRUE (itemsOf (panel.menu)[15].ticked);
    editor->timerCallback();
    EXPECT_FALSE (prefs.rememberEngine.load());
    EXPECT_FALSE (itemsOf (panel.menu)[15].ticked);
    panel.handleConfigMenuResult (15);
    editor->timerCallback();
    EXPECT_TRUE (prefs.rememberEngine.load());

    // About.
    panel.handleConfigMenuResult (6);
    EXPECT_TRUE (panel.aboutRequested);
    editor->timerCallback();
    EXPECT_FALSE (panel.aboutRequested);
    EXPECT_TRUE (editor->aboutPanel.isVisible());

    // The presets folder is handed to the desktop only when it exists.
    int opened = 0;
    // Replacing openFolder keeps the desktop from opening a window and lets the test count the
    // calls.
    panel.openFolder = [&] (const juce::File& folder) {
        ++opened;
        EXPECT_EQ (folder, presetRootFolder);
    };
    panel.handleConfigMenuResult (3);
    // When the presets folder does not exist, the handler is not called at all.
    EXPECT_EQ (opened, presetRootFolder.isDirectory() ? 1 : 0);

    // A dismissed menu does nothing.
    panel.handleConfigMenuResult (0);
    // Earlier ticks have cleared every flag, so this shows that result 0 raises none of them.
    EXPECT_FALSE (panel.scaleRequested || panel.aboutRequested || panel.engineRequested || panel.autoGainToggleRequested);
}
