/*
 * A dark look and feel shared through one static instance. The constructor sets the palette for
 * menus, combo boxes, buttons, labels, text editors and sliders. Typeface lookups map bold fonts
 * to Inter Bold, styles naming medium or semibold to Medium and all others to Regular. Buttons
 * marked with a "pillStyle" property get rounded fills that react to hover and press, and the
 * "fontHeight" property sets a text button's font height.
 */
#include "ui/look/PellucidaLookAndFeel.h"

#include "ui/look/InterFonts.h"

namespace Pellucida::theme
{
PellucidaLookAndFeel::PellucidaLookAndFeel()
{
    using juce::Colour;
    // These colours apply only to components that use this look and feel and have no colour of
    // their own set for the same ID.
    setColour (juce::PopupMenu::backgroundColourId, Colour (0xff1e2128));
    setColour (juce::PopupMenu::textColourId, Colour (0xffe8eaed));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Colour (0xff4878a8));
    setColour (juce::PopupMenu::highlightedTextColourId, Colour (0xffffffff));
    setColour (juce::ComboBox::backgroundColourId, Colour (0xff262a33));
    setColour (juce::ComboBox::textColourId, Colour (0xffe8eaed));
    setColour (juce::ComboBox::outlineColourId, Colour (0xff3a3f48));
    setColour (juce::ComboBox::arrowColourId, Colour (0xff8a909a));
    setColour (juce::TextButton::buttonColourId, Colour (0xff262a33));
    setColour (juce::TextButton::buttonOnColourId, Colour (0xff2e333d));
    setColour (juce::TextButton::textColourOffId, Colour (0xffe8eaed));
    setColour (juce::TextButton::textColourOnId, Colour (0xffffffff));
    setColour (juce::Label::textColourId, Colour (0xffe8eaed));
    setColour (juce::TextEditor::backgroundColourId, Colour (0xff262a33));
    setColour (juce::TextEditor::textColourId, Colour (0xffe8eaed));
    setColour (juce::TextEditor::outlineColourId, Colour (0xff3a3f48));
    setColour (juce::TextEditor::focusedOutlineColourId, Colour (0xff4878a8));
    setColour (juce::Slider::thumbColourId, Colour (0xffe8eaed));
    setColour (juce::Slider::trackColourId, Colour (0xff3a3f48));
    setColour (juce::Slider::backgroundColourId, Colour (0xff262a33));
}

PellucidaLookAndFeel& PellucidaLookAndFeel::getInstance()
{
    // A function-local static, built on first call and destroyed at program exit.
    static PellucidaLookAndFeel instance;
    return instance;
}

juce::Typeface::Ptr PellucidaLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    juce::Typeface::Ptr face;
    // Bold wins over any style name; otherwise the style text is lowercased so that matching
    // ignores case.
    if (font.isBold())
        face = getInterTypeface (2);
    else
    {
        const auto style = font.getTypefaceStyle().toLowerCase();
        face = getInterTypeface (style.contains ("medium") || style.contains ("semibold") ? 1 : 0);
    }
    // If the Inter face is not available, the base class picks the typeface.
    return face != nullptr ? face : juce::LookAndFeel_V4::getTypefaceForFont (font);
}

juce::Colour PellucidaLookAndFeel::pillColour (juce::Colour c, bool highlighted, bool down) noexcept
{
    auto channel = [] (juce::uint8 v, bool darken) {
        const float f = static_cast<float> (v);
        // Darkening scales a channel by 0.8333333, so 100 becomes 83. Lightening shrinks its
        // distance from 255 by the factor 0.9090909, so 200 becomes 205. The cast truncates.
        return static_cast<juce::uint8> (darken ? f * 0.8333333f : 255.0f - (255.0f - f) * 0.9090909f);
    };
    // The down state takes precedence over highlighted; alpha is always kept.
    if (down)
        return juce::Colour (channel (c.getRed(), true), channel (c.getGreen(), true), channel (c.getBlue(), true), c.getAlpha());
    if (highlighted)
        return juce::Colour (channel (c.getRed(), false), channel (c.getGreen(), false), channel (c.getBlue(), false), c.getAlpha());
    return c;
}

void PellucidaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                 bool highlighted, bool down)
{
    // Only the presence of the property matters, not its value; buttons without it get the stock
    // background.
    if (! button.getProperties().contains ("pillStyle"))
    {
        juce::LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, highlighted, down);
        return;
    }
    g.setColour (pillColour (backgroundColour, highlighted, down));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (button.getWidth()), static_cast<float> (button.getHeight()), 4.0f);
}

juce::Font PellucidaLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    const auto& props = button.getProperties();
    // Without a "fontHeight" property, the height is 14; the property's value is converted to
    // float.
    return juce::Font (props.contains ("fontHeight") ? static_cast<float> (props["fontHeight"]) : 14.0f);
}

void PellucidaLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Disabled editors get no outline at all.
    if (! editor.isEnabled())
        return;
    // A read-only editor never shows the focused colour, even when it has focus.
    const bool focused = editor.hasKeyboardFocus (true) && ! editor.isReadOnly();
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId : juce::TextEditor::outlineColourId));
    // The half-pixel inset and 1 px shorter sides keep the 1 px stroke inside the editor's bounds.
    g.drawRoundedRectangle (0.5f, 0.5f, static_cast<float> (width) - 1.0f, static_cast<float> (height) - 1.0f, 4.0f, 1.0f);
}

juce::Font PellucidaLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (17.0f);
}

juce::Font PellucidaLookAndFeel::getPopupMenuFont()
{
    return juce::Font (14.0f);
}

juce::Font PellucidaLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto own = label.getFont();
    // Only a label whose font height equals that of a 14-high font is drawn at 12; any other
    // height is kept.
    return own.getHeight() == juce::Font (14.0f).getHeight() ? juce::Font (12.0f) : own;
}
} // namespace Pellucida::theme
