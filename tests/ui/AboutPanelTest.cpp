/*
 * Checks the about panel's texts, where its card sits in an 880 by 488 panel, the format line
 * shown for each plugin wrapper type, and the three ways it closes: a click outside the card, an
 * Escape without modifiers, and its Close button. A second test ties the notice's wording to the
 * licence file of the source tree and checks that the notice fits its label's width.
 */
#include "CardTestSupport.h"

#include "ui/panels/AboutPanel.h"

#include <gtest/gtest.h>

using namespace Pellucida;

TEST (AboutPanel, TextsCardAndClosing)
{
    velmora::AboutPanel about;
    about.setBounds (0, 0, 880, 488);
    EXPECT_EQ (about.titleLabel.getText(), "Pellucida");
    EXPECT_EQ (about.versionLabel.getText(), "Version 1.6.0 (4739f2c)");
    EXPECT_EQ (about.visitButton.getButtonText(), "Visit Website");
    EXPECT_EQ (about.closeButton.getButtonText(), "Close");
    // The card is centred: (880 - 380) / 2 = 250 across and (488 - 250) / 2 = 119 down, so it
    // spans x 250 to 629 and y 119 to 368.
    EXPECT_EQ (about.getCardBounds(), juce::Rectangle<int> (250, 119, 380, 250));

    const struct
    {
        juce::AudioProcessor::WrapperType type;
        const char* line;
    } formats[] = { { juce::AudioProcessor::wrapperType_VST3, "VST is a trademark of Steinberg Media Technologies GmbH." },
                    { juce::AudioProcessor::wrapperType_AAX, "AAX is a trademark of Avid Technology, Inc." },
                    { juce::AudioProcessor::wrapperType_Standalone, "" } };
    // The standalone case comes last and expects an empty line, so it also shows that the previous
    // format's text is not left behind.
    for (const auto& f : formats)
    {
        about.setPluginFormat (f.type);
        EXPECT_EQ (about.formatLabel.getText(), f.line);
    }

    about.setVisible (true);
    // (250, 122) lies just inside the card's left edge, so the panel stays open. (630, 200) is one
    // pixel past its right edge, so that click closes it.
    about.mouseDown (UiTest::mouse (about, { 250.0f, 122.0f }, UiTest::left));
    EXPECT_TRUE (about.isVisible());
    about.mouseDown (UiTest::mouse (about, { 630.0f, 200.0f }, UiTest::left));
    EXPECT_FALSE (about.isVisible());

    about.setVisible (true);
    // Escape with Shift is not taken: keyPressed returns false and the panel stays visible.
    EXPECT_FALSE (about.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (about.isVisible());
    EXPECT_TRUE (about.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (about.isVisible());

    about.setVisible (true);
    CardTest::click (about.closeButton);
    EXPECT_FALSE (about.isVisible());
}

TEST (AboutPanel, NoticeStatesTheLicenceOfTheSourceTree)
{
    const auto licence = juce::File (PELLUCIDA_LICENSE_FILE).loadFileAsString();
    // ASSERT stops the test here when the licence file no longer names GPL version 3, so a failure
    // points at the licence rather than at the notice.
    ASSERT_TRUE (licence.contains ("GNU GENERAL PUBLIC LICENSE") && licence.contains ("Version 3")) << "the licence file changed";

    velmora::AboutPanel about;
    const auto notice = about.noticeLabel.getText();
    EXPECT_TRUE (notice.contains ("GNU GPL, version 3")) << notice;
    EXPECT_FALSE (notice.containsIgnoreCase ("all rights reserved")) << notice;
    // Readable whole in its line.
    EXPECT_LE (about.noticeLabel.getFont().getStringWidthFloat (notice), 340.0f);
}
