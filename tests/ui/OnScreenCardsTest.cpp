#include "CardTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Pellucida;

namespace
{
juce::AlertWindow* findAlert()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* w = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return w;
    return nullptr;
}
} // namespace

// Without an editor the messages fall back to the framework's alert window (a real window:
// runs under a virtual display).
TEST (OnScreen, MessagesWithoutAnEditorUseTheAlertWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    ASSERT_EQ (modalHost(), nullptr);

    int confirmResult = -1;
    ui::showStyledConfirm ("Sure?", "Message", {}, {}, [&] (int r) { confirmResult = r; });
    auto* alert = findAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    UiTest::pump (100);
    EXPECT_EQ (confirmResult, 0); // never confirmed without a card
    EXPECT_EQ (findAlert(), nullptr);

    juce::String typed = "unset";
    ui::showStyledTextInput ("New Folder", "Folder name:", "x", [&] (const juce::String& s) { typed = s; }, "OK");
    alert = findAlert();
    ASSERT_NE (alert, nullptr);
    static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    UiTest::pump (100);
    EXPECT_EQ (typed, "");

    // A processor without an editor shows its preset messages there too; once its editor is
    // open they come as cards, and after it closed as alert windows again.
    CardTest::PresetFixture f;
    {
        auto editor = f.openEditor();
        f.processor.presetManager->savePreset ("Card");
        EXPECT_EQ (CardTest::cardCount (editor->contentRoot), 1);
        EXPECT_EQ (findAlert(), nullptr);
    }
    f.processor.presetManager->savePreset ("Window");
    alert = findAlert();
    ASSERT_NE (alert, nullptr);
    static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    UiTest::pump (100);
    EXPECT_EQ (findAlert(), nullptr);
}
