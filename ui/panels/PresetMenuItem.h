#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Pellucida::Gui
{
/** One preset row of the preset menu: a left click loads the preset, a right click offers to
    rename it. The current preset carries a tick before its name. */
class PresetMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    PresetMenuItem (const juce::String& presetName, bool current);
    ~PresetMenuItem() override = default;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;

    /** The height of a row. */
    static constexpr int rowHeight = 26;

    /** The row's font: the menu's own (BoxLookAndFeel::menuFont), so that preset rows, folder
        rows and the menu's items read alike. */
    static juce::Font rowFont();

    juce::String name;
    bool isCurrent = false;
    bool rightClick = false;
    std::function<void()> onLeftClick;
    std::function<void()> onRightClick;
};
} // namespace Pellucida::Gui
