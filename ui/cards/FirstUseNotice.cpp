// The first-use notice: every editor asks for it to be confirmed until one confirmation has
// been recorded in the shared UI preferences ("eulaAckVersion"), which outlive the process.
#include "ui/PellucidaProcessorEditor.h"

#include "ui/cards/TitledModal.h"

namespace Pellucida
{
juce::StringArray PellucidaProcessorEditor::firstUseStatements()
{
    // Each statement becomes one tick box of the checklist, and confirming needs every box ticked.
    return { "This is a mono compressor and cannot stereo-link. Stereo input is processed as two independent mono channels.",
             "Processing may be heavier than other plugins. Only one quality mode is currently available.",
             "Supported sample rates are 44.1, 48, 88.2 and 96 kHz.",
             "I accept the licence terms of Tarquinworks Pellucida and use this software at my own risk; it is provided "
             "without warranty of any kind." };
}

void PellucidaProcessorEditor::showChecklist()
{
    auto& prefs = processor.getUiPrefs();
    // Once any editor has recorded a confirmation, a notice still open in this editor is removed.
    // Whether it held the keyboard is read before the delete, because the card cannot be asked
    // afterwards.
    if (prefs.eulaAckVersion.load() >= 1)
    {
        if (auto* notice = firstUseNotice.getComponent())
        {
            const bool heldKeyboard = notice->hasKeyboardFocus (true);
            delete notice;
            if (heldKeyboard)
                ui::returnKeyboard (contentRoot);
        }
        firstUseNotice = nullptr;
        return;
    }
    // The notice opens at most once per editor, even if it was cancelled.
    if (firstUseNoticeShown)
        return;
    firstUseNoticeShown = true;

    juce::Component::SafePointer<PellucidaProcessorEditor> safe (this);
    // The SafePointer means a confirmation that arrives after the editor has gone records nothing;
    // a cancel records nothing either.
    auto onResult = [safe] (bool confirmed) {
        auto* editor = safe.getComponent();
        if (! confirmed || editor == nullptr)
            return;
        auto& record = editor->processor.getUiPrefs();
        record.eulaAckVersion.exchange (1);
        saveUiPrefs (record, UiPrefs::eulaAckVersionKey);
    };

    // showChecklistModal does not return the card. A higher child count shows that one was added,
    // and an always-on-top card brought to the front is taken to be the last child.
    const int before = contentRoot.getNumChildComponents();
    velmora::showChecklistModal (&contentRoot, "Before you start", "Please read and confirm the following:", firstUseStatements(),
                                 "I understand", "Cancel", std::move (onResult));
    const int after = contentRoot.getNumChildComponents();
    if (after > before)
        if (auto* modal = dynamic_cast<velmora::PellucidaModal*> (contentRoot.getChildComponent (after - 1)))
            firstUseNotice = modal;
}
} // namespace Pellucida
