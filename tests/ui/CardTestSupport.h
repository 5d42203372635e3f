#pragma once

#include "UiTestSupport.h"

#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"
#include "core/presets/UiPrefs.h"
#include "ui/PellucidaProcessorEditor.h"
#include "ui/cards/StyledModal.h"
#include "ui/cards/TitledModal.h"
#include "tests/support/TestHome.h"

#include <memory>

namespace CardTest
{
/** A fresh folder removed with its content afterwards. */
struct TempFolder
{
    TempFolder() : root (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pellucida-ui-" + juce::Uuid().toDashedString()))
    {
        root.createDirectory();
    }
    ~TempFolder() { root.deleteRecursively(); }
    const juce::File root;
};

/** Whether both preference files lie in this process's test home; tests that save preferences
    never touch the tester's own. */
inline bool inTestHome()
{
    const juce::File home (Pellucida::test::TestHome::root());
    return Pellucida::UiPrefs::defaultCommonFile().isAChildOf (home) && Pellucida::UiPrefs::defaultUserFile().isAChildOf (home);
}

/** The newest styled card over a host, or null. */
inline juce::Component* topCard (juce::Component& host)
{
    for (int i = host.getNumChildComponents(); --i >= 0;)
        if (Pellucida::ui::isStyledModal (host.getChildComponent (i)))
            return host.getChildComponent (i);
    return nullptr;
}

inline int cardCount (juce::Component& host)
{
    int n = 0;
    for (auto* c : host.getChildren())
        n += Pellucida::ui::isStyledModal (c) ? 1 : 0;
    return n;
}

template <typename T>
T* childOfType (juce::Component& parent, int index = 0)
{
    for (auto* c : parent.getChildren())
        if (auto* t = dynamic_cast<T*> (c))
            if (index-- == 0)
                return t;
    return nullptr;
}

inline juce::TextButton* buttonLabelled (juce::Component& parent, const juce::String& label)
{
    for (auto* c : parent.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (c))
            if (b->getButtonText() == label)
                return b;
    return nullptr;
}

/** Clicks a card's button as the mouse would (press and release on it). */
inline void click (juce::Button& b)
{
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    auto& c = static_cast<juce::Component&> (b);
    c.mouseDown (UiTest::mouse (b, centre, UiTest::left));
    c.mouseUp (UiTest::mouse (b, centre, UiTest::left));
}

inline bool press (juce::Component& c, int keyCode, juce::ModifierKeys mods = {})
{
    return c.keyPressed (juce::KeyPress (keyCode, mods, 0));
}

/** A processor whose presets live in a temporary folder; the service's messages are recorded
    until an editor opens (which routes them into its window). */
struct PresetFixture
{
    PresetFixture()
    {
        processor.presetManager = std::make_unique<Pellucida::Service::PresetManager> (
            processor.valueTreeState, Pellucida::abExcludedParameterIds, processor.stateLock, folder.root.getChildFile ("Presets"));
    }

    /** An editor that does not open the first-use notice (its own tests cover it). */
    std::unique_ptr<Pellucida::PellucidaProcessorEditor> openEditor()
    {
        auto editor = std::make_unique<Pellucida::PellucidaProcessorEditor> (processor, processor.valueTreeState);
        editor->firstUseNoticeShown = true;
        return editor;
    }

    juce::File presetFile (const juce::String& relative) const { return processor.presetManager->getPresetFile (relative); }

    TempFolder folder;
    Pellucida::PellucidaProcessor processor;
};

/** Hides the loading overlay, which would take the clicks (there are no model files here). The
    editor's timer shows it again at its next tick: stop the timer first where that matters. */
inline void hideLoadingOverlay (Pellucida::PellucidaProcessorEditor& editor)
{
    editor.loadingOverlay.setShown (false);
    while (editor.loadingOverlay.isVisible())
        editor.loadingOverlay.tick();
}

/** Shows the editor in a window of its own on the display, in front and with the keyboard (a
    menu closes itself while the process has no keyboard focus); whether it got there. */
inline bool showInFront (Pellucida::PellucidaProcessorEditor& editor)
{
    editor.addToDesktop (0);
    editor.setVisible (true);
    editor.toFront (true);
    return UiTest::pumpUntil ([] { return juce::Process::isForegroundProcess(); });
}

inline void setParameter (Pellucida::PellucidaProcessor& p, const char* id, float plainValue)
{
    auto* param = p.valueTreeState.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}
} // namespace CardTest
