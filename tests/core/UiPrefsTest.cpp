// UI preferences: which file is read, how the notice version merges, where a save lands, and
// that a failed or interrupted save never harms the good file.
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

TEST (UiPrefs, ReadsTheFirstUsableFile)
{
    struct Case { const char* common; const char* user; const char* expectedFile; float uiScale; };
    const Case cases[] = {
        { R"({"uiScale": 1.5})", R"({"uiScale": 2.0})", "common", 1.5f },
        { "[1, 2]", R"({"uiScale": 2.0})", "user", 2.0f },       // an array is no preferences object
        { "{not json", R"({"uiScale": 2.0})", "user", 2.0f },
        { nullptr, R"({"uiScale": 2.0})", "user", 2.0f },
        { "", "", "", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.common == nullptr ? "(no common file)" : c.common);
        PrefsFiles files;
        if (c.common != nullptr)
            files.write (files.common, c.common);
        files.write (files.user, c.user);
        UiPrefs prefs (files.common, files.user);
        EXPECT_EQ (prefs.uiScale, c.uiScale);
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
        EXPECT_EQ (static_cast<int> (readJson (files.common)["eulaAckVersion"]), 2);
    }

    // The file in use holds the lower version (a save of the higher one landed in the other
    // file): the notice must not come back.
    files.write (files.common, R"({"eulaAckVersion": 1})");
    files.write (files.user, R"({"eulaAckVersion": 3})");
    UiPrefs prefs (files.common, files.user);
    EXPECT_EQ (prefs.pathInUse, files.common.getFullPathName());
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
    EXPECT_EQ (prefs.pathInUse, files.common.getFullPathName());

    const auto text = files.common.loadFileAsString();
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

TEST (UiPrefs, UnwritableFirstFolderFallsBackToTheUserFile)
{
    PrefsFiles files;
    // A plain file where the machine-wide folder would be: nothing can be created below it.
    ASSERT_TRUE (files.folder.file ("machine").replaceWithText ("in the way"));

    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 2.0f;
    ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 2.0f);

    // The next save goes to the file in use first, even once the first folder could be written.
    ASSERT_TRUE (files.folder.file ("machine").deleteFile());
    prefs.uiScale = 1.5f;
    ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_FALSE (files.common.exists());
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 1.5f);
}

TEST (UiPrefs, SaveLeavesNoStagingOrTemporaryFiles)
{
    PrefsFiles files;
    UiPrefs prefs (files.common, files.user);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_EQ (namesIn (files.common.getParentDirectory()), juce::StringArray ("ui-prefs.json"));
    EXPECT_FALSE (files.user.getParentDirectory().exists());
}

TEST (UiPrefs, StagingPathThatIsAFolderIsAnErrorAndIsKept)
{
    PrefsFiles files;
    files.write (files.common, R"({"uiScale": 1.0})");
    const auto staging = files.common.getSiblingFile ("ui-prefs.json." + juce::String (static_cast<int> (getpid())) + ".tmp");
    ASSERT_TRUE (staging.getChildFile ("keep").create().wasOk());

    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 3.0f;
    ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName()) << "the first target failed";
    EXPECT_TRUE (staging.getChildFile ("keep").existsAsFile()) << "never removed recursively";
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.common)["uiScale"]), 1.0f);
}

TEST (UiPrefs, ShortWriteNeverReplacesTheGoodFile)
{
    PrefsFiles files;
    const juce::String good = R"({"uiScale": 1.0, "eulaAckVersion": 1})";
    files.write (files.common, good);
    files.user.getParentDirectory().createDirectory();

    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 2.0f;
    bool saved = true;
    {
        // Room for part of the text only, as on a full disk.
        Pellucida::test::FileSizeLimit limit (20);
        saved = saveUiPrefs (prefs);
    }
    EXPECT_FALSE (saved);
    EXPECT_EQ (files.common.loadFileAsString(), good);
    EXPECT_FALSE (files.user.exists());
    EXPECT_EQ (namesIn (files.common.getParentDirectory()), juce::StringArray ("ui-prefs.json"));
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), juce::StringArray());
    EXPECT_EQ (prefs.pathInUse, files.common.getFullPathName());
}

TEST (UiPrefs, ConcurrentSavesFromTwoProcessesKeepTheFileWhole)
{
    PrefsFiles files;
    files.write (files.common, R"({"uiScale": 1.0})");

    constexpr int savesPerProcess = 40;
    pid_t children[2] {};
    for (int c = 0; c < 2; ++c)
    {
        children[c] = fork();
        ASSERT_GE (children[c], 0);
        if (children[c] == 0)
        {
            UiPrefs prefs (files.common, files.user);
            bool allInFirstFile = true;
            for (int i = 0; i < savesPerProcess; ++i)
            {
                prefs.uiScale = static_cast<float> (c + 1) + static_cast<float> (i) / 100.0f;
                allInFirstFile = saveUiPrefs (prefs) && prefs.pathInUse == files.common.getFullPathName() && allInFirstFile;
            }
            _exit (allInFirstFile ? 0 : 1);
        }
    }

    for (auto child : children)
    {
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "every save of both processes landed in the file in use";
    }
    const auto object = readJson (files.common);
    ASSERT_TRUE (object.isObject());
    EXPECT_GT (static_cast<float> (object["uiScale"]), 1.0f);
    EXPECT_EQ (namesIn (files.common.getParentDirectory()), juce::StringArray ("ui-prefs.json"));
    EXPECT_FALSE (files.user.exists());
}

TEST (UiPrefs, CandidateWithoutBaseFolderIsSkipped)
{
    PrefsFiles files;
    files.write (files.user, R"({"autoGain": true})");
    UiPrefs prefs (juce::File(), files.user);
    EXPECT_TRUE (prefs.autoGain);
    ASSERT_TRUE (saveUiPrefs (prefs));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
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
