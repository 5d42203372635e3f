#pragma once

#include "core/processor/PellucidaProcessor.h"
#include "ui/EditorLayout.h"
#include "ui/OwnMenus.h"
#include "ui/assets/FrameSetCache.h"
#include "ui/controls/AgReadout.h"
#include "ui/controls/FilmstripKnob3.h"
#include "ui/controls/FilmstripToggleButton.h"
#include "ui/controls/Meter.h"
#include "ui/controls/ToolbarToggle.h"
#include "ui/panels/AboutPanel.h"
#include "ui/panels/BypassDimOverlay.h"
#include "ui/panels/ConfigPanel.h"
#include "ui/panels/LoadingOverlay.h"
#include "ui/panels/PresetPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

namespace Pellucida
{
/** The plug-in's window: every control drawn from the embedded artwork inside one content
    component laid out in an 880-unit design space and scaled as a whole to the window size
    (50 % to 300 %, aspect kept). Message thread only. */
class PellucidaProcessorEditor : public juce::AudioProcessorEditor,
                                 public juce::Button::Listener,
                                 public juce::Timer
{
public:
    static constexpr int designWidth = 880;
    static constexpr int topBarHeight = 30;

    /** The scaled content: background, top bar and the advanced strip's image. */
    class ContentRoot : public juce::Component
    {
    public:
        explicit ContentRoot (PellucidaProcessorEditor& e) : editor (e) {}
        void paint (juce::Graphics& g) override;
        PellucidaProcessorEditor& editor;
    };

    /** The auto-gain lamp: a two-frame image, dark above and lit below. */
    class Lamp : public juce::Component
    {
    public:
        Lamp() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics& g) override;
        juce::Image image;
        bool lit = false;
    };

    /** The window's corner resizer; a Shift-press resets the window to scale 1. */
    class ResetableCorner : public juce::ResizableCornerComponent
    {
    public:
        ResetableCorner (PellucidaProcessorEditor& e, juce::ComponentBoundsConstrainer* cornerConstrainer)
            : juce::ResizableCornerComponent (&e, cornerConstrainer), editor (e) {}
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        PellucidaProcessorEditor& editor;
        bool resetting = false;
    };

    class ABButton : public juce::Button
    {
    public:
        ABButton() : juce::Button ("abSwitch") {}
        void setB (bool b);
        /** The widths of the "A", "/" and "B" areas for a button width. */
        static std::array<int, 3> areaWidths (int width) noexcept;
        void paintButton (juce::Graphics& g, bool over, bool down) override;
        bool isB = false;
    };

    class CopyABButton : public juce::Button
    {
    public:
        CopyABButton() : juce::Button ("abCopy") {}
        void paintButton (juce::Graphics& g, bool over, bool down) override;
    };

    class EngineButton : public juce::Button
    {
    public:
        EngineButton() : juce::Button ("engine") {}
        void updateStatus();
        /** The text colour for the state and hover. */
        juce::Colour textColour (bool hot) const;
        void paintButton (juce::Graphics& g, bool over, bool down) override;
        int state = -1;
    };

    class ValueViewButton : public juce::Button
    {
    public:
        ValueViewButton() : juce::Button ("valueView") {}
        void paintButton (juce::Graphics& g, bool over, bool down) override;
    };

    class AdvancedToggle : public juce::Button
    {
    public:
        AdvancedToggle() : juce::Button ("advancedToggle") {}
        void setOpen (bool o);
        void paintButton (juce::Graphics& g, bool over, bool down) override;
        juce::Rectangle<float> pill;
        bool open = false;
    };

    PellucidaProcessorEditor (PellucidaProcessor& processor, juce::AudioProcessorValueTreeState& state);
    ~PellucidaProcessorEditor() override;

