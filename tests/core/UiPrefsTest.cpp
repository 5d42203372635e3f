// UI preferences: the user's file before the machine-wide one, how the notice version merges,
// that only the user's file is written, and that a failed or interrupted save never harms the
// good file.
#include "TestFolder.h"

#include "core/presets/SharedPreferences.h"
#include "core/presets/UiPrefs.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace Pellucida;
using Pellucida::test::TestFolder;

namespace
{
struct PrefsFiles
{
    TestFolder folder;
    juce::File common = folder.file ("machine/Tarquinworks/Pellucida/ui-prefs.json");
    juce::File user = folder.file ("user/Tarquinworks/Pellucida/ui-prefs.json");

    void write (const juce::File& file, const juce::String& text) const
    {
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
};

juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (entry.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (UiPrefs, DefaultsWithoutFiles)
{
    PrefsFiles files;
    UiPrefs prefs (files.common, files.user);
    EXPECT_EQ (prefs.uiScale, 0.0f);
    EXPECT_FALSE (prefs.alwaysShowValue);
    EXPECT_FALSE (prefs.autoGain);
    EXPECT_TRUE (prefs.rememberEngine.load());
    EXPECT_EQ (prefs.eulaAckVersion.load(), 0);
    EXPECT_TRUE (prefs.pathInUse.isEmpty());
}

TEST (UiPrefs, TheUsersValuesComeFirstAndTheMachineWideFileFillsTheRest)
{
    struct Case
    {
        const char* common;
        const char* user;
        const char* expectedFile;
        float uiScale;
        bool alwaysShowValue;
        bool autoGain;
    };
    const Case cases[] = {
        { R"({"uiScale": 1.5})", R"({"uiScale": 2.0})", "user", 2.0f, false, false },
        { R"({"uiScale": 1.5, "alwaysShowValue": true})", R"({"autoGain": true})", "user", 1.5f, true, true },
        { R"({"alwaysShowValue": true})", R"({"alwaysShowValue": false})", "user", 0.0f, false, false },
        { R"({"uiScale": 1.5})", nullptr, "common", 1.5f, false, false },
        { "[1, 2]", R"({"uiScale": 2.0})", "user", 2.0f, false, false }, // an array is no preferences object
        { R"({"uiScale": 1.5})", "[1, 2]", "common", 1.5f, false, false },
        { "{not json", R"({"uiScale": 2.0})", "user", 2.0f, false, false },
        { nullptr, R"({"uiScale": 2.0})", "user", 2.0f, false, false },
        { "", "", "", 0.0f, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.common == nullptr ? "(none)" : c.common) + " / " + (c.user == nullptr ? "(none)" : c.user));
        PrefsFiles files;
        if (c.common != nullptr)
            files.write (files.common, c.common);
        if (c.user != nullptr)
            files.write (files.user, c.user);
        UiPrefs prefs (files.common, files.user);
        EXPECT_EQ (prefs.uiScale, c.uiScale);
        EXPECT_EQ (prefs.alwaysShowValue, c.alwaysShowValue);
        EXPECT_EQ (prefs.autoGain, c.autoGain);
        const juce::String expected = juce::String (c.expectedFile) == "common" ? files.common.getFullPathName()
                                      : juce::String (c.expectedFile) == "user" ? files.user.getFullPathName()
                                                                                 : juce::String();
        EXPECT_EQ (prefs.pathInUse, expected);
    }
}

TEST (UiPrefs, AFolderInPlaceOfTheFileIsPassedOver)
{
    PrefsFiles files;
    files.common.createDirectory();
    files.write (files.user, R"({"alwaysShowValue": true})");
    UiPrefs prefs (files.common, files.user);
    EXPECT_TRUE (prefs.alwaysShowValue);
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
}

TEST (UiPrefs, MemberConversions)
{
    PrefsFiles files;
    files.write (files.common, R"({"uiScale": "1.25", "alwaysShowValue": true, "autoGain": true, "rememberEngine": null, "other": 5})");
    UiPrefs prefs (files.common, files.user);
    EXPECT_FLOAT_EQ (prefs.uiScale, 1.25f);
    EXPECT_TRUE (prefs.alwaysShowValue);
    EXPECT_TRUE (prefs.autoGain);
    EXPECT_TRUE (prefs.rememberEngine.load()) << "null reads as true";
    EXPECT_EQ (prefs.eulaAckVersion.load(), 0);

    files.write (files.common, R"({"rememberEngine": false, "eulaAckVersion": 4})");
    UiPrefs second (files.common, files.user);
    EXPECT_FALSE (second.rememberEngine.load());
    EXPECT_EQ (second.eulaAckVersion.load(), 4);
}

TEST (UiPrefs, LargerNoticeVersionWinsOnReadingAndSaving)
{
    PrefsFiles files;
    files.write (files.common, R"({"eulaAckVersion": 2})");
    files.write (files.user, R"({"eulaAckVersion": 1})");
    {
        UiPrefs prefs (files.common, files.user);
        EXPECT_EQ (prefs.eulaAckVersion.load(), 2);
        prefs.eulaAckVersion = 0;
        ASSERT_TRUE (saveUiPrefs (prefs));
        EXPECT_EQ (prefs.eulaAckVersion.load(), 2);
        EXPECT_EQ (static_cast<int> (readJson (files.user)["eulaAckVersion"]), 2);
        EXPECT_EQ (static_cast<int> (readJson (files.common)["eulaAckVersion"]), 2) << "left as it was";
    }

    // Either file may hold the higher version: the notice must not come back.
    files.write (files.common, R"({"eulaAckVersion": 1})");
    files.write (files.user, R"({"eulaAckVersion": 3})");
    UiPrefs prefs (files.common, files.user);
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
    EXPECT_EQ (prefs.eulaAckVersion.load(), 3);
}

TEST (UiPrefs, SavedFileFormat)
{
    PrefsFiles files;
    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 1.25f;
    prefs.alwaysShowValue = true;
    prefs.rememberEngine = false;
    prefs.eulaAckVersion = 7;
    ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());

