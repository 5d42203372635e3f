#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace Pellucida::velmora
{
/** The about box: covers the whole editor, darkens it and shows a card with the logo, the
    product name, the version with its build identifier, the trademark line of the plug-in
    format in use, a notice line and the buttons "Visit Website" and "Close". Hidden until the
    editor shows it; hides itself on "Close", Escape or a click outside the card. */
class AboutPanel : public juce::Component
{
public:
    /** The maker's web site (to be set to the real address before release; a reserved name until
        then); only this fixed https address is ever opened. */
    static constexpr const char* websiteAddress = "https://tarquinworks.example/pellucida";
    static constexpr const char* buildIdentifier = "4739f2c";

    AboutPanel();
    ~AboutPanel() override = default;

    /** The trademark line for the format of the running instance. */
    void setPluginFormat (juce::AudioProcessor::WrapperType type);
    static juce::String trademarkLineFor (juce::AudioProcessor::WrapperType type);

    juce::Rectangle<int> getCardBounds() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;

    std::unique_ptr<juce::Drawable> logo;
    juce::Label titleLabel;
    juce::Label versionLabel;
    juce::Label formatLabel;
    juce::Label noticeLabel;
    juce::TextButton visitButton { "Visit Website" };
    juce::TextButton closeButton { "Close" };

    JUCE_DECLARE_NON_COPYABLE (AboutPanel)
};
} // namespace Pellucida::velmora
