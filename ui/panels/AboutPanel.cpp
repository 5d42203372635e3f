/*
 * A modal About card drawn over a dimmed overlay. It shows a logo, the title, the version, an
 * optional trademark line for the plugin format, a notice, and buttons that visit the website or
 * close the card. Layout and painting both centre on the panel's middle, and getCardBounds fixes a
 * 380 by 250 card. The card closes through its Close button, the Escape key without shift, ctrl or
 * alt, or a press outside the card, and each of these only hides the panel.
 */
#include "ui/panels/AboutPanel.h"

#include "ui/assets/EmbeddedAssets.h"

namespace Pellucida::velmora
{
namespace
{
// An empty border lets the text use the label's whole bounds.
void setUpLabel (juce::Label& label, const juce::String& text, juce::Font font, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::centred);
    label.setBorderSize ({});
}

// The browser is opened only when the parsed address has the https scheme and the expected domain;
// otherwise the click does nothing.
void openWebsite()
{
    const juce::URL url (AboutPanel::websiteAddress);
    // A fixed address of ours over https; nothing else is handed to the browser.
    if (url.getScheme() == "https" && url.getDomain() == "tarquinworks.example")
        url.launchInDefaultBrowser();
}
} // namespace

AboutPanel::AboutPanel()
{
    setName ("aboutPanel");
    // Clicks anywhere on the overlay reach the panel, and mouseDown closes it on clicks outside
    // the card.
    setInterceptsMouseClicks (true, true);
    // The panel takes keyboard focus so that keyPressed can catch Escape.
    setWantsKeyboardFocus (true);

    // With an empty asset, or an image that won't decode, logo stays null, and paint then skips
    // it.
    const auto asset = EmbeddedAssets::get (EmbeddedAssets::aboutBackground);
    if (! asset.isEmpty())
        logo = juce::Drawable::createFromImageData (asset.data, asset.size);

    setUpLabel (titleLabel, "Pellucida", juce::Font (22.0f, juce::Font::bold), juce::Colour (0xffffffff));
    setUpLabel (versionLabel, juce::String ("Version ") + "1.6.0" + " (" + buildIdentifier + ")", juce::Font (13.0f, juce::Font::bold),
                juce::Colour (0xffff6b7a));
    // Empty until setPluginFormat is called; it stays empty for formats that have no trademark
    // line.
    setUpLabel (formatLabel, {}, juce::Font (10.0f), juce::Colour (0xff808080));
    setUpLabel (noticeLabel, juce::CharPointer_UTF8 ("\xc2\xa9 Tarquinworks. Free software under the GNU GPL, version 3."),
                juce::Font (12.0f), juce::Colour (0xffb0b0b0));

    visitButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3a1216));
    visitButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffff6b7a));
    visitButton.onClick = [] { openWebsite(); };
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff333333));
    closeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff404040));
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
    // Close hides the panel instead of deleting it, so it can be shown again with its state
    // intact.
    closeButton.onClick = [this] { setVisible (false); };

    // The logo is not a child component: paint draws it directly.
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &versionLabel, &formatLabel, &noticeLabel, &visitButton, &closeButton })
        addAndMakeVisible (c);
}

juce::String AboutPanel::trademarkLineFor (juce::AudioProcessor::WrapperType type)
{
    // Only the VST3 and AAX wrapper types return a line; every other type returns an empty string.
    switch (type)
    {
        case juce::AudioProcessor::wrapperType_VST3: return "VST is a trademark of Steinberg Media Technologies GmbH.";
        case juce::AudioProcessor::wrapperType_AAX: return "AAX is a trademark of Avid Technology, Inc.";
        default: return {};
    }
}

void AboutPanel::setPluginFormat (juce::AudioProcessor::WrapperType type)
{
    formatLabel.setText (trademarkLineFor (type), juce::dontSendNotification);
}

juce::Rectangle<int> AboutPanel::getCardBounds() const
{
    // The card is centred, so a 600 by 400 panel gives the card (110, 75, 380, 250). Integer
    // halving shifts it left or up by half a pixel on odd sizes.
    const int cx = getWidth() / 2, cy = getHeight() / 2;
    return { cx - 190, cy - 125, 380, 250 };
}

void AboutPanel::resized()
{
    const int cx = getWidth() / 2, cy = getHeight() / 2;
    // Offsets run from the centre. The logo fills cy - 111 to cy - 11, so the title starts just
    // below it.
    titleLabel.setBounds (cx - 190, cy - 7, 380, 24);
    versionLabel.setBounds (cx - 190, cy + 15, 380, 16);
    formatLabel.setBounds (cx - 170, cy + 45, 340, 14);
    noticeLabel.setBounds (cx - 170, cy + 69, 340, 14);
    visitButton.setBounds (cx - 105, cy + 91, 100, 22);
    closeButton.setBounds (cx + 5, cy + 91, 100, 22);
}

void AboutPanel::paint (juce::Graphics& g)
{
    // The translucent black overlay covers the whole panel behind the card.
    g.fillAll (juce::Colour (0xcc000000));
    const auto card = getCardBounds();
    const auto cardF = card.toFloat();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1f1f1f), 0.0f, cardF.getY(), juce::Colour (0xff141414), 0.0f,
                                             cardF.getBottom(), false));
    g.fillRoundedRectangle (cardF, 12.0f);
    g.setColour (juce::Colour (0x44ffffff));
    g.drawRoundedRectangle (cardF, 12.0f, 1.0f);
    if (logo != nullptr)
        logo->drawWithin (g, juce::Rectangle<float> (static_cast<float> (getWidth() / 2 - 50), cardF.getY() + 14.0f, 100.0f, 100.0f),
                          juce::RectanglePlacement::centred, 1.0f);
    g.setColour (juce::Colour (0x22ffffff));
    // A 1 px divider 64 px above the card's bottom (cy + 61), between the format line and the
    // notice.
    g.fillRect (card.getX() + 20, card.getBottom() - 64, 340, 1);
}

bool AboutPanel::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape with shift, ctrl or alt held, and any other key, returns false, so the key goes on to
    // other handlers.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        setVisible (false);
        return true;
    }
    return false;
}

void AboutPanel::mouseDown (const juce::MouseEvent& e)
{
    // A press inside the card, outside its buttons, does nothing.
    if (! getCardBounds().contains (e.getPosition()))
        setVisible (false);
}
} // namespace Pellucida::velmora