    void mouseDown (const juce::MouseEvent&) override {}
    void mouseUp (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;
    /** While a card is open every key stops here: nothing behind the card acts on it. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** The window gained the keyboard: it goes on to the open card or field, if there is one. */
    void focusGained (FocusChangeType cause) override;
    void resized() override;
    void buttonClicked (juce::Button*) override {}
    void timerCallback() override;

    void layoutContent();
    void requestSize (int width, int height);
    void requestScale (float s);
    void resetSize();
    void checkSize();
    void syncPreferences();
    void setAlwaysShowValue (bool on);
    void setAutogainMode (int mode);
    void showAutoGainMenu (juce::Component& anchor);
    /** The auto-gain menu as it would open now. */
    juce::PopupMenu makeAutoGainMenu() const;
    void handleAutoGainMenuResult (int result);
    /** Asks the engine to capture a new Snap value. */
    void requestCapture();
    /** The first-use notice check, run on every tick. */
    void showChecklist();
    static juce::StringArray firstUseStatements();
    void setAdvancedOpen (bool open);
    void updateAdvancedStrip();

    /** The component that holds the keyboard by right: the newest open card (its text field or
        the card), else a value or name field being typed into; null when none is open. */
    juce::Component* keyboardOwner();
    /** Gives the keyboard back to its owner when something else in this window has taken it.
        The framework hands the keyboard, whenever the window gains the focus of the desktop,
        to the component that held it when the window last lost it (the editor, or a button
        clicked then), which takes it from a field or card opened meanwhile; a menu that closes
        does the same for the component that held it when the menu opened. Nothing happens while
        the keyboard is in another window. */
    void keepKeyboardWithOwner();
    /** The editor's own controls below `parent` (buttons, switches, the preset box) leave the
        keyboard with the editor when they are clicked; only text fields, cards and the about
        panel take it. The framework gives the keyboard back, whenever the window gains the
        focus, to the component that held it last, and a button that held it would otherwise
        take it from a field or card opened since. */
    void leaveKeyboardWithEditor (juce::Component& parent);

    /** The current design height: expanded while the strip is open, else collapsed. */
    int designHeight() const noexcept { return advancedOpen ? expandedHeight : collapsedHeight; }
    float getScale() const noexcept { return scale; }

    /** The design heights for a layout: { collapsed, expanded, main, strip }. */
    struct DesignHeights
    {
        int collapsed, expanded, main, strip;
    };
    static DesignHeights designHeightsFor (const EditorLayout& layout) noexcept;

    /** The millisecond counter behind the editor's delays (the scale preference's save, the
        size check, the capture blink): the framework's, or a test's own. */
    std::function<juce::uint32()> millisecondCounter { [] { return juce::Time::getMillisecondCounter(); } };

    PellucidaProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    ContentRoot contentRoot { *this };
    int collapsedHeight = 0, expandedHeight = 0, mainHeight = 0, stripHeight = 0;
    float scale = 1.0f;
    juce::uint32 scaleChangedAt = 0;
    int resizeTries = 0;
    int requestedWidth = 0, requestedHeight = 0;
    juce::uint32 sizeCheckDue = 0;
    int lastSeenWidth = 0, lastSeenHeight = 0;
    bool advancedOpen = false;
    AdvancedToggle advancedToggle;
    juce::Image advancedStripImage;
    std::unique_ptr<FilmstripToggleButton> autogainSwitch;
    Lamp lamp;
    AgReadout agReadout;
    std::unique_ptr<FilmstripKnob3> knobInTrim, knobOutTrim, knobMix;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autogainSwitchAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inTrimAttachment, outTrimAttachment, mixAttachment;
    std::unique_ptr<ResetableCorner> corner;
    EditorLayout layout;
    juce::Image backgroundImage;
    Meter meter;
    std::unique_ptr<FilmstripKnob3> knobOut, knobReduction;
    std::unique_ptr<FilmstripToggleButton> limitSwitch, powerSwitch;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputGainAttachment, reductionAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> modeAttachment, powerAttachment;
    // The first-use notice's state (shown flag and the open notice), used by the notice itself.
    bool firstUseNoticeShown = false;
    juce::Component::SafePointer<juce::Component> firstUseNotice;
    bool alwaysShowValue = false;
    bool autoGainShownOnKnob = false;
    bool poweredShown = false;
    std::shared_ptr<FrameSetCache> frameSetCache;
    Gui::PresetPanel presetPanel { *processor.presetManager };
    ConfigPanel configPanel;
    std::unique_ptr<juce::Drawable> undoImage, undoOverImage, redoImage, redoOverImage;
    juce::DrawableButton undoButton { "undoButton", juce::DrawableButton::ImageFitted };
    juce::DrawableButton redoButton { "redoButton", juce::DrawableButton::ImageFitted };
    bool undoEnabledShown = true, redoEnabledShown = true;
    ABButton abSwitch;
    CopyABButton abCopy;
    EngineButton engineButton;
    ToolbarToggle autoGainToggle { "AUTO GAIN" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoGainToggleAttachment;
    ValueViewButton valueView;
    std::unique_ptr<juce::Drawable> bypassImage, bypassOverImage, bypassOnImage, bypassOnOverImage;
    juce::DrawableButton bypassButton { "bypassButton", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    BypassDimOverlay bypassDim;
    bool hostBypassShown = false;
    juce::ComponentAnimator animator;
    LoadingOverlay loadingOverlay;
    /** The engine's count of failed model loads when the overlay took its reason. */
    uint32_t modelFailureShown = 0;
    /** Shows the loading overlay while the models load, and why they cannot be loaded when they
        cannot (constructor and timer). */
    void updateLoadingOverlay();
    velmora::AboutPanel aboutPanel;
    /** Shows the controls' tooltips (the engine button's reasons among them), inside the content
        and above everything in it, so that it scales with the window. */
    juce::TooltipWindow tooltipWindow { nullptr, 700 };
    /** The menus this window's components have opened, closed with the window (only those:
        other windows of the plug-in keep theirs). */
    ui::OwnMenus ownMenus { *this };

    /** Runs `keepKeyboardWithOwner` after every change of the keyboard focus in the process. */
    struct KeyboardKeeper : juce::FocusChangeListener
    {
        explicit KeyboardKeeper (PellucidaProcessorEditor& e);
        ~KeyboardKeeper() override;
        void globalFocusChanged (juce::Component*) override { editor.keepKeyboardWithOwner(); }
        PellucidaProcessorEditor& editor;
    };
    KeyboardKeeper keyboardKeeper { *this };

private:
    void addStripKnob (std::unique_ptr<FilmstripKnob3>& slot, const juce::String& name, float minimum, float maximum,
                       double interval, FrameSet::Ptr frameSet,
                       std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment, const char* parameterId);
    void connectCommands();
    void timerPanelSteps();
    void syncAutoGainTick();
    void setUpKnob (FilmstripKnob3& knob, FrameSet::Ptr frameSet, double minimum, double maximum, double interval);
    bool parameterOn (const char* id) const;

    juce::ComponentBoundsConstrainer constrainer;
    Service::PresetManager::AlertFunction previousPresetAlert;
    juce::Font knobLabelFont;
    juce::Colour knobLabelColour { 0xfff7e9a8 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PellucidaProcessorEditor)
};

/** The content component of the editor constructed last, for the in-window dialogs; cleared
    when any editor closes. */
juce::Component* modalHost();
} // namespace Pellucida