    const auto text = files.user.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n")) << "every line ends in CR LF";
    const int a = text.indexOf ("\"uiScale\""), b = text.indexOf ("\"alwaysShowValue\""), c = text.indexOf ("\"autoGain\""),
              d = text.indexOf ("\"rememberEngine\""), e = text.indexOf ("\"eulaAckVersion\"");
    EXPECT_TRUE (a >= 0 && a < b && b < c && c < d && d < e) << text;

    UiPrefs reread (files.common, files.user);
    EXPECT_FLOAT_EQ (reread.uiScale, 1.25f);
    EXPECT_TRUE (reread.alwaysShowValue);
    EXPECT_FALSE (reread.autoGain);
    EXPECT_FALSE (reread.rememberEngine.load());
    EXPECT_EQ (reread.eulaAckVersion.load(), 7);
}

TEST (UiPrefs, OnlyTheUsersFileIsWrittenAndTheChoicesSurviveARestart)
{
    PrefsFiles files;
    // A machine-wide file this process could write (as a process of the administrator could).
    const juce::String machineWide = R"({"uiScale": 1.5, "alwaysShowValue": false, "autoGain": true, "rememberEngine": true})";
    files.write (files.common, machineWide);
    {
        UiPrefs prefs (files.common, files.user);
        EXPECT_FLOAT_EQ (prefs.uiScale, 1.5f);
        EXPECT_TRUE (prefs.autoGain);
        prefs.uiScale = 2.0f;
        prefs.alwaysShowValue = true;
        prefs.rememberEngine = false;
        ASSERT_TRUE (saveUiPrefs (prefs));
        EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
    }
    EXPECT_EQ (files.common.loadFileAsString(), machineWide) << "never written";

    for (int start = 0; start < 2; ++start)
    {
        UiPrefs restarted (files.common, files.user);
        EXPECT_FLOAT_EQ (restarted.uiScale, 2.0f);
        EXPECT_TRUE (restarted.alwaysShowValue);
        EXPECT_TRUE (restarted.autoGain);
        EXPECT_FALSE (restarted.rememberEngine.load());
        ASSERT_TRUE (saveUiPrefs (restarted));
    }
    EXPECT_EQ (files.common.loadFileAsString(), machineWide);
}

TEST (UiPrefs, AFailedSaveNeverFallsBackToTheMachineWideFile)
{
    PrefsFiles files;
    // A plain file where the user's folder would be: nothing can be created below it.
    ASSERT_TRUE (files.folder.file ("user").replaceWithText ("in the way"));

    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 2.0f;
    EXPECT_FALSE (saveUiPrefs (prefs));
    EXPECT_FALSE (files.common.exists());
    EXPECT_FALSE (files.common.getParentDirectory().exists());
    EXPECT_TRUE (prefs.pathInUse.isEmpty());
}

TEST (UiPrefs, SaveLeavesNoStagingOrTemporaryFiles)
{
    PrefsFiles files;
    UiPrefs prefs (files.common, files.user);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), juce::StringArray ("ui-prefs.json"));
    EXPECT_FALSE (files.common.getParentDirectory().exists());
}

