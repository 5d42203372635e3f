#include "tools/editorshot/Overlays.h"

#include "core/processor/PluginStatics.h"
#include "ui/cards/StyledModal.h"

#include <dlfcn.h>

#include <cstdlib>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace EditorShot
{
void prepareBareDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using Open = void* (*) (const char*);
    using Intern = unsigned long (*) (void*, const char*, int);
    auto open = reinterpret_cast<Open> (dlsym (x11, "XOpenDisplay"));
    auto intern = reinterpret_cast<Intern> (dlsym (x11, "XInternAtom"));
    if (open == nullptr || intern == nullptr)
        return;
    if (void* display = open (nullptr))
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN",
                                  "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_NET_WM_ALLOWED_ACTIONS",
                                  "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL" })
            intern (display, name, 0); // the connection stays open: the server forgets its atoms with its last client
}

const juce::StringArray& overlayNames()
{
    static const juce::StringArray names { "alert", "confirm", "input", "notice", "about", "config-menu", "preset-menu", "bubble",
                                           "knob-held", "engine-tooltip", "models-missing" };
    return names;
}

bool isKnownOverlay (const juce::String& name)
{
    return name.isEmpty() || overlayNames().contains (name);
}

namespace
{
/** Runs the message loop for a while (timers, window events), or until `done` holds. */
template <typename Done>
bool runMessagesUntil (Done done, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    return done();
}

/** Presses the left button on the reduction knob and holds it until the knob shows its value. */
bool holdKnob (Pellucida::PellucidaProcessorEditor& editor)
{
    auto& knob = *editor.knobReduction;
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), centre,
                                  juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob,
                                  &knob, now, centre, now, 1, false);
    knob.mouseDown (press);
    return runMessagesUntil ([&knob] { return knob.isPressDisplayed(); }, 5000);
}

/** Opens the window on the display, puts the mouse pointer on the engine button and waits for
    its tooltip. */
bool hoverEngineButton (Pellucida::PellucidaProcessorEditor& editor)
{
    editor.addToDesktop (0);
    editor.setVisible (true);
    editor.toFront (true);
    runMessagesUntil ([] { return false; }, 300);
    auto& button = editor.engineButton;
    const auto position = button.getScreenBounds().getCentre().toFloat();
    juce::Desktop::setMousePosition (position.roundToInt());
    // The move also reaches the window as the windowing system reports it (again, until the
    // button is under the mouse: a bare virtual display drops some of its reports).
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    for (int i = 0; i < 50 && source.getComponentUnderMouse() != &button; ++i)
    {
        if (auto* peer = editor.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->globalToLocal (position), {},
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        runMessagesUntil ([] { return false; }, 20);
    }
    return runMessagesUntil ([&editor] { return editor.tooltipWindow.isVisible(); }, 10000);
}
} // namespace

std::unique_ptr<Pellucida::tools::TemporaryFolder> prepareOverlay (Pellucida::PellucidaProcessor& processor,
                                                                   const juce::String& name, std::string& error)
{
    if (name != "preset-menu")
        return nullptr;
    auto folder = Pellucida::tools::TemporaryFolder::make ("pellucida-shot-presets", error);
    if (folder == nullptr)
        return nullptr;
    processor.presetManager = std::make_unique<Pellucida::Service::PresetManager> (
        processor.valueTreeState, Pellucida::abExcludedParameterIds, processor.stateLock,
        juce::File (juce::CharPointer_UTF8 (folder->path().c_str())));
    auto& manager = *processor.presetManager;
    manager.showStyledAlert = [] (const juce::String&, const juce::String&) {};
    const Pellucida::tools::TemporaryStep step; // the presets' files and folders are written whole or not at all
    for (const char* path : { "Drums/Kick Punch", "Drums/Room Glue", "Vocals/Lead Even", "Bus Gentle", "Master Limit" })
        manager.savePreset (path);
    manager.loadPresetFile ("Bus Gentle");
    return folder;
}

bool showOverlay (Pellucida::PellucidaProcessorEditor& editor, const juce::String& name)
{
    using namespace Pellucida;
    // A menu places itself on a display, even when it is drawn inside the editor; a tooltip
    // needs the mouse pointer of a display.
    if ((name.endsWith ("-menu") || name == "engine-tooltip") && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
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
    else if (name == "knob-held")
        return holdKnob (editor);
    else if (name == "engine-tooltip")
        return hoverEngineButton (editor);
    else if (name == "config-menu")
        editor.configPanel.showConfigMenu();
    else if (name == "preset-menu")
        editor.presetPanel.makePresetMenu().showMenuAsync (editor.presetPanel.presetMenuOptions().withParentComponent (host));
    else if (name == "models-missing")
    {
        // No model files lie beside this tool: its processor cannot load them, as the plug-in of
        // a damaged install cannot, and the editor says why.
        auto& engine = editor.processor.engine;
        if (! runMessagesUntil ([&engine] { return engine.modelsUnavailable() && ! engine.isLoading(); }, 5000))
            return false;
        editor.updateLoadingOverlay();
        while (editor.loadingOverlay.getFade() < 1.0f)
            editor.loadingOverlay.tick();
    }
    return true;
}
} // namespace EditorShot
