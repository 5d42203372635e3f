#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Pellucida::Gui
{
/** The preset panel's editable combo box: opening it runs `onShowPopup` (the preset menu)
    instead of the framework's item list. */
class PresetComboBox : public juce::ComboBox
{
public:
    PresetComboBox() : juce::ComboBox ("presetBox") { watchTextLabel(); }
    ~PresetComboBox() override = default;

    /** The framework makes a new text label with every change of look. */
    void lookAndFeelChanged() override
    {
        juce::ComboBox::lookAndFeelChanged();
        watchTextLabel();
    }

    void showPopup() override
    {
        if (onShowPopup)
            onShowPopup();
        else
            juce::ComboBox::showPopup();
    }

    /** Whether the user is typing into the box right now. */
    bool isTextBeingEdited() const
    {
        for (auto* child : getChildren())
            if (auto* textLabel = dynamic_cast<juce::Label*> (child); textLabel != nullptr && textLabel->isBeingEdited())
                return true;
        return false;
    }

    std::function<void()> onShowPopup;
    /** Called when the text field for typing a name is about to close (typing ended). */
    std::function<void()> onTypingEnded;

private:
    void watchTextLabel()
    {
        for (auto* child : getChildren())
            if (auto* textLabel = dynamic_cast<juce::Label*> (child))
            {
                // A click on it opens its text field, which takes the keyboard; the label itself
                // does not (see PellucidaProcessorEditor::leaveKeyboardWithEditor).
                textLabel->setWantsKeyboardFocus (false);
                textLabel->onEditorHide = [this] {
                    if (onTypingEnded)
                        onTypingEnded();
                };
            }
    }
};
} // namespace Pellucida::Gui
