// UI preferences: the user's file before the machine-wide one, how the notice version merges,
// that only the user's file is written and holds only what the user set, that processes saving
// to one file keep each other's changes, and that a failed or interrupted save never harms the
// good file.
#include "TestFolder.h"

#include "core/presets/SharedPreferences.h"
#include "core/presets/UiPrefs.h"
#include "platform/FileLock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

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

/** What a save leaves in the user's folder: the file and the lock file beside it. */
const juce::StringArray savedFolder { "ui-prefs.json", "ui-prefs.json.lock" };

juce::StringArray memberNames (const juce::var& object)
{
    juce::StringArray names;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            names.add (property.name.toString());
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
        // Earlier versions wrote a scale of 0 ("none") into every user's file.
        { R"({"uiScale": 1.5})", R"({"uiScale": 0.0, "alwaysShowValue": false})", "user", 1.5f, false, false },
        { R"({"uiScale": 1.5})", R"({"uiScale": -1})", "user", 1.5f, false, false },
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
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::eulaAckVersionKey));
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
    // A member this version does not know stays (a later version may have written it).
    files.write (files.user, R"({"zoom": [1, 2], "autoGain": true})");
    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 1.25f;
    prefs.alwaysShowValue = true;
    prefs.rememberEngine = false;
    prefs.eulaAckVersion = 7;
    ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::uiScaleKey | UiPrefs::alwaysShowValueKey | UiPrefs::rememberEngineKey
                                         | UiPrefs::eulaAckVersionKey));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());

    const auto text = files.user.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n")) << "every line ends in CR LF";
    EXPECT_EQ (memberNames (readJson (files.user)),
               juce::StringArray ({ "uiScale", "alwaysShowValue", "autoGain", "rememberEngine", "eulaAckVersion", "zoom" }))
        << text;

    UiPrefs reread (files.common, files.user);
    EXPECT_FLOAT_EQ (reread.uiScale, 1.25f);
    EXPECT_TRUE (reread.alwaysShowValue);
    EXPECT_TRUE (reread.autoGain);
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
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::uiScaleKey | UiPrefs::alwaysShowValueKey | UiPrefs::rememberEngineKey));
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
        restarted.uiScale = 2.0f;
        ASSERT_TRUE (saveUiPrefs (restarted, UiPrefs::uiScaleKey));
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
    EXPECT_FALSE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));
    EXPECT_FALSE (files.common.exists());
    EXPECT_FALSE (files.common.getParentDirectory().exists());
    EXPECT_TRUE (prefs.pathInUse.isEmpty());
}

TEST (UiPrefs, SaveLeavesNoStagingOrTemporaryFiles)
{
    PrefsFiles files;
    UiPrefs prefs (files.common, files.user);
    for (int i = 0; i < 3; ++i)
    {
        prefs.uiScale = 1.0f + static_cast<float> (i);
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));
    }
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), savedFolder);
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
    EXPECT_FALSE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));
    EXPECT_TRUE (staging.getChildFile ("keep").existsAsFile()) << "never removed recursively";
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 1.0f);
    EXPECT_FALSE (files.common.exists());

    // The change that could not be written goes with the next save.
    ASSERT_TRUE (staging.deleteRecursively());
    prefs.alwaysShowValue = true;
    EXPECT_TRUE (saveUiPrefs (prefs, UiPrefs::alwaysShowValueKey));
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 3.0f);
    EXPECT_TRUE (static_cast<bool> (readJson (files.user)["alwaysShowValue"]));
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
        saved = saveUiPrefs (prefs, UiPrefs::uiScaleKey);
    }
    EXPECT_FALSE (saved);
    EXPECT_EQ (files.user.loadFileAsString(), good);
    EXPECT_FALSE (files.common.exists());
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), savedFolder);
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
}

// Two records stand for two host processes with the same user's file (each reads the file once,
// when its first instance starts), and an administrator adds machine-wide defaults after the
// user's first save.
TEST (UiPrefs, TwoProcessesKeepEachOthersChangesAndLaterMachineWideDefaultsApply)
{
    PrefsFiles files;
    {
        // The first save of every user: the first editor's notice, confirmed.
        UiPrefs first (files.common, files.user);
        first.eulaAckVersion = 1;
        ASSERT_TRUE (saveUiPrefs (first, UiPrefs::eulaAckVersionKey));
    }
    EXPECT_EQ (memberNames (readJson (files.user)), juce::StringArray ("eulaAckVersion")) << "only what the user set";

    files.write (files.common, R"({"uiScale": 1.5, "alwaysShowValue": true, "autoGain": true})");
    UiPrefs a (files.common, files.user), b (files.common, files.user);
    EXPECT_FLOAT_EQ (a.uiScale, 1.5f) << "the machine-wide defaults apply after the user's first save";
    EXPECT_TRUE (a.alwaysShowValue);
    EXPECT_TRUE (a.autoGain);

    a.uiScale = 2.0f;
    ASSERT_TRUE (saveUiPrefs (a, UiPrefs::uiScaleKey));
    b.alwaysShowValue = false; // b still holds the scale it read: 1.5
    ASSERT_TRUE (saveUiPrefs (b, UiPrefs::alwaysShowValueKey));
    a.rememberEngine = false; // a still holds the value view it read: on
    ASSERT_TRUE (saveUiPrefs (a, UiPrefs::rememberEngineKey));

    const auto saved = readJson (files.user);
    EXPECT_EQ (memberNames (saved), juce::StringArray ({ "uiScale", "alwaysShowValue", "rememberEngine", "eulaAckVersion" }));
    UiPrefs restarted (files.common, files.user);
    EXPECT_FLOAT_EQ (restarted.uiScale, 2.0f) << "a's scale";
    EXPECT_FALSE (restarted.alwaysShowValue) << "b's value view";
    EXPECT_FALSE (restarted.rememberEngine.load()) << "a's engine choice";
    EXPECT_TRUE (restarted.autoGain) << "never set by the user: still the machine-wide default";
    EXPECT_EQ (restarted.eulaAckVersion.load(), 1);
}

