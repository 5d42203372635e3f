#pragma once

#include "ui/look/BoxLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

namespace Pellucida
{
/** The configuration button in the top bar's right corner and its menu: value view, auto gain
    and its modes, window size, dual mono, engine choice, presets folder and about.

    Apart from dual mono and the presets folder the panel acts on nothing itself: a choice leaves
    a request flag with its value, and the editor's timer performs and clears it. The other way
    round the editor writes the state the menu shows (ticks, texts, enabled items) into the panel,
    each time followed by `rebuildConfigMenu`. Message thread only. */
class ConfigPanel : public juce::Component,
                    private juce::Button::Listener
{
public:
    /** The window sizes offered, in percent (menu ids 21 to 26). */
    static constexpr std::array<int, 6> windowSizes { 50, 75, 100, 125, 150, 200 };

    /** One of the menu's persistent items. */
    struct Item
    {
        juce::String text;
        int id = 0;
        bool enabled = true;
        bool ticked = false;
    };

    explicit ConfigPanel (juce::AudioProcessorValueTreeState& state);
    ~ConfigPanel() override;

    void resized() override;

    void rebuildConfigMenu();
    void setEngineStatus (int engineState);
    void handleConfigMenuResult (int id);
    /** Opens the menu next to the panel, inside the panel's parent. */
    void showConfigMenu();

    bool alwaysShowValues = false;
    bool autoGainShown = false;
    bool autoGainToggleRequested = false;
    bool aboutRequested = false;
    bool autoGainModeRequested = false;
    int requestedAutoGainMode = 2;
    bool snapAgainRequested = false;
    bool scaleRequested = false;
    float requestedScale = 1.0f;
    bool engineRequested = false;
    bool preferGpu = false;
    bool rememberEngineRequested = false;
    bool rememberEngine = true;

    BoxLookAndFeel menuLook;
    juce::AudioProcessorValueTreeState& parameterState;

    int shownAutoGainMode = -1;
    bool shownCapturing = false;
    int engineStatus = -999;
    int shownRememberEngine = -1;
    int shownScaleIndex = -1;
    bool autoGainShownValid = false;

    Item alwaysShowValuesItem { "Always Show Values", 1 };
    Item autoGainItem { "Auto Gain", 4 };
    Item dualMonoItem { "Enable Dual-Mono", 2 };
    Item gpuItem { "GPU", 8 };
    Item cpuItem { "CPU", 9 };
    Item rememberEngineItem { "Remember Engine", 15, true, true };

    juce::PopupMenu menu;

    std::unique_ptr<juce::Drawable> buttonImage, buttonImageHover;
    juce::DrawableButton configButton { "configButton", juce::DrawableButton::ImageOnButtonBackground };
    juce::ToggleButton dualMonoButton { "enableDualMonoButton" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> dualMonoAttachment;

    /** Opens a folder in the desktop's file manager; replaceable for tests. */
    std::function<void (const juce::File&)> openFolder;

private:
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button* button) override;

    JUCE_DECLARE_NON_COPYABLE (ConfigPanel)
};
} // namespace Pellucida
