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
    PresetComboBox() : juce::ComboBox ("presetBox") {}
    ~PresetComboBox() override = default;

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
};
} // namespace Pellucida::Gui
