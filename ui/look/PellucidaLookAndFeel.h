#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Pellucida::theme
{
/** The dark look of the editor's modal cards and alert windows: one instance per process,
    created on first request. Texts use the embedded Inter faces. */
class PellucidaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PellucidaLookAndFeel();

    static PellucidaLookAndFeel& getInstance();

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getLabelFont (juce::Label& label) override;

    /** The fill of a pill button: darkened while down, lightened while only highlighted. */
    static juce::Colour pillColour (juce::Colour background, bool highlighted, bool down) noexcept;
};
} // namespace Pellucida::theme