// Two processes save different members at the same moment, again and again: every save reads
// the file, changes its own member and replaces the file, so without one lock across the
// processes a save would write back the other process's member as it was before that process's
// last save. Each process checks before every save that its last value is still in the file.
TEST (UiPrefs, ConcurrentSavesFromTwoProcessesLoseNothing)
{
    PrefsFiles files;
    files.write (files.user, R"({"uiScale": 1.0, "alwaysShowValue": false})");

    constexpr int savesPerProcess = 40;
    int start[2] {};
    ASSERT_EQ (pipe (start), 0);
    pid_t children[2] {};
    for (int c = 0; c < 2; ++c)
    {
        children[c] = fork();
        ASSERT_GE (children[c], 0);
        if (children[c] == 0)
        {
            close (start[1]);
            char go = 0;
            [[maybe_unused]] const auto got = read (start[0], &go, 1); // returns when the parent closes its end
            UiPrefs prefs (files.common, files.user);
            auto scaleAt = [] (int i) { return 1.0f + static_cast<float> (i) / 100.0f; };
            for (int i = 1; i <= savesPerProcess; ++i)
            {
                const auto stored = readJson (files.user);
                const bool kept = i == 1 || (c == 0 ? std::abs (static_cast<float> (stored["uiScale"]) - scaleAt (i - 1)) < 1e-4f
                                                    : static_cast<bool> (stored["alwaysShowValue"]) == ((i - 1) % 2 == 1));
                if (! kept)
                    _exit (2);
                if (c == 0)
                    prefs.uiScale = scaleAt (i);
                else
                    prefs.alwaysShowValue = i % 2 == 1;
                const bool saved = saveUiPrefs (prefs, c == 0 ? UiPrefs::uiScaleKey : UiPrefs::alwaysShowValueKey);
                if (! saved || prefs.pathInUse != files.user.getFullPathName())
                    _exit (1);
                // A moment for the other process's save, as between two changes of a user:
                // a process that saved again at once would mostly take the lock back first.
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            _exit (0);
        }
    }
    close (start[0]);
    close (start[1]);

    for (auto child : children)
    {
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_NE (WEXITSTATUS (status), 2) << "a save wrote back the other process's member as it was before its last save";
        EXPECT_NE (WEXITSTATUS (status), 1) << "a save failed";
        EXPECT_EQ (WEXITSTATUS (status), 0);
    }
    const auto object = readJson (files.user);
    ASSERT_TRUE (object.isObject());
    EXPECT_FLOAT_EQ (static_cast<float> (object["uiScale"]), 1.0f + savesPerProcess / 100.0f);
    EXPECT_EQ (static_cast<bool> (object["alwaysShowValue"]), savesPerProcess % 2 == 1);
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), savedFolder);
    EXPECT_FALSE (files.common.exists());
}

// While another process holds the lock, a save waits for it rather than writing.
TEST (UiPrefs, ASaveWaitsWhileAnotherHoldsTheLock)
{
    PrefsFiles files;
    files.write (files.user, R"({"uiScale": 1.0})");
    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 2.0f;

    std::atomic<bool> saved { false };
    std::thread saver;
    {
        const platform::ExclusiveFileLock other ((files.user.getFullPathName() + ".lock").toStdString(), std::chrono::milliseconds (0));
        ASSERT_TRUE (other.isHeld());
        saver = std::thread ([&] { saved = saveUiPrefs (prefs, UiPrefs::uiScaleKey); });
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 1.0f) << "not written while the lock is held";
    }
    saver.join();
    EXPECT_TRUE (saved.load());
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 2.0f);
}

TEST (UiPrefs, FileWithoutBaseFolderIsSkipped)
{
    PrefsFiles files;
    files.write (files.user, R"({"autoGain": true})");
    UiPrefs prefs (juce::File(), files.user);
    EXPECT_TRUE (prefs.autoGain);
    prefs.uiScale = 2.0f;
    ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));
    EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());

    // Without a folder of the user's own nothing is saved, and the machine-wide file stays as it was.
    files.write (files.common, R"({"autoGain": true})");
    UiPrefs homeless (files.common, juce::File());
    EXPECT_TRUE (homeless.autoGain);
    homeless.autoGain = false;
    EXPECT_FALSE (saveUiPrefs (homeless, UiPrefs::autoGainKey));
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
