#include "CardTestSupport.h"

#include "core/presets/UiPrefs.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace CardTest;

TEST (EditorTimer, ScalePreferenceIsSavedOnceAboutASecondAfterTheLastChange)
{
    ASSERT_TRUE (inTestHome()) << "the preference files must lie in the test home";
    PresetFixture f;
    auto editor = f.openEditor();
    juce::uint32 now = 100000;
    editor->millisecondCounter = [&now] { return now; };
    auto& prefs = f.processor.getUiPrefs();
    prefs.uiScale = 1.0f;
    editor->timerCallback();

    editor->requestScale (1.5f);
    editor->timerCallback();
    EXPECT_FLOAT_EQ (prefs.uiScale, 1.0f); // not yet
    now += 600;
    editor->requestScale (2.0f); // a later change restarts the wait
    editor->timerCallback();
    now += 1000;
    editor->timerCallback();
    EXPECT_FLOAT_EQ (prefs.uiScale, 1.0f) << "a second after the last change, not yet";
    now += 1;
    editor->timerCallback();
    EXPECT_FLOAT_EQ (prefs.uiScale, 2.0f);
    EXPECT_EQ (editor->scaleChangedAt, 0u);
    ASSERT_TRUE (prefs.pathInUse.isNotEmpty());
    const auto saved = juce::File (prefs.pathInUse);
    EXPECT_TRUE (saved.loadFileAsString().contains ("\"uiScale\": 2"));
    // Saved once: later ticks do not write the file again.
    ASSERT_TRUE (saved.deleteFile());
    for (int tick = 0; tick < 3; ++tick)
    {
        now += 2000;
        editor->timerCallback();
    }
    EXPECT_FALSE (saved.exists()) << "saved once";

    // A change back within 0.001 of the stored value writes nothing.
    editor->scaleChangedAt = now - 1500;
    editor->timerCallback();
    EXPECT_FALSE (saved.exists());
    EXPECT_EQ (editor->scaleChangedAt, 0u);

    // The next editor opens at the stored scale.
    editor.reset();
    f.processor.uiScale = 0.0f;
    auto next = f.openEditor();
    EXPECT_EQ (next->getWidth(), 1760);
}
