#include "UiTestSupport.h"

#include "core/PellucidaProcessor.h"
#include "ui/PellucidaProcessorEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Pellucida;

// The editor in a real window: these run under a (virtual) X display and skip without one.
TEST (OnScreen, EditorOpensInAWindowAndCloses)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    PellucidaProcessor p;
    for (float scale : { 1.0f, 0.5f, 2.0f })
    {
        p.uiScale = scale;
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setOpaque (true);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        UiTest::pump (300);
        ASSERT_NE (editor->getPeer(), nullptr);
        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (880.0f * scale));
        auto* typed = dynamic_cast<PellucidaProcessorEditor*> (editor.get());
        ASSERT_NE (typed, nullptr);
        typed->setAdvancedOpen (true);
        UiTest::pump (200);
        EXPECT_EQ (editor->getHeight(), juce::roundToInt (488.0f * scale));
        editor->removeFromDesktop();
        editor.reset();
        p.advancedOpen = false;
    }
}
