// Who holds the editor's keyboard: an open card, else a field being typed into, else the editor
// itself. Message thread only.
#include "ui/PellucidaProcessorEditor.h"

#include "ui/cards/KeyboardModal.h"

namespace Pellucida
{
namespace
{
/** The text field of a label that is being typed into, below `parent` (cards excluded). */
juce::Component* openField (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (dynamic_cast<ui::KeyboardModal*> (child) != nullptr || ! child->isVisible())
            continue;
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (auto* field = label->getCurrentTextEditor())
                return field;
        if (auto* field = openField (*child))
            return field;
    }
    return nullptr;
}
} // namespace

PellucidaProcessorEditor::KeyboardKeeper::KeyboardKeeper (PellucidaProcessorEditor& e) : editor (e)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

PellucidaProcessorEditor::KeyboardKeeper::~KeyboardKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::Component* PellucidaProcessorEditor::keyboardOwner()
{
    if (auto* card = ui::topKeyboardModal (contentRoot))
        return dynamic_cast<juce::Component*> (card);
    return openField (contentRoot);
}

void PellucidaProcessorEditor::keepKeyboardWithOwner()
{
    auto* focused = getCurrentlyFocusedComponent();
    // Only a keyboard that is in this window is moved: taking it from another window (the
    // host's, another plug-in's) would take the desktop's focus too.
    if (focused == nullptr || ! (focused == this || isParentOf (focused)))
        return;
    auto* owner = keyboardOwner();
    if (owner == nullptr || owner == focused || owner->isParentOf (focused))
        return;
    if (auto* card = dynamic_cast<ui::KeyboardModal*> (owner))
        card->takeKeyboard();
    else
        owner->grabKeyboardFocus();
}

void PellucidaProcessorEditor::leaveKeyboardWithEditor (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (child == &aboutPanel || dynamic_cast<ui::KeyboardModal*> (child) != nullptr || dynamic_cast<juce::TextEditor*> (child) != nullptr)
            continue;
        child->setWantsKeyboardFocus (false);
        leaveKeyboardWithEditor (*child);
    }
}

void PellucidaProcessorEditor::focusGained (FocusChangeType)
{
    keepKeyboardWithOwner();
}
} // namespace Pellucida
