#include "CardTestSupport.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace CardTest;

namespace
{
struct Host
{
    explicit Host (int width = 880, int height = 394) { component.setSize (width, height); }
    juce::Component component;
};
} // namespace

TEST (ModalCard, CardSizeFollowsTheHostWidthAndMessage)
{
    const struct
    {
        int hostWidth;
        int cardWidth;
    } cases[] = { { 880, 380 }, { 428, 380 }, { 400, 352 }, { 308, 260 }, { 200, 260 } };
    for (const auto& c : cases)
    {
        Host host (c.hostWidth, 394);
        ui::showStyledAlert ("Title", {}, {}, &host.component);
        auto* card = topCard (host.component);
        ASSERT_NE (card, nullptr);
        EXPECT_EQ (card->getBounds(), host.component.getLocalBounds());
        // The card is the opaque area in the middle: find its width from the OK button's row.
        auto* ok = buttonLabelled (*card, "OK");
        ASSERT_NE (ok, nullptr);
        const int innerRight = ok->getRight();
        const int cardLeft = c.hostWidth / 2 - c.cardWidth / 2;
        EXPECT_EQ (innerRight, cardLeft + c.cardWidth - 24) << c.hostWidth;
        ui::dismissModalCards (host.component);
    }

    // Without a message the card is 128 high (170 with a text field); a long message adds its
    // wrapped height.
    Host host;
    ui::showStyledAlert ("Title", {}, {}, &host.component);
    auto* ok = buttonLabelled (*topCard (host.component), "OK");
    const int cardTop = 394 / 2 - 128 / 2;
    EXPECT_EQ (ok->getBottom(), cardTop + 128 - 20);
    ui::dismissModalCards (host.component);

    ui::showStyledTextInput ("Title", {}, "x", {}, "OK", &host.component);
    ok = buttonLabelled (*topCard (host.component), "OK");
    EXPECT_EQ (ok->getBottom(), 394 / 2 - 170 / 2 + 170 - 20);
    ui::dismissModalCards (host.component);

    ui::showStyledAlert ("Title", juce::String::repeatedString ("a long message that wraps ", 12), {}, &host.component);
    ok = buttonLabelled (*topCard (host.component), "OK");
    EXPECT_GT (ok->getY(), cardTop + 128 - 20 - 34 + 40);
    ui::dismissModalCards (host.component);
}

TEST (ModalCard, KeysClicksAndOutsidePressesGiveTheirResults)
{
    Host host;
    // { what closes it, confirm result, alert closed }
    enum Action { returnKey, escapeKey, pressOutside, pressInside, okButton, cancelButton, shiftReturn, ctrlEscape };
    const struct
    {
        Action action;
        int confirmResult; // -1: still open
    } cases[] = { { returnKey, 1 }, { escapeKey, 0 }, { pressOutside, 0 }, { pressInside, -1 },
                  { okButton, 1 },  { cancelButton, 0 }, { shiftReturn, -1 }, { ctrlEscape, -1 } };
    for (const auto& c : cases)
    {
        int result = -1, calls = 0;
        ui::showStyledConfirm ("Sure?", "Message", {}, {}, [&] (int r) { result = r; ++calls; }, &host.component);
        auto* card = topCard (host.component);
        ASSERT_NE (card, nullptr);
        EXPECT_NE (buttonLabelled (*card, "Cancel"), nullptr); // empty labels take the defaults
        switch (c.action)
        {
            case returnKey: EXPECT_TRUE (press (*card, juce::KeyPress::returnKey)); break;
            case escapeKey: EXPECT_TRUE (press (*card, juce::KeyPress::escapeKey)); break;
            case pressOutside: card->mouseDown (UiTest::mouse (*card, { 5.0f, 5.0f }, UiTest::left)); break;
            case pressInside: card->mouseDown (UiTest::mouse (*card, { 440.0f, 200.0f }, UiTest::left)); break;
            case okButton: click (*buttonLabelled (*card, "OK")); break;
            case cancelButton: click (*buttonLabelled (*card, "Cancel")); break;
            case shiftReturn: EXPECT_FALSE (press (*card, juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier)); break;
            case ctrlEscape: EXPECT_FALSE (press (*card, juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier)); break;
        }
        EXPECT_EQ (result, c.confirmResult) << c.action;
        // The callback ran while the card is still shown; it goes with the next message round.
        EXPECT_NE (topCard (host.component), nullptr);
        UiTest::pump (20);
        EXPECT_EQ (topCard (host.component) == nullptr, c.confirmResult >= 0) << c.action;
        ui::dismissModalCards (host.component);
    }

    // An alert reports its closing for an outside press too.
    int closed = 0;
    ui::showStyledAlert ("Done", "Saved", [&] { ++closed; }, &host.component);
    auto* card = topCard (host.component);
    card->mouseDown (UiTest::mouse (*card, { 2.0f, 2.0f }, UiTest::left));
    EXPECT_EQ (closed, 1);
    UiTest::pump (20);
}

