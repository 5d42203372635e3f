// What the editor does when the user acts on its own controls: keyboard shortcuts, undo and
// redo, A/B switching and copying, the engine button, the auto-gain menu and its capture
// request, the value view and the advanced strip's toggle. Message thread only.
#include "ui/PellucidaProcessorEditor.h"

#include "core/processor/Parameters.h"
#include "ui/OwnMenus.h"
#include "ui/cards/KeyboardModal.h"

#include <cmath>

namespace Pellucida
{
void PellucidaProcessorEditor::connectCommands()
{
    undoButton.onClick = [this] { processor.undoManager.undo(); };
    redoButton.onClick = [this] { processor.undoManager.redo(); };
    // The switch is updated from the processor's abSelected after switchAb(), not toggled locally,
    // so it always shows what the processor actually holds.
    abSwitch.onClick = [this] {
        processor.switchAb();
        const bool b = processor.abSelected.load();
        if (b != abSwitch.isB)
            abSwitch.setB (b);
    };
    abCopy.onClick = [this] { processor.copyAbState(); };
    engineButton.onClick = [this] {
        // A click asks for the GPU unless the button currently shows it active; engineChoice
        // stores 1 for GPU and 0 for CPU before the engine is told.
        const bool wanted = engineButton.state != static_cast<int> (EngineState::gpuActive);
        processor.engineChoice.exchange (wanted ? 1 : 0);
        processor.engine.setGpuEnabled (wanted);
    };
    valueView.onClick = [this] {
        // The toggle is mirrored into the config panel's flag and its menu item's tick, and the
        // menu is rebuilt so the tick shows there too.
        configPanel.alwaysShowValues = valueView.getToggleState();
        configPanel.alwaysShowValuesItem.ticked = configPanel.alwaysShowValues;
        configPanel.rebuildConfigMenu();
    };
    autoGainToggle.onRightClick = [this] (const juce::MouseEvent&) { showAutoGainMenu (autoGainToggle); };
    // This switch may be absent; its right-click menu is hooked only when it exists.
    if (autogainSwitch != nullptr)
        autogainSwitch->onRightClick = [this] (const juce::MouseEvent&) { showAutoGainMenu (*autogainSwitch); };
    autoGainToggle.hotSpot.onClick = [this] { requestCapture(); };
    agReadout.hotSpot.onClick = [this] { requestCapture(); };
}

bool PellucidaProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // A card holds the keyboard: what it leaves unused (Ctrl+Z among them) goes no further.
    if (ui::topKeyboardModal (contentRoot) != nullptr)
        return true;
    const auto mods = key.getModifiers();
    // Keys without Ctrl return false so the editor's parents can still handle them.
    if (! mods.isCtrlDown())
        return false;
    // The key code is lowered so the 'z' check matches whether or not Shift turned it into an
    // upper-case letter.
    const auto c = juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (key.getKeyCode()));
    if (c == 'z')
    {
        // Ctrl+Shift+Z redoes and Ctrl+Z undoes; Ctrl+Y below is a second redo shortcut.
        if (mods.isShiftDown())
            processor.undoManager.redo();
        else
            processor.undoManager.undo();
        return true;
    }
    if (c == 'y')
    {
        processor.undoManager.redo();
        return true;
    }
    return false;
}

void PellucidaProcessorEditor::requestCapture()
{
    // Only raises a flag on the engine; the editor does no capture work itself.
    processor.engine.captureRequested.exchange (true);
}

juce::PopupMenu PellucidaProcessorEditor::makeAutoGainMenu() const
{
    // Modes 0, 1 and 2 map to item IDs 11, 12 and 13; handleAutoGainMenuResult subtracts 11 to get
    // the mode back.
    const int mode = processor.engine.autoGainMode.load();
    const bool on = parameterOn (ParameterIds::autoGain);
    juce::PopupMenu menu;
    menu.setLookAndFeel (const_cast<BoxLookAndFeel*> (&configPanel.menuLook));
    menu.addItem (11, "Track (follows the material)", true, mode == 0);
    menu.addItem (12, "Static (controls only)", true, mode == 1);
    menu.addItem (13, "Snap (measured once on enable)", true, mode == 2);
    menu.addSeparator();
    // Snap again is enabled only while auto gain is on and in Snap mode; its label shows the
    // capture the engine reports as running.
    menu.addItem (14, processor.engine.autoGainCapturing.load() ? "Snap again (capturing...)" : "Snap again", on && mode == 2, false);
    return menu;
}

void PellucidaProcessorEditor::showAutoGainMenu (juce::Component& anchor)
{
    // The menu is asynchronous, so the editor may be gone when it closes; the SafePointer makes
    // the result be dropped in that case.
    juce::Component::SafePointer<PellucidaProcessorEditor> safe (this);
    makeAutoGainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor).withParentComponent (configPanel.getParentComponent()),
                                      [safe] (int result) {
                                          if (auto* editor = safe.getComponent())
                                              editor->handleAutoGainMenuResult (result);
                                      });
    ui::OwnMenus::menuOpenedBy (anchor);
}

void PellucidaProcessorEditor::handleAutoGainMenuResult (int result)
{
    // A dismissed menu returns 0, which matches neither branch and so changes nothing.
    if (result >= 11 && result <= 13)
        setAutogainMode (result - 11);
    else if (result == 14)
        requestCapture();
}

void PellucidaProcessorEditor::setAutogainMode (int m)
{
    auto* param = valueTreeState.getParameter (ParameterIds::autoGainMode);
    if (param == nullptr)
        return;
    m = juce::jlimit (0, 2, m);
    // The clamped mode is snapped to the parameter's range and then normalised, because the host
    // only takes 0 to 1 values.
    const float v = param->convertTo0to1 (param->getNormalisableRange().snapToLegalValue (static_cast<float> (m)));
    // An unchanged mode returns early, so no gesture or host notification is sent for a no-op.
    if (std::abs (param->getValue() - v) < 0.0001f)
        return;
    // The begin and end calls wrap the change so the host records it as one gesture.
    param->beginChangeGesture();
    param->setValueNotifyingHost (v);
    param->endChangeGesture();
}
} // namespace Pellucida
