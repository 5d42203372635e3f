// The UI preferences across a restart of the host, with a machine-wide preferences file in
// place: what the user chose in the editor comes back, and the machine-wide file stays as the
// administrator left it.
#include "CardTestSupport.h"

#include <gtest/gtest.h>

using namespace Pellucida;
using namespace CardTest;

TEST (PreferencesRestart, TheUsersChoicesSurviveARestartBesideAMachineWideFile)
{
    ASSERT_TRUE (inTestHome()) << "the preference files must lie in the test home";
    const auto machineWide = UiPrefs::defaultCommonFile();
    const auto own = UiPrefs::defaultUserFile();
    const juce::String defaults = R"({"uiScale": 1.0, "alwaysShowValue": false, "autoGain": false, "rememberEngine": true})";
    ASSERT_TRUE (machineWide.getParentDirectory().createDirectory());
    ASSERT_TRUE (machineWide.replaceWithText (defaults));
    own.deleteFile();

    {
        // The first session: the user picks 150 %, the value view and not remembering the engine.
        PresetFixture f;
        auto editor = f.openEditor();
        juce::uint32 now = 100000;
        editor->millisecondCounter = [&now] { return now; };
        EXPECT_EQ (editor->getWidth(), 880);
        auto& panel = editor->configPanel;
        panel.handleConfigMenuResult (25); // Window Size: 150 %
        editor->timerCallback();
        panel.handleConfigMenuResult (1); // Always Show Values
        panel.handleConfigMenuResult (15); // Remember Engine: off
        editor->timerCallback();
        now += 1500; // the scale is saved a second after the window settled
        editor->timerCallback();
        EXPECT_EQ (f.processor.getUiPrefs().pathInUse, own.getFullPathName());
    }
    // All instances are gone, as when the host quits: the next one reads the files again.
    for (int start = 0; start < 2; ++start)
    {
        PresetFixture f;
        auto& prefs = f.processor.getUiPrefs();
        EXPECT_FLOAT_EQ (prefs.uiScale, 1.5f);
        EXPECT_TRUE (prefs.alwaysShowValue);
        EXPECT_FALSE (prefs.rememberEngine.load());
        auto editor = f.openEditor();
        EXPECT_EQ (editor->getWidth(), 1320);
        EXPECT_TRUE (editor->valueView.getToggleState());
        EXPECT_TRUE (editor->alwaysShowValue);
    }
    EXPECT_EQ (machineWide.loadFileAsString(), defaults) << "never written";

    machineWide.deleteFile();
    own.deleteFile();
}
