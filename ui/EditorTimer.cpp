// The editor's periodic work that belongs to its panels and preferences: the preset panel's
// modified marker, the scale and value-view preferences, and the configuration panel's
// requests and display state. Run from the editor's 50 ms timer on the message thread.
#include "ui/PellucidaProcessorEditor.h"

#include "core/processor/Parameters.h"

#include <cmath>

namespace Pellucida
{
void PellucidaProcessorEditor::syncPreferences()
{
    auto& prefs = processor.getUiPrefs();
    alwaysShowValue = prefs.alwaysShowValue;
    configPanel.alwaysShowValues = alwaysShowValue;
    configPanel.alwaysShowValuesItem.ticked = alwaysShowValue;
    configPanel.rebuildConfigMenu();
    syncAutoGainTick();
}

void PellucidaProcessorEditor::syncAutoGainTick()
{
    const bool on = parameterOn (ParameterIds::autoGain);
    if (! configPanel.autoGainShownValid || configPanel.autoGainShown != on)
    {
        configPanel.autoGainShown = on;
        configPanel.autoGainShownValid = true;
        configPanel.autoGainItem.ticked = on;
        configPanel.rebuildConfigMenu();
    }
}

void PellucidaProcessorEditor::timerPanelSteps()
{
    auto& prefs = processor.getUiPrefs();
    auto& panel = configPanel;
    auto& engine = processor.engine;

    // The scale preference, about a second after the last change of the window size.
    if (scaleChangedAt != 0 && millisecondCounter() - scaleChangedAt > 1000)
    {
        scaleChangedAt = 0;
        if (std::abs (prefs.uiScale - scale) > 0.001f)
        {
            prefs.uiScale = scale;
            saveUiPrefs (prefs, UiPrefs::uiScaleKey);
        }
    }

    // The value view: its button and the menu's tick share the panel's flag.
    if (valueView.getToggleState() != panel.alwaysShowValues)
        valueView.setToggleState (panel.alwaysShowValues, juce::dontSendNotification);
    if (panel.alwaysShowValues != alwaysShowValue)
    {
        setAlwaysShowValue (panel.alwaysShowValues);
        prefs.alwaysShowValue = panel.alwaysShowValues;
        saveUiPrefs (prefs, UiPrefs::alwaysShowValueKey);
    }

    if (panel.autoGainToggleRequested)
    {
        panel.autoGainToggleRequested = false;
        if (auto* param = valueTreeState.getParameter (ParameterIds::autoGain))
        {
            const bool wasOn = param->getValue() > 0.5f;
            processor.undoManager.beginNewTransaction ("Auto Gain");
            param->beginChangeGesture();
            param->setValueNotifyingHost (wasOn ? 0.0f : 1.0f);
            param->endChangeGesture();
            // Into the state tree now, so that the change lands in this transaction and not in
            // whichever one is open when the state's own timer flushes it.
            valueTreeState.copyState();
        }
    }
    syncAutoGainTick();

    if (panel.aboutRequested)
    {
        if (! aboutPanel.isVisible())
        {
            aboutPanel.setVisible (true);
            aboutPanel.toFront (true);
            if (aboutPanel.isShowing())
                aboutPanel.grabKeyboardFocus();
        }
        panel.aboutRequested = false;
    }

    if (panel.autoGainModeRequested)
    {
        panel.autoGainModeRequested = false;
        setAutogainMode (panel.requestedAutoGainMode);
    }

    if (panel.snapAgainRequested)
    {
        panel.snapAgainRequested = false;
        requestCapture();
    }

    const int mode = engine.autoGainMode.load();
    const bool capturing = engine.autoGainCapturing.load();
    if (mode != panel.shownAutoGainMode || capturing != panel.shownCapturing)
    {
        panel.shownAutoGainMode = mode;
        panel.shownCapturing = capturing;
        panel.rebuildConfigMenu();
    }

    if (panel.scaleRequested)
    {
        panel.scaleRequested = false;
        const float s = juce::jlimit (0.5f, 3.0f, panel.requestedScale);
        requestSize (juce::roundToInt (880.0f * s), juce::roundToInt (static_cast<float> (designHeight()) * s));
    }

    int scaleIndex = -1;
    for (size_t i = 0; i < ConfigPanel::windowSizes.size(); ++i)
        if (std::abs (static_cast<float> (ConfigPanel::windowSizes[i]) / 100.0f - scale) <= 0.005f)
            scaleIndex = static_cast<int> (i);
    if (scaleIndex != panel.shownScaleIndex)
    {
        panel.shownScaleIndex = scaleIndex;
        panel.rebuildConfigMenu();
    }

    if (panel.engineRequested)
    {
        panel.engineRequested = false;
        processor.engineChoice.store (panel.preferGpu ? 1 : 0);
        engine.setGpuEnabled (panel.preferGpu);
    }

    if (panel.rememberEngineRequested)
    {
        panel.rememberEngineRequested = false;
        prefs.rememberEngine.store (panel.rememberEngine);
        saveUiPrefs (prefs, UiPrefs::rememberEngineKey);
    }

    const int remember = prefs.rememberEngine.load() ? 1 : 0;
    if (remember != panel.shownRememberEngine)
    {
        panel.shownRememberEngine = remember;
        panel.rememberEngineItem.ticked = remember == 1;
        panel.rebuildConfigMenu();
    }

    panel.setEngineStatus (static_cast<int> (engine.getEngineState()));
}
} // namespace Pellucida
