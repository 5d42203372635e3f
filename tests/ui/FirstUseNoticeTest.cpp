#include "CardTestSupport.h"

#include "core/presets/UiPrefs.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace CardTest;

namespace
{
/** Removes the preference files of the test home, so the next first processor starts from a
    record that has confirmed nothing. */
void forgetPreferences()
{
    UiPrefs::defaultCommonFile().deleteFile();
    UiPrefs::defaultUserFile().deleteFile();
}

velmora::PellucidaModal* noticeOf (PellucidaProcessorEditor& e)
{
    return dynamic_cast<velmora::PellucidaModal*> (e.firstUseNotice.getComponent());
}

std::unique_ptr<PellucidaProcessorEditor> open (PellucidaProcessor& p)
{
    return std::make_unique<PellucidaProcessorEditor> (p, p.valueTreeState);
}
} // namespace

TEST (ChecklistCard, ConfirmNeedsEveryTickAndEscapeCancels)
{
    juce::Component parent;
    parent.setSize (880, 488);
    int trueCalls = 0, falseCalls = 0;
    velmora::showChecklistModal (&parent, "Title", "Message", { "one", "two", "three", "four" }, "I understand", "Cancel",
                                 [&] (bool ok) { ok ? ++trueCalls : ++falseCalls; });
    auto* card = dynamic_cast<velmora::PellucidaModal*> (parent.getChildComponent (0));
    ASSERT_NE (card, nullptr);
    EXPECT_FALSE (card->primaryButton.isEnabled());
    EXPECT_TRUE (press (*card, juce::KeyPress::returnKey)); // consumed, does nothing
    EXPECT_EQ (trueCalls + falseCalls, 0);

    for (int i = 0; i < 4; ++i)
    {
        click (*card->tickBoxes[i]);
        EXPECT_EQ (card->primaryButton.isEnabled(), i == 3);
    }
    click (*card->tickBoxes[1]);
    EXPECT_FALSE (card->primaryButton.isEnabled());
    click (*card->tickBoxes[1]);

    // Escape reports false even with every box ticked, and only once.
    EXPECT_TRUE (press (*card, juce::KeyPress::escapeKey));
    EXPECT_TRUE (press (*card, juce::KeyPress::returnKey));
    EXPECT_EQ (falseCalls, 1);
    EXPECT_EQ (trueCalls, 0);
    UiTest::pump (20);
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST (ChecklistCard, MeasuresAndLayout)
{
    EXPECT_EQ (velmora::estimateMessageHeight (juce::String::repeatedString ("x", 47)), 20);
    EXPECT_EQ (velmora::estimateMessageHeight (juce::String::repeatedString ("x", 48)), 40);
    EXPECT_GE (velmora::measureChecklistItem ("short", 300), 20);
    const auto longItem = juce::String::repeatedString ("a statement that wraps ", 10);
    EXPECT_GT (velmora::measureChecklistItem (longItem, 300), velmora::measureChecklistItem ("short", 300));

    // Items taller than the parent: the card stays 24 short of it and the list scrolls.
    juce::Component parent;
    parent.setSize (880, 300);
    velmora::showChecklistModal (&parent, "Title", "Message", { longItem, longItem, longItem, longItem }, "OK", {}, {});
    auto* card = dynamic_cast<velmora::PellucidaModal*> (parent.getChildComponent (0));
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (card->getCardBounds().getHeight(), 300 - 24);
    EXPECT_GT (card->body->getHeight(), card->bodyViewport.getHeight());
    EXPECT_FALSE (card->secondaryButton.isVisible()); // no cancel label: no cancel button
    EXPECT_EQ (card->tickBoxes[0]->getBounds(), juce::Rectangle<int> (0, 0, 20, 20));

    // Without a parent nothing is shown and nothing reported.
    bool called = false;
    velmora::showChecklistModal (nullptr, "T", "M", { "a" }, "OK", "Cancel", [&] (bool) { called = true; });
    EXPECT_FALSE (called);
    delete card;
}

TEST (FirstUseNotice, ShownUntilConfirmedAndRememberedAcrossInstancesAndRestarts)
{
    ASSERT_TRUE (CardTest::inTestHome()) << "the preference files must lie in the test home";
    forgetPreferences();
    {
        PellucidaProcessor p;
        ASSERT_EQ (p.getUiPrefs().eulaAckVersion.load(), 0);
        auto e = open (p);
        EXPECT_EQ (noticeOf (*e), nullptr); // it opens with the first tick
        e->timerCallback();
        auto* notice = noticeOf (*e);
        ASSERT_NE (notice, nullptr);
        EXPECT_EQ (notice->title, "Before you start");
        EXPECT_EQ (notice->items.size(), 4);
        EXPECT_FALSE (notice->primaryButton.isEnabled());
        EXPECT_EQ (notice->primaryButton.getButtonText(), "I understand");

        // Cancelled: gone for this editor, back for the next one.
        click (notice->secondaryButton);
        UiTest::pump (20);
        e->timerCallback();
        EXPECT_EQ (noticeOf (*e), nullptr);
        e.reset();
        e = open (p);
        e->timerCallback();
        notice = noticeOf (*e);
        ASSERT_NE (notice, nullptr);

        // Two editors at once: confirming in one removes the other's within one tick.
        PellucidaProcessor q;
        auto other = open (q);
        other->timerCallback();
        ASSERT_NE (noticeOf (*other), nullptr);

        for (auto* box : notice->tickBoxes)
            click (*box);
        ASSERT_TRUE (notice->primaryButton.isEnabled());
        click (notice->primaryButton);
        EXPECT_EQ (p.getUiPrefs().eulaAckVersion.load(), 1);
        other->timerCallback();
        EXPECT_EQ (noticeOf (*other), nullptr);
        UiTest::pump (20);
        EXPECT_EQ (noticeOf (*e), nullptr);
    }

    // A new process (no processor alive: the record is read again from its file) shows nothing.
    PellucidaProcessor fresh;
    EXPECT_EQ (fresh.getUiPrefs().eulaAckVersion.load(), 1);
    auto e = open (fresh);
    e->timerCallback();
    EXPECT_EQ (noticeOf (*e), nullptr);
    for (auto* c : e->contentRoot.getChildren())
        EXPECT_EQ (dynamic_cast<velmora::PellucidaModal*> (c), nullptr);
}

TEST (FirstUseNotice, ClosingTheEditorWithTheNoticeOpenRecordsNothing)
{
    PellucidaProcessor p;
    p.getUiPrefs().eulaAckVersion = 0; // in memory only: nothing here saves the preferences
    {
        auto e = open (p);
        e->timerCallback();
        ASSERT_NE (noticeOf (*e), nullptr);
    }
    UiTest::pump (20);
    EXPECT_EQ (p.getUiPrefs().eulaAckVersion.load(), 0);
}
