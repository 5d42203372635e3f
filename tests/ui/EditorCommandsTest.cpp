/*
 * Tests the editor's commands: the keyboard mapping for undo and redo, the undo and redo buttons'
 * enabled state and alpha, the A/B switch and copy as undoable steps, the engine button choosing
 * the other engine, the auto-gain menu, and the value-view button. The tests call editor methods
 * directly and call timerCallback to apply what the editor does on its tick.
 */
#include "CardTestSupport.h"

#include "core/engine/EngineState.h"
#include "core/processor/Parameters.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace CardTest;

namespace
{
// The plain (not 0 to 1) value of the parameter.
float value (PellucidaProcessor& p, const char* id)
{
    return p.valueTreeState.getRawParameterValue (id)->load();
}

/** A parameter change as one undoable step, as a knob gesture makes it. The change reaches the
    state tree (and its undo history) when the parameter state flushes its values, which copying
    the state does at once. */
void changeParameter (PellucidaProcessor& p, const char* id, float plainValue)
{
    // A new transaction first, so each call becomes an undo step of its own.
    p.undoManager.beginNewTransaction();
    setParameter (p, id, plainValue);
    p.valueTreeState.copyState();
}
} // namespace

TEST (EditorCommands, KeyboardUndoAndRedo)
{
    PresetFixture f;
    auto editor = f.openEditor();
    auto& p = f.processor;
    // Plain ints, so the table can combine modifiers with |.
    const int ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier, alt = juce::ModifierKeys::altModifier;
    enum Effect { none, undo, redo };
    const struct
    {
        int key;
        int mods;
        Effect effect;
    } cases[] = { { 'z', ctrl, undo },         { 'Z', ctrl, undo },        { 'z', ctrl | shift, redo }, { 'Z', ctrl | shift, redo },
                  { 'y', ctrl, redo },         { 'Y', ctrl | shift, redo }, { 'y', ctrl | alt, redo },   { 'z', 0, none },
                  { 'Z', shift, none },        { 'y', 0, none },           { 'x', ctrl, none } };
    // Each case rebuilds the same history, so every key starts with one step to undo (back to 30)
    // and one to redo (to 20).
    for (const auto& c : cases)
    {
        // History: 30 (before), 10, then 20; the 20 undone.
        changeParameter (p, ParameterIds::reduction, 30.0f);
        // Clearing the history after the change to 30 makes 30 the starting state rather than an
        // undoable step.
        p.undoManager.clearUndoHistory();
        changeParameter (p, ParameterIds::reduction, 10.0f);
        changeParameter (p, ParameterIds::reduction, 20.0f);
        // Closes the transaction that holds the change to 20, so undo takes back exactly that
        // step.
        p.undoManager.beginNewTransaction();
        ASSERT_TRUE (p.undoManager.undo());
        // Lets the undone tree change reach the parameter before its value is read.
        UiTest::pump (20);
        ASSERT_FLOAT_EQ (value (p, ParameterIds::reduction), 10.0f);

        // Ctrl+Z undoes whatever the letter's case. Adding Shift turns it into redo, Ctrl+Y redoes
        // even with Shift or Alt, and without Ctrl no key is used, as Ctrl+X never is.
        const bool used = editor->keyPressed (juce::KeyPress (c.key, juce::ModifierKeys (c.mods), 0));
        UiTest::pump (20);
        EXPECT_EQ (used, c.effect != none) << c.key << " " << c.mods;
        const float now = value (p, ParameterIds::reduction);
        if (c.effect == redo)
            EXPECT_FLOAT_EQ (now, 20.0f) << c.key << " " << c.mods;
        else if (c.effect == undo)
            EXPECT_FLOAT_EQ (now, 30.0f) << c.key << " " << c.mods;
        else
            EXPECT_FLOAT_EQ (now, 10.0f) << c.key << " " << c.mods;
    }
    // With nothing to undo the key is still used.
    p.undoManager.clearUndoHistory();
    // keyPressed still returns true with an empty history, so the key is not passed on to another
    // component.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys (ctrl), 0)));
}

TEST (EditorCommands, UndoButtonsFollowTheHistory)
{
    PresetFixture f;
    auto editor = f.openEditor();
    auto& p = f.processor;
    p.undoManager.clearUndoHistory();
    editor->timerCallback();
    EXPECT_FALSE (editor->undoButton.isEnabled());
    // A disabled button is drawn at about 0.59 alpha; an enabled one at 1.0.
    EXPECT_NEAR (editor->undoButton.getAlpha(), 0.59f, 0.005f);

    changeParameter (p, ParameterIds::reduction, 33.0f);
    // Closes the step, so the timer tick sees something to undo and enables the button.
    p.undoManager.beginNewTransaction();
    editor->timerCallback();
    ASSERT_TRUE (editor->undoButton.isEnabled());
    click (editor->undoButton);
    UiTest::pump (20);
    // Only a change is expected, since the value before 33 depends on the parameter's default.
    EXPECT_NE (value (p, ParameterIds::reduction), 33.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->redoButton.isEnabled());
    EXPECT_NEAR (editor->redoButton.getAlpha(), 1.0f, 0.005f);
    click (editor->redoButton);
    UiTest::pump (20);
    EXPECT_FLOAT_EQ (value (p, ParameterIds::reduction), 33.0f);
}