TEST (ModalCard, TextInputReportsTrimmedTextOrNothing)
{
    Host host;
    for (const bool confirm : { true, false })
    {
        juce::String answer = "unset";
        ui::showStyledTextInput ("Rename Preset", "New name:", "old", [&] (const juce::String& s) { answer = s; }, "OK", &host.component);
        auto* card = topCard (host.component);
        auto* field = childOfType<juce::TextEditor> (*card);
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (field->getText(), "old");
        field->setText ("  new name \t");
        // Return and Escape in the field confirm and cancel.
        field->keyPressed (juce::KeyPress (confirm ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        UiTest::pump (10); // the field reports its keys through a message
        EXPECT_EQ (answer, confirm ? "new name" : "");
        UiTest::pump (10);
        EXPECT_EQ (topCard (host.component), nullptr);
    }
}

TEST (ModalCard, CallbackRunsOnceEvenForTwoActionsInOneRound)
{
    Host host;
    int calls = 0, last = -1;
    ui::showStyledConfirm ("Delete?", "x", "OK", "Cancel", [&] (int r) { ++calls; last = r; }, &host.component);
    auto* card = topCard (host.component);
    click (*buttonLabelled (*card, "OK"));
    press (*card, juce::KeyPress::escapeKey);
    card->mouseDown (UiTest::mouse (*card, { 1.0f, 1.0f }, UiTest::left));
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (last, 1);
    UiTest::pump (20);
    EXPECT_EQ (calls, 1);
}

TEST (ModalCard, CardsClosedWithTheirWindowCallNothing)
{
    PresetFixture f;
    int calls = 0;
    {
        auto editor = f.openEditor();
        ui::showStyledConfirm ("Sure?", "x", {}, {}, [&] (int) { ++calls; }, &editor->contentRoot);
        ui::showStyledAlert ("Note", "x", [&] { ++calls; }, &editor->contentRoot);
        EXPECT_EQ (cardCount (editor->contentRoot), 2);
    }
    UiTest::pump (30);
    EXPECT_EQ (calls, 0);
}

TEST (ModalCard, EachInstanceMessagesGoToItsOwnWindow)
{
    PresetFixture a, b;
    auto editorA = a.openEditor();
    auto editorB = b.openEditor(); // the newest editor: the process-wide host
    EXPECT_EQ (modalHost(), &editorB->contentRoot);

    // The preset service of instance A reports into A's window, not into the newest one.
    a.processor.presetManager->savePreset ("From A");
    EXPECT_EQ (cardCount (editorA->contentRoot), 1);
    EXPECT_EQ (cardCount (editorB->contentRoot), 0);

    // Closing B while it shows a card leaves A's card working.
    b.processor.presetManager->savePreset ("From B");
    EXPECT_EQ (cardCount (editorB->contentRoot), 1);
    editorB.reset();
    EXPECT_EQ (modalHost(), &editorA->contentRoot);
    auto* card = topCard (editorA->contentRoot);
    ASSERT_NE (card, nullptr);
    EXPECT_TRUE (press (*card, juce::KeyPress::returnKey));
    UiTest::pump (20);
    EXPECT_EQ (cardCount (editorA->contentRoot), 0);

    // With its editor closed, A's service no longer reaches any window's cards.
    editorA.reset();
    EXPECT_EQ (modalHost(), nullptr);
}