TEST (UiPrefs, StagingPathThatIsAFolderIsAnErrorAndIsKept)
{
    PrefsFiles files;
    files.write (files.user, R"({"uiScale": 1.0})");
    const auto staging = files.user.getSiblingFile ("ui-prefs.json." + juce::String (static_cast<int> (getpid())) + ".tmp");
    ASSERT_TRUE (staging.getChildFile ("keep").create().wasOk());

    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 3.0f;
    EXPECT_FALSE (saveUiPrefs (prefs));
    EXPECT_TRUE (staging.getChildFile ("keep").existsAsFile()) << "never removed recursively";
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 1.0f);
    EXPECT_FALSE (files.common.exists());
}

TEST (UiPrefs, ShortWriteNeverReplacesTheGoodFile)
{
    PrefsFiles files;
    const juce::String good = R"({"uiScale": 1.0, "eulaAckVersion": 1})";
    files.write (files.user, good);

    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 2.0f;
    bool saved = true;
    {
        // Room for part of the text only, as on a full disk.
        Pellucida::test::FileSizeLimit limit (20);
        saved = saveUiPrefs (prefs);
    }
    EXPECT_FALSE (saved);
    EXPECT_EQ (files.user.loadFileAsString(), good);
    EXPECT_FALSE (files.common.exists());
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), juce::StringArray ("ui-prefs.json"));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
}

TEST (UiPrefs, ConcurrentSavesFromTwoProcessesKeepTheFileWhole)
{
    PrefsFiles files;
    files.write (files.user, R"({"uiScale": 1.0})");

    constexpr int savesPerProcess = 40;
    pid_t children[2] {};
    for (int c = 0; c < 2; ++c)
    {
        children[c] = fork();
        ASSERT_GE (children[c], 0);
        if (children[c] == 0)
        {
            UiPrefs prefs (files.common, files.user);
            bool allSaved = true;
            for (int i = 0; i < savesPerProcess; ++i)
            {
                prefs.uiScale = static_cast<float> (c + 1) + static_cast<float> (i) / 100.0f;
                allSaved = saveUiPrefs (prefs) && prefs.pathInUse == files.user.getFullPathName() && allSaved;
            }
            _exit (allSaved ? 0 : 1);
        }
    }

    for (auto child : children)
    {
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "every save of both processes landed in the user's file";
    }
    const auto object = readJson (files.user);
    ASSERT_TRUE (object.isObject());
    EXPECT_GT (static_cast<float> (object["uiScale"]), 1.0f);
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), juce::StringArray ("ui-prefs.json"));
    EXPECT_FALSE (files.common.exists());
}

TEST (UiPrefs, FileWithoutBaseFolderIsSkipped)
{
    PrefsFiles files;
    files.write (files.user, R"({"autoGain": true})");
    UiPrefs prefs (juce::File(), files.user);
    EXPECT_TRUE (prefs.autoGain);
    ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());

    // Without a folder of the user's own nothing is saved, and the machine-wide file stays as it was.
    files.write (files.common, R"({"autoGain": true})");
    UiPrefs homeless (files.common, juce::File());
    EXPECT_TRUE (homeless.autoGain);
    homeless.autoGain = false;
    EXPECT_FALSE (saveUiPrefs (homeless));
    EXPECT_EQ (files.common.loadFileAsString(), R"({"autoGain": true})");
}

TEST (SharedPreferences, OneObjectWhileAnyHolderLives)
{
    auto first = SharedPreferences::acquire();
    auto second = SharedPreferences::acquire();
    EXPECT_EQ (first.get(), second.get());
    first.reset();
    second.reset();
    // Released with the last holder: a new one is made (and loaded again) afterwards.
    auto third = SharedPreferences::acquire();
    EXPECT_NE (third, nullptr);
}