TEST (EditorCommands, AbSwitchCopyAndUndo)
{
    PresetFixture f;
    auto editor = f.openEditor();
    auto& p = f.processor;
    setParameter (p, ParameterIds::reduction, 25.0f);
    // The copy runs while reduction is 25, so B holds 25; A then moves on to 75.
    click (editor->abCopy); // B := A
    setParameter (p, ParameterIds::reduction, 75.0f);

    click (editor->abSwitch);
    EXPECT_TRUE (p.abSelected.load());
    // A click updates the letters at once, whereas after an undo they wait for the timer tick.
    EXPECT_TRUE (editor->abSwitch.isB); // the letters follow at once
    EXPECT_FLOAT_EQ (value (p, ParameterIds::reduction), 25.0f);

    click (editor->abSwitch);
    EXPECT_FALSE (p.abSelected.load());
    EXPECT_FALSE (editor->abSwitch.isB);
    EXPECT_FLOAT_EQ (value (p, ParameterIds::reduction), 75.0f);

    // The switch is one undoable step; undo goes back to B, and the letters follow on the tick.
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)));
    // Undo takes back the second switch, so B is selected again and reduction is back to 25.
    EXPECT_TRUE (p.abSelected.load());
    EXPECT_FLOAT_EQ (value (p, ParameterIds::reduction), 25.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->abSwitch.isB);
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress ('y', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (p.abSelected.load());
}

TEST (EditorCommands, EngineButtonChoosesTheOtherEngine)
{
    PresetFixture f;
    auto editor = f.openEditor();
    auto& p = f.processor;
    const struct
    {
        int state;
        bool enabled;
        int choice; // after a click; -1: not clickable
    } cases[] = { { 0, false, -1 }, { 1, false, -1 }, { 2, true, 0 }, { 3, true, 1 }, { 4, true, 1 } };
    for (const auto& c : cases)
    {
        editor->engineButton.state = c.state;
        editor->engineButton.updateStatus();
        EXPECT_EQ (editor->engineButton.isEnabled(), c.enabled) << c.state;
        // Reset to -1 each time, so a disabled button shows no choice at all.
        p.engineChoice = -1;
        if (c.enabled)
            click (editor->engineButton);
        EXPECT_EQ (p.engineChoice.load(), c.choice) << c.state;
    }
}

TEST (EditorCommands, AutoGainMenuModesAndCapture)
{
    PresetFixture f;
    auto editor = f.openEditor();
    auto& p = f.processor;
    // The iterator is built without its recursive argument, so unlike ConfigPanelTest's helper
    // this one does not descend into sub-menus.
    auto itemsOf = [] (const juce::PopupMenu& menu) {
        std::map<int, std::pair<juce::String, std::pair<bool, bool>>> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID != 0)
                items[it.getItem().itemID] = { it.getItem().text, { it.getItem().isEnabled, it.getItem().isTicked } };
        return items;
    };

    const struct
    {
        int mode;
        bool autoGain, capturing;
        bool snapEnabled;
        const char* snapText;
    } cases[] = { { 0, true, false, false, "Snap again" }, { 2, false, false, false, "Snap again" },
                  { 2, true, false, true, "Snap again" },   { 2, true, true, true, "Snap again (capturing...)" } };
    for (const auto& c : cases)
    {
        // Mode and capturing are set on the engine, not through parameters; the menu is built from
        // these values.
        p.engine.autoGainMode = c.mode;
        p.engine.autoGainCapturing = c.capturing;
        setParameter (p, ParameterIds::autoGain, c.autoGain ? 1.0f : 0.0f);
        auto items = itemsOf (editor->makeAutoGainMenu());
        EXPECT_EQ (items[14].first, c.snapText);
        EXPECT_EQ (items[14].second.first, c.snapEnabled);
        // The ticked mode item is the one at 11 + mode.
        EXPECT_TRUE (items[11 + c.mode].second.second);
    }

    // Choosing a mode sets the parameter inside one gesture; the ticked mode again sends nothing.
    struct Counter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int changes = 0;
    } counter;
    p.addListener (&counter);
    editor->handleAutoGainMenuResult (12);
    EXPECT_FLOAT_EQ (value (p, ParameterIds::autoGainMode), 1.0f);
    // Choosing a mode sends one notification, choosing the ticked mode again sends none, and
    // result 0 means the menu was dismissed.
    EXPECT_EQ (counter.changes, 1);
    editor->handleAutoGainMenuResult (12);
    EXPECT_EQ (counter.changes, 1);
    editor->handleAutoGainMenuResult (0); // dismissed
    EXPECT_EQ (counter.changes, 1);
    p.removeListener (&counter);

    p.engine.captureRequested = false;
    // Item 14 sets the engine's capture request, which was cleared just before.
    editor->handleAutoGainMenuResult (14);
    EXPECT_TRUE (p.engine.captureRequested.load());
}

TEST (EditorCommands, ValueViewButtonSwitchesAllKnobLabels)
{
    ASSERT_TRUE (inTestHome()) << "the preference files must lie in the test home";
    PresetFixture f;
    auto editor = f.openEditor();
    // The click sets the config panel's flag and tick at once; the editor's field and the saved
    // preference follow on the timer tick.
    click (editor->valueView);
    EXPECT_TRUE (editor->configPanel.alwaysShowValues);
    EXPECT_TRUE (editor->configPanel.alwaysShowValuesItem.ticked);
    editor->timerCallback();
    EXPECT_TRUE (editor->alwaysShowValue);
    EXPECT_TRUE (f.processor.getUiPrefs().alwaysShowValue);
    click (editor->valueView);
    editor->timerCallback();
    EXPECT_FALSE (editor->alwaysShowValue);
}
