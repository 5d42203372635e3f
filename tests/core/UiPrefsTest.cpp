// UI preferences: the user's file before the machine-wide one, how the notice version merges,
// that only the user's file is written and holds only what the user set, that processes saving
// to one file keep each other's changes, that a read sees a file whole, that a save writes only
// what the reader takes, that both cost time in proportion to the file's size, and that a failed,
// interrupted or waiting save never harms the good file nor loses a change.
#include "CostMeasure.h"
#include "TestFolder.h"

#include "core/presets/BoundedJson.h"
#include "core/presets/SharedPreferences.h"
#include "core/presets/UiPrefs.h"
#include "platform/FileLock.h"
#include "tests/support/FileModesApply.h"
#include "tests/support/PipeWatchdog.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace juce
{
// The framework's own message pump.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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

/** The file's bytes, read through one descriptor to its end (a file replaced meanwhile is read
    whole, as it was or as it is). */
std::string contentsOf (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

juce::var readJson (const juce::File& file)
{
    return juce::JSON::parse (juce::String::fromUTF8 (contentsOf (file).c_str()));
}

/** Runs the message loop (timers) until `done` holds, or for at most ten seconds; whether it holds. */
template <typename Condition>
bool pumpMessagesUntil (Condition&& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! done() && std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return done();
}

/** Runs the message loop for `duration`. */
void pumpMessagesFor (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    pumpMessagesUntil ([end] { return std::chrono::steady_clock::now() >= end; });
}

using test::ScopedEnvironment;

namespace fs = std::filesystem;

/** The file's permission bits in octal, as "0600". */
std::string modeOf (const juce::File& file)
{
    char text[8];
    std::snprintf (text, sizeof (text), "%04o", static_cast<unsigned> (fs::status (file.getFullPathName().toStdString()).permissions() & fs::perms::all));
    return text;
}

std::string lockPathOf (const juce::File& file)
{
    return (file.getFullPathName() + ".lock").toStdString();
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

/** A preferences object with a scale of 2 whose member "a" nests arrays so that the whole is
    `depth` levels deep. */
std::string nestedPrefs (size_t depth)
{
    return R"({"uiScale": 2.0, "a": )" + std::string (depth - 1, '[') + std::string (depth - 1, ']') + "}";
}

/** A preferences object with a scale of 2, padded with a string member to `bytes` bytes. */
std::string paddedPrefs (size_t bytes)
{
    const std::string head = R"({"uiScale": 2.0, "pad": ")", tail = "\"}";
    return head + std::string (bytes - head.size() - tail.size(), 'x') + tail;
}

constexpr size_t oneMegabyte = 1024 * 1024;

bool isPipe (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode);
}

/** Replaces the file's bytes with `text`, exactly. */
void writeBytes (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << text;
}

/** One JSON object of exactly `bytes` bytes on one line, as a program that writes JSON compactly
    makes it: very many small members with names of their own ("0", "1", … in hexadecimal), and a
    string member "z" at the end that takes up the rest. */
std::string smallMembers (size_t bytes)
{
    std::string text = "{";
    char member[32];
    for (unsigned i = 0;; ++i)
    {
        const int length = std::snprintf (member, sizeof (member), "\"%x\":%u,", i, i % 10);
        if (text.size() + static_cast<size_t> (length) + 16 > bytes)
            break;
        text += member;
    }
    const std::string head = "\"z\":\"", tail = "\"}";
    return text + head + std::string (bytes - text.size() - head.size() - tail.size(), 'x') + tail;
}

/** The object's members other than the known settings, as (name, value) text, in their order. */
std::vector<std::pair<std::string, std::string>> othersIn (const std::string& text)
{
    std::vector<JsonMember> members;
    std::string why;
    EXPECT_TRUE (splitJsonObject (text, { oneMegabyte, 32 }, members, why)) << why;
    std::vector<std::pair<std::string, std::string>> others;
    for (const auto& member : members)
        if (! juce::StringArray ({ "uiScale", "alwaysShowValue", "autoGain", "rememberEngine", "eulaAckVersion" })
                  .contains (juce::String (member.name)))
            others.emplace_back (member.rawName, member.rawValue);
    return others;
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

// A save that was cut short (a crash, a kill) leaves its temporary file; the next save, holding
// the lock, knows that no save is writing one and removes them: those of this version and of
// earlier ones, and nothing that only looks like one. With ui-prefs.json a symbolic link, the
// temporary files lie beside the file it names and are named after that file.
TEST (UiPrefs, ASaveRemovesTemporaryFilesThatACutShortSaveLeft)
{
    auto staleOf = [] (const juce::String& name) {
        return juce::StringArray { name + ".4242-0.tmp", name + ".4242-17.tmp", name + ".4242.tmp", "." + name + ".4242_temp3f9a0c1.tmp" };
    };
    auto notOursBeside = [] (const juce::String& name) {
        return juce::StringArray { name + ".x1.tmp",         name + ".4242-.tmp", name + ".-1.tmp", name + ".4242.tmp.keep",
                                   name + ".tmp",            "other.json.4242-0.tmp", "." + name + ".4242_tempXYZ.tmp",
                                   name + ".unreadable" };
    };
    auto sorted = [] (juce::StringArray names) {
        names.sort (false);
        return names.joinIntoString (", ");
    };

    for (const bool linked : { false, true })
    {
        SCOPED_TRACE (linked ? "linked" : "plain");
        PrefsFiles files;
        const auto folder = files.user.getParentDirectory();
        const auto target = linked ? files.folder.file ("dotfiles/pellucida.json") : files.user;
        files.write (target, R"({"uiScale": 1.0})");
        folder.createDirectory();
        if (linked)
            fs::create_symlink ("../../../dotfiles/pellucida.json", files.user.getFullPathName().toStdString());

        juce::StringArray keptHere = notOursBeside ("ui-prefs.json"), keptThere = notOursBeside ("pellucida.json");
        for (const auto& name : staleOf ("ui-prefs.json"))
            files.write (folder.getChildFile (name), "{\"uiScale\": 1.");
        for (const auto& name : keptHere)
            files.write (folder.getChildFile (name), "someone else's");
        if (linked)
        {
            for (const auto& name : staleOf ("pellucida.json"))
                files.write (target.getSiblingFile (name), "{\"uiScale\": 1.");
            for (const auto& name : keptThere)
                files.write (target.getSiblingFile (name), "someone else's");
        }
        // A folder with a temporary file's name is never ours to remove.
        const auto staleLookingFolder = folder.getChildFile ("ui-prefs.json.4243.tmp");
        ASSERT_TRUE (staleLookingFolder.getChildFile ("keep").create().wasOk());
        keptHere.add (staleLookingFolder.getFileName());

        UiPrefs prefs (files.common, files.user);
        prefs.uiScale = 3.0f;
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));
        EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 3.0f);

        keptHere.addArray (savedFolder);
        EXPECT_EQ (sorted (namesIn (folder)), sorted (keptHere));
        if (linked)
        {
            keptThere.add ("pellucida.json");
            EXPECT_EQ (sorted (namesIn (target.getParentDirectory())), sorted (keptThere));
        }
        EXPECT_TRUE (staleLookingFolder.getChildFile ("keep").existsAsFile());
    }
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
                // This process has no message loop to try again later: it waits for the lock.
                prefs.unsaved |= c == 0 ? UiPrefs::uiScaleKey : UiPrefs::alwaysShowValueKey;
                const bool saved = saveUiPrefsWaiting (prefs, std::chrono::seconds (5));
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

// While another process holds the lock (it is saving), a save neither writes nor waits: the change
// stays unsaved, and the message loop's retry saves it once the lock is free. Another open of the
// lock file stands for the other process (flock's lock belongs to the open).
TEST (UiPrefs, ASaveThatFindsTheLockTakenReturnsAtOnceAndLandsLater)
{
    PrefsFiles files;
    files.write (files.user, R"({"uiScale": 1.0})");
    UiPrefs prefs (files.common, files.user);
    prefs.uiScale = 2.0f;
    {
        const platform::ExclusiveFileLock other (lockPathOf (files.user), std::chrono::milliseconds (0));
        ASSERT_TRUE (other.isHeld());
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));
        EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (500)) << "the message thread was held";
        EXPECT_EQ (prefs.unsaved, static_cast<unsigned> (UiPrefs::uiScaleKey)) << "kept for a later try";

        // The retries while the lock is still taken write nothing either.
        pumpMessagesFor (std::chrono::milliseconds (600));
        EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 1.0f);
        EXPECT_NE (prefs.unsaved, 0u);
    }
    EXPECT_TRUE (pumpMessagesUntil ([&] { return prefs.unsaved == 0; })) << "saved once the lock was free";
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 2.0f);
    EXPECT_EQ (namesIn (files.user.getParentDirectory()), savedFolder);
}

// The last processor goes while a change still waits for the lock: the preferences object makes
// its last try as it goes (no message is delivered in between here).
TEST (UiPrefs, AChangeStillWaitingIsSavedWhenTheLastHolderGoes)
{
    PrefsFiles files;
    files.write (files.user, R"({"uiScale": 1.0})");
    {
        SharedPreferences shared (files.common, files.user);
        shared.uiPrefs.alwaysShowValue = true;
        const platform::ExclusiveFileLock other (lockPathOf (files.user), std::chrono::milliseconds (0));
        ASSERT_TRUE (other.isHeld());
        EXPECT_FALSE (saveUiPrefs (shared.uiPrefs, UiPrefs::alwaysShowValueKey));
    }
    EXPECT_TRUE (static_cast<bool> (readJson (files.user)["alwaysShowValue"]));
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 1.0f);
}

TEST (UiPrefs, ALockFileTheUserMayOnlyReadStillServes)
{
    PrefsFiles files;
    files.write (files.user, R"({"uiScale": 1.0})");
    const auto lockFile = lockPathOf (files.user);
    { std::ofstream created (lockFile); }
    fs::permissions (lockFile, fs::perms::owner_read);

    // In a child process in which the file's mode applies, as it does to the user a host runs as
    // (tests may run as root, whom no mode stops).
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        if (! Pellucida::test::makeFileModesApply())
            _exit (8);
        if (::open (lockFile.c_str(), O_RDWR | O_CLOEXEC) >= 0)
            _exit (9); // the mode does not refuse writing here: the case would show nothing
        UiPrefs prefs (files.common, files.user);
        prefs.uiScale = 2.0f;
        prefs.unsaved = UiPrefs::uiScaleKey;
        _exit (saveUiPrefsWaiting (prefs, std::chrono::milliseconds (0)) ? 0 : 1); // no retry here: no message loop
    }
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "1: the save failed; 8, 9: the child could not make the mode apply";
    EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 2.0f);
    EXPECT_EQ (modeOf (juce::File (juce::String (lockFile))), "0400") << "left as it was";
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

// A host that starts while other processes replace the file (saving) must read the file whole,
// as it was or as it is: a read cut off at the other file's length does not parse, and the host
// would come up with the defaults and the first-use notice again. The two processes replace the
// file as fast as they can (without the disk syncs of a real save, which would make a race rare),
// with texts of different lengths.
TEST (UiPrefs, AReadRacingProcessesThatReplaceTheFileSeesItWhole)
{
    PrefsFiles files;
    const std::string texts[2] = { R"({"uiScale": 1.25, "alwaysShowValue": false, "autoGain": true, "eulaAckVersion": 1})",
                                   R"({"autoGain": true, "eulaAckVersion": 1})" };
    files.write (files.user, texts[0]);
    const std::string target = files.user.getFullPathName().toStdString();
    const std::string temporaries[2] = { target + ".a", target + ".b" };

    pid_t children[2] {};
    for (int c = 0; c < 2; ++c)
    {
        children[c] = fork();
        ASSERT_GE (children[c], 0);
        if (children[c] == 0)
        {
            // Plain system calls only: this child of a threaded process never allocates.
            for (unsigned i = 0;; ++i)
            {
                const auto& text = texts[(i + static_cast<unsigned> (c)) % 2];
                const int fd = ::open (temporaries[c].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::write (fd, text.data(), text.size()) != static_cast<ssize_t> (text.size()))
                    _exit (1);
                ::close (fd);
                if (::rename (temporaries[c].c_str(), target.c_str()) != 0)
                    _exit (1);
            }
        }
    }

    constexpr int reads = 30000;
    int cutOff = 0;
    for (int i = 0; i < reads; ++i)
    {
        UiPrefs prefs (juce::File(), files.user);
        if (! prefs.autoGain || prefs.eulaAckVersion.load() != 1 || prefs.pathInUse != files.user.getFullPathName())
            ++cutOff;
    }
    for (auto child : children)
    {
        kill (child, SIGKILL);
        int status = 0;
        waitpid (child, &status, 0);
        EXPECT_TRUE (WIFSIGNALED (status)) << "a replacing process stopped early";
    }
    EXPECT_EQ (cutOff, 0) << "of " << reads << " reads";
}

// A user's file that does not parse (cut off, edited by hand) is the user's: a save keeps it
// under "ui-prefs.json.unreadable" (replacing an older one) before it writes the new file.
TEST (UiPrefs, AFileThatDoesNotParseIsKeptBesideTheNewOne)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool keptAside;
    };
    const Case cases[] = {
        { "cut off", R"({"uiScale": 2.0, "autoGain": true, "eulaAckVersion": 1, "rememberEngine": fal)", true },
        { "an array", "[1, 2]", true },
        { "not text", std::string ("\xff\xfe\0garbage", 10), true },
        { "text after the object", "{\"uiScale\": 1.5}\r\n{\"autoGain\": true}\r\nmore lines\r\n", true },
        { "nested 33 deep", nestedPrefs (33), true },
        { "larger than 1 MB", paddedPrefs (oneMegabyte + 1), true },
        { "empty", "", false },
        { "blank", " \r\n\t", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PrefsFiles files;
        files.write (files.user, "replaced below");
        std::ofstream (files.user.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << c.text;
        fs::permissions (files.user.getFullPathName().toStdString(), fs::perms::owner_read | fs::perms::owner_write);
        const auto aside = files.user.getSiblingFile ("ui-prefs.json.unreadable");
        files.write (aside, "an older one");

        UiPrefs prefs (files.common, files.user);
        EXPECT_TRUE (prefs.pathInUse.isEmpty()) << "read as nothing";
        prefs.alwaysShowValue = true;
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::alwaysShowValueKey));

        EXPECT_EQ (memberNames (readJson (files.user)), juce::StringArray ("alwaysShowValue"));
        EXPECT_EQ (modeOf (files.user), "0600") << "the file's mode is kept";
        EXPECT_EQ (contentsOf (aside), c.keptAside ? c.text : std::string ("an older one"));

        // The next save finds a good file and leaves the kept one alone.
        prefs.autoGain = true;
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::autoGainKey));
        EXPECT_EQ (contentsOf (aside), c.keptAside ? c.text : std::string ("an older one"));
    }
}

// A ui-prefs.json that links to a file elsewhere (a dotfiles folder): the save writes the file the
// link names, the link stays, and the file keeps its mode; a file that does not parse is kept
// beside the file it is.
TEST (UiPrefs, ASaveWritesThroughASymbolicLinkAndKeepsTheFilesMode)
{
    struct Case
    {
        const char* what;
        const char* linkText; // relative to the user's folder; empty: ui-prefs.json is the file itself
        const char* targetName;
        const char* text;
        bool kept;
    };
    const Case cases[] = {
        { "a plain file", "", "ui-prefs.json", R"({"autoGain": true})", false },
        { "a relative link", "../../../dotfiles/pellucida.json", "pellucida.json", R"({"autoGain": true})", false },
        { "a link to a link", "../../../dotfiles/again.json", "pellucida.json", R"({"autoGain": true})", false },
        { "a link to a file that does not parse", "../../../dotfiles/pellucida.json", "pellucida.json", R"({"autoGain": tr)", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PrefsFiles files;
        const auto dotfiles = files.folder.file ("dotfiles");
        const auto target = std::string (c.linkText).empty() ? files.user : dotfiles.getChildFile (c.targetName);
        files.write (target, c.text);
        files.user.getParentDirectory().createDirectory();
        if (std::string (c.what) == "a link to a link")
            fs::create_symlink ("pellucida.json", dotfiles.getChildFile ("again.json").getFullPathName().toStdString());
        if (! std::string (c.linkText).empty())
            fs::create_symlink (c.linkText, files.user.getFullPathName().toStdString());
        fs::permissions (target.getFullPathName().toStdString(), fs::perms::owner_read | fs::perms::owner_write);

        UiPrefs prefs (files.common, files.user);
        prefs.uiScale = 2.0f;
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));

        EXPECT_EQ (fs::is_symlink (files.user.getFullPathName().toStdString()), ! std::string (c.linkText).empty());
        const auto saved = readJson (target);
        EXPECT_FLOAT_EQ (static_cast<float> (saved["uiScale"]), 2.0f);
        EXPECT_EQ (static_cast<bool> (saved["autoGain"]), ! c.kept);
        EXPECT_EQ (modeOf (target), "0600");
        const auto aside = target.getSiblingFile (target.getFileName() + ".unreadable");
        EXPECT_EQ (aside.existsAsFile(), c.kept);
        if (c.kept)
        {
            EXPECT_EQ (contentsOf (aside), std::string (c.text));
        }
        EXPECT_EQ (prefs.pathInUse, files.user.getFullPathName());
        UiPrefs reread (files.common, files.user);
        EXPECT_FLOAT_EQ (reread.uiScale, 2.0f);
    }
}

// The machine-wide file is searched in every entry of XDG_CONFIG_DIRS in order, the first found
// used (a session's own entry comes before /etc/xdg).
TEST (UiPrefs, TheMachineWideFileIsTheFirstFoundInTheConfigurationFolders)
{
    struct Case
    {
        const char* inFirst; // "pipe": a named pipe in the file's place
        const char* inSecond;
        const char* expectedFolder;
        float uiScale;
    };
    const Case cases[] = {
        { nullptr, R"({"uiScale": 1.5})", "second", 1.5f },
        { R"({"uiScale": 1.25})", R"({"uiScale": 1.5})", "first", 1.25f },
        { nullptr, nullptr, "first", 0.0f },
        { "pipe", R"({"uiScale": 1.5})", "second", 1.5f }, // no file: passed over as a missing one
    };
    for (const auto& c : cases)
    {
        PrefsFiles files;
        const auto first = files.folder.file ("xdg-session"), second = files.folder.file ("xdg");
        const auto inFolder = [] (const juce::File& folder) { return folder.getChildFile ("Tarquinworks/Pellucida/ui-prefs.json"); };
        if (c.inFirst != nullptr && std::string (c.inFirst) == "pipe")
        {
            inFolder (first).getParentDirectory().createDirectory();
            ASSERT_EQ (mkfifo (inFolder (first).getFullPathName().toRawUTF8(), 0600), 0);
        }
        else if (c.inFirst != nullptr)
            files.write (inFolder (first), c.inFirst);
        if (c.inSecond != nullptr)
            files.write (inFolder (second), c.inSecond);
        // An empty and a relative entry are passed over.
        ScopedEnvironment dirs ("XDG_CONFIG_DIRS", ":relative/xdg:" + first.getFullPathName().toStdString() + ":"
                                                       + second.getFullPathName().toStdString());
        const Pellucida::test::PipeWatchdog watchdog (inFolder (first).getFullPathName().toStdString());
        const auto common = UiPrefs::defaultCommonFile();
        EXPECT_EQ (common.getFullPathName().toStdString(),
                   inFolder (std::string (c.expectedFolder) == "first" ? first : second).getFullPathName().toStdString());
        UiPrefs prefs (common, files.user);
        EXPECT_FLOAT_EQ (prefs.uiScale, c.uiScale);
        EXPECT_FALSE (watchdog.fired()) << "held up until the pipe was opened for writing";
    }
}

// Each file is read only when it is one JSON object within the limits, with nothing after it but
// white space; the limits themselves are allowed.
TEST (UiPrefs, OnlyOneObjectWithinTheLimitsIsRead)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool read;
    };
    const Case cases[] = {
        { "white space after the object", "{\"uiScale\": 2.0} \r\n\t\r\n", true },
        { "text after the object", "{\"uiScale\": 2.0}\r\n{\"autoGain\": true}\r\nmore lines\r\n", false },
        { "nested 32 deep", nestedPrefs (32), true },
        { "nested 33 deep", nestedPrefs (33), false },
        { "exactly 1 MB", paddedPrefs (oneMegabyte), true },
        { "larger than 1 MB", paddedPrefs (oneMegabyte + 1), false },
    };
    for (const bool machineWide : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (machineWide ? "machine-wide file, " : "user's file, ") + c.what);
            PrefsFiles files;
            const auto& file = machineWide ? files.common : files.user;
            files.write (file, "replaced below");
            std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << c.text;

            UiPrefs prefs (files.common, files.user);
            EXPECT_EQ (prefs.uiScale, c.read ? 2.0f : 0.0f);
            EXPECT_FALSE (prefs.autoGain);
            EXPECT_EQ (prefs.pathInUse, c.read ? file.getFullPathName() : juce::String());
        }
}

// Text nested so deep that a recursive parser runs out of stack: the load (in a child process,
// so that a crash shows as a failure) gives the defaults, and a save keeps the user's file aside
// and never touches the machine-wide one.
TEST (UiPrefs, NestingThatWouldExhaustTheStackGivesTheDefaults)
{
    const auto deep = nestedPrefs (200000);
    for (const bool machineWide : { false, true })
    {
        SCOPED_TRACE (machineWide ? "machine-wide file" : "user's file");
        PrefsFiles files;
        const auto& file = machineWide ? files.common : files.user;
        files.write (file, "replaced below");
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << deep;

        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            UiPrefs prefs (files.common, files.user);
            _exit (prefs.uiScale == 0.0f && prefs.pathInUse.isEmpty() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status)) << "the load ended the process (signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0) << ")";
        ASSERT_EQ (WEXITSTATUS (status), 0) << "the file was read";

        UiPrefs prefs (files.common, files.user);
        prefs.alwaysShowValue = true;
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::alwaysShowValueKey));
        EXPECT_EQ (memberNames (readJson (files.user)), juce::StringArray ("alwaysShowValue"));
        const auto aside = files.user.getSiblingFile ("ui-prefs.json.unreadable");
        if (machineWide)
        {
            EXPECT_EQ (contentsOf (files.common), deep) << "never written";
            EXPECT_FALSE (aside.exists());
        }
        else
        {
            EXPECT_EQ (contentsOf (aside), deep);
        }
    }
}

// A named pipe in the place of the user's file, the machine-wide file or the lock file: nothing
// waits for a writer. A user's file that is a pipe is never replaced (the change stays unsaved);
// a lock file that is one leaves the change waiting as a busy lock does, and the retry saves it
// once the lock file is a file again.
TEST (UiPrefs, APipeInPlaceOfAFileHoldsNothingUp)
{
    enum Where
    {
        userFile,
        machineWideFile,
        lockFile,
    };
    for (const auto where : { userFile, machineWideFile, lockFile })
    {
        SCOPED_TRACE (where == userFile ? "user's file" : where == machineWideFile ? "machine-wide file" : "lock file");
        PrefsFiles files;
        files.common.getParentDirectory().createDirectory();
        files.user.getParentDirectory().createDirectory();
        if (where == lockFile)
            files.write (files.user, R"({"uiScale": 1.0})");
        const auto pipe = where == userFile ? files.user : where == machineWideFile ? files.common : juce::File (juce::String (lockPathOf (files.user)));
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        const Pellucida::test::PipeWatchdog watchdog (pipe.getFullPathName().toStdString());

        UiPrefs prefs (files.common, files.user);
        EXPECT_EQ (prefs.uiScale, where == lockFile ? 1.0f : 0.0f);
        EXPECT_EQ (prefs.pathInUse, where == lockFile ? files.user.getFullPathName() : juce::String());
        prefs.uiScale = 2.0f;
        const bool saved = saveUiPrefs (prefs, UiPrefs::uiScaleKey);
        EXPECT_FALSE (watchdog.fired()) << "held up until the pipe was opened for writing";
        EXPECT_TRUE (isPipe (pipe)) << "replaced";

        if (where == machineWideFile)
        {
            EXPECT_TRUE (saved);
            EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 2.0f);
            continue;
        }
        EXPECT_FALSE (saved);
        EXPECT_EQ (prefs.unsaved, static_cast<unsigned> (UiPrefs::uiScaleKey)) << "kept for a later save";
        if (where == lockFile)
        {
            EXPECT_EQ (contentsOf (files.user), R"({"uiScale": 1.0})");
            ASSERT_NE (prefs.retry, nullptr);
            EXPECT_TRUE (prefs.retry->isTimerRunning());
            ASSERT_TRUE (pipe.deleteFile());
            EXPECT_TRUE (pumpMessagesUntil ([&] { return prefs.unsaved == 0; })) << "saved once the lock file could be one";
            EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 2.0f);
        }
    }
}

// A lock file that is no file (a folder, or a symbolic link, which is never followed whatever it
// names) holds a save back as a busy lock does: the change waits, the message loop tries again,
// and it is saved once the lock file can be one. (A pipe there: APipeInPlaceOfAFileHoldsNothingUp.)
TEST (UiPrefs, ALockFileThatIsNoFileHoldsTheSaveBackUntilItIsOne)
{
    struct Case
    {
        const char* what;
        std::function<void (const fs::path&)> prepare;
    };
    const Case cases[] = {
        { "a folder", [] (const fs::path& lock) { fs::create_directory (lock); } },
        { "a link to a file", [] (const fs::path& lock) { std::ofstream { lock.string() + ".real" }; fs::create_symlink (lock.string() + ".real", lock); } },
        { "a link to nothing", [] (const fs::path& lock) { fs::create_symlink (lock.string() + ".real", lock); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PrefsFiles files;
        const std::string before = R"({"uiScale": 1.0})";
        files.write (files.user, before);
        const fs::path lock = lockPathOf (files.user);
        c.prepare (lock);

        UiPrefs prefs (files.common, files.user);
        prefs.uiScale = 2.0f;
        EXPECT_FALSE (saveUiPrefs (prefs, UiPrefs::uiScaleKey));
        EXPECT_EQ (prefs.unsaved, static_cast<unsigned> (UiPrefs::uiScaleKey)) << "kept for a later save";
        ASSERT_NE (prefs.retry, nullptr) << "never tried again";
        EXPECT_TRUE (prefs.retry->isTimerRunning()) << "never tried again";
        EXPECT_EQ (contentsOf (files.user), before);

        fs::remove (lock);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return prefs.unsaved == 0; })) << "saved once the lock file could be one";
        EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 2.0f);
        if (const fs::path named = lock.string() + ".real"; fs::is_regular_file (named))
            EXPECT_EQ (fs::file_size (named), 0u) << "the file the link named was written";
    }
}

// A notice version the record cannot hold counts as none, never wrapped into another number
// (99999999999 would be 1215752191, -2147483649 would be 2147483647): the machine-wide file's
// version applies. A save that does not change the version keeps the file's text as it is; one
// that does writes the record's.
TEST (UiPrefs, ANoticeVersionBeyondItsRangeCountsAsNone)
{
    struct Case
    {
        const char* stored; // in the user's file; the machine-wide file holds 2
        int32_t read;
    };
    const Case cases[] = {
        { "2147483647", 2147483647 }, { "7", 7 },         { "99999999999", 2 },   { "4294967297", 2 },
        { "2147483648", 2 },          { "-2147483649", 2 }, { "1e300", 2 },       { "\"99999999999\"", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        PrefsFiles files;
        files.write (files.common, R"({"eulaAckVersion": 2})");
        const auto before = std::string (R"({"eulaAckVersion": )") + c.stored + "}";
        writeBytes (files.user, before);

        UiPrefs prefs (files.common, files.user);
        EXPECT_EQ (prefs.eulaAckVersion.load(), c.read);
        prefs.alwaysShowValue = true;
        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::alwaysShowValueKey));
        EXPECT_EQ (prefs.eulaAckVersion.load(), c.read);
        EXPECT_NE (contentsOf (files.user).find (std::string ("\"eulaAckVersion\": ") + c.stored), std::string::npos) << "kept as it was";

        ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::eulaAckVersionKey));
        EXPECT_EQ (prefs.eulaAckVersion.load(), c.read);
        const auto written = readJson (files.user)["eulaAckVersion"];
        EXPECT_TRUE (written.isInt()) << contentsOf (files.user);
        EXPECT_EQ (static_cast<int> (written), c.read);
    }
}

// A number is read as the number its text is, however large: the framework's JSON reader wraps an
// integer of 2^63 or more around (18446744073709551621 read as 5, 18446744073709551618 as 2,
// 2^64 as 0), so a notice version far beyond the range counted as version 5 confirmed, a scale as
// 2 and a switch written as 2^64 as off. A version beyond the range counts as none (the
// machine-wide file's 2 stands).
TEST (UiPrefs, IntegersOfAnySizeAreReadAsTheNumbersTheyAre)
{
    struct Case
    {
        const char* member;
        const char* stored;
        int32_t eulaAckVersion;
        float uiScale;
        bool autoGain;
    };
    const Case cases[] = {
        { "eulaAckVersion", "18446744073709551621", 2, 0.0f, false },
        { "eulaAckVersion", "9223372036854775813", 2, 0.0f, false },
        { "eulaAckVersion", "-18446744073709551611", 2, 0.0f, false },
        { "eulaAckVersion", "5", 5, 0.0f, false },
        { "uiScale", "18446744073709551618", 2, 1.8446744e19f, false },
        { "uiScale", "2", 2, 2.0f, false },
        { "autoGain", "18446744073709551616", 2, 0.0f, true },
        { "autoGain", "0", 2, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.member) + " " + c.stored);
        PrefsFiles files;
        files.write (files.common, R"({"eulaAckVersion": 2})");
        writeBytes (files.user, std::string ("{\"") + c.member + "\": " + c.stored + "}");
        const UiPrefs prefs (files.common, files.user);
        EXPECT_EQ (prefs.eulaAckVersion.load(), c.eulaAckVersion);
        EXPECT_FLOAT_EQ (prefs.uiScale, c.uiScale);
        EXPECT_EQ (prefs.autoGain, c.autoGain);
    }
}

// A file of very many small members on one line (as a program that writes JSON compactly makes
// it) is saved with every setting and read back: the file a save writes stays within the 1 MB the
// reader takes, on one line when the usual layout would take it past that; when even that is too
// long, the members that do not fit are left out, and the file as it was is kept whole beside it.
TEST (UiPrefs, AFileOfVeryManyMembersIsReadableAfterASaveWithEverySetting)
{
    struct Case
    {
        const char* what;
        size_t bytes;
        bool everyMemberKept;
    };
    const Case cases[] = {
        { "819 190 bytes, past 1 MB in the usual layout", 819190, true },
        { "1 MB, past it with the settings", oneMegabyte, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PrefsFiles files;
        const auto before = smallMembers (c.bytes);
        ASSERT_EQ (before.size(), c.bytes);
        writeBytes (files.user, before);
        {
            UiPrefs prefs (files.common, files.user);
            ASSERT_EQ (prefs.pathInUse, files.user.getFullPathName());
            prefs.uiScale = 1.25f;
            prefs.alwaysShowValue = true;
            prefs.autoGain = true;
            prefs.rememberEngine = false;
            prefs.eulaAckVersion = 3;
            ASSERT_TRUE (saveUiPrefs (prefs, UiPrefs::uiScaleKey | UiPrefs::alwaysShowValueKey | UiPrefs::autoGainKey
                                                 | UiPrefs::rememberEngineKey | UiPrefs::eulaAckVersionKey));
        }
        const auto after = contentsOf (files.user);
        EXPECT_LE (after.size(), oneMegabyte);

        UiPrefs restarted (files.common, files.user);
        EXPECT_EQ (restarted.pathInUse, files.user.getFullPathName()) << "not read at the next start";
        EXPECT_FLOAT_EQ (restarted.uiScale, 1.25f);
        EXPECT_TRUE (restarted.alwaysShowValue);
        EXPECT_TRUE (restarted.autoGain);
        EXPECT_FALSE (restarted.rememberEngine.load());
        EXPECT_EQ (restarted.eulaAckVersion.load(), 3);

        const auto othersBefore = othersIn (before), othersAfter = othersIn (after);
        const auto aside = files.user.getSiblingFile ("ui-prefs.json.unreadable");
        if (c.everyMemberKept)
        {
            EXPECT_TRUE (othersAfter == othersBefore);
            EXPECT_FALSE (aside.exists());
        }
        else
        {
            EXPECT_LT (othersAfter.size(), othersBefore.size());
            EXPECT_GT (othersAfter.size(), othersBefore.size() - 10) << "more left out than what does not fit";
            EXPECT_TRUE (std::equal (othersAfter.begin(), othersAfter.end(), othersBefore.begin())) << "not the first members in their order";
            EXPECT_EQ (contentsOf (aside), before);
            EXPECT_EQ (modeOf (aside), modeOf (files.user));
        }

        // The next save finds a file it can read, and sets nothing aside.
        restarted.autoGain = false;
        ASSERT_TRUE (saveUiPrefs (restarted, UiPrefs::autoGainKey));
        EXPECT_LE (contentsOf (files.user).size(), oneMegabyte);
        EXPECT_TRUE (othersIn (contentsOf (files.user)) == othersAfter);
        EXPECT_EQ (aside.exists() ? contentsOf (aside) : std::string(), c.everyMemberKept ? std::string() : before);
    }
}

// Reading a file of very many small members, and saving into it, take time in proportion to the
// file's size: each name is looked up, never compared with every name before it. Each is done at
// 64 KB and at 1 MB, the limit, beside a plain file of the same sizes (one long string member): a
// byte of the file of many members costs about as much at 1 MB as at 64 KB (16 times as much for
// a cost that grows with the square of the size), less what a byte of the plain file gained.
TEST (UiPrefs, AReadAndASaveTakeTimeInProportionToTheFilesSize)
{
    test::keepFreedMemory();
    PrefsFiles files;
    const size_t sizes[] = { oneMegabyte / 16, oneMegabyte };
    std::vector<std::string> texts; // plain small, plain large, many members small, many members large
    for (const bool many : { false, true })
        for (const size_t size : sizes)
            texts.push_back (many ? smallMembers (size) : paddedPrefs (size));
    std::vector<std::function<double()>> reads, saves;
    for (const auto& text : texts)
    {
        reads.push_back ([&files, &text] {
            writeBytes (files.user, text);
            std::unique_ptr<UiPrefs> prefs;
            const double seconds = test::threadSecondsOf ([&] { prefs = std::make_unique<UiPrefs> (juce::File(), files.user); });
            EXPECT_FLOAT_EQ (prefs->uiScale, text.front() == '{' && text[2] == 'u' ? 2.0f : 0.0f);
            EXPECT_EQ (prefs->pathInUse, files.user.getFullPathName());
            return seconds;
        });
        saves.push_back ([&files, &text] {
            writeBytes (files.user, text);
            UiPrefs prefs (juce::File(), files.user);
            prefs.uiScale = 1.5f;
            bool saved = false;
            const double seconds = test::threadSecondsOf ([&] { saved = saveUiPrefs (prefs, UiPrefs::uiScaleKey); });
            EXPECT_TRUE (saved);
            return seconds;
        });
    }
    for (const auto& [what, measurements] : { std::pair { "read", &reads }, std::pair { "save", &saves } })
    {
        const auto seconds = test::leastOfRuns (*measurements, 3);
        const auto figures = test::costFollowsTheSize (seconds[2], seconds[3], seconds[0], seconds[1], double (sizes[1]) / double (sizes[0]));
        std::cout << "[ prefs   ] " << what << ": " << figures.message() << "\n";
        EXPECT_TRUE (figures) << what;
    }
}

// Members this version does not know (a later version's, a hand-edited note) are written back
// with their names and values exactly as the file holds them, and so are the known members the
// save does not change; only the changed member is written anew.
TEST (UiPrefs, MembersASaveDoesNotChangeAreWrittenBackAsTheyWere)
{
    struct Case
    {
        const char* what;
        std::string before;
        UiPrefs::Key changed;
        std::string after;
    };
    const std::string nestedLayout = "{\n    \"panels\": [1, 2.50, {\"open\": null}],\n    \"k\\u00e9y\": \"v\"\n  }";
    const Case cases[] = {
        { "a large integer", R"({"big": 12345678901234567890, "uiScale": 1.5})", UiPrefs::alwaysShowValueKey,
          "{\r\n  \"uiScale\": 1.5,\r\n  \"alwaysShowValue\": true,\r\n  \"big\": 12345678901234567890\r\n}" },
        { "a string beyond the first 65536 characters, and escapes",
          "{\"name\": \"\xf0\x9f\x8e\x9a \xc3\xa9 \\ud83c\\udf9a \\\"q\\\" \\\\ \\/\", \"autoGain\": true}", UiPrefs::alwaysShowValueKey,
          "{\r\n  \"alwaysShowValue\": true,\r\n  \"autoGain\": true,\r\n"
          "  \"name\": \"\xf0\x9f\x8e\x9a \xc3\xa9 \\ud83c\\udf9a \\\"q\\\" \\\\ \\/\"\r\n}" },
        { "a nested object with its own lines", "{\n  \"layout\": " + nestedLayout + ",\n  \"eulaAckVersion\": 3,\n  \"uiScale\": 1.50\n}\n",
          UiPrefs::autoGainKey,
          "{\r\n  \"uiScale\": 1.50,\r\n  \"autoGain\": true,\r\n  \"eulaAckVersion\": 3,\r\n  \"layout\": " + nestedLayout + "\r\n}" },
        { "an escaped name", R"({"n\u00e4me": [true, false, null], "": 0})", UiPrefs::alwaysShowValueKey,
          "{\r\n  \"alwaysShowValue\": true,\r\n  \"n\\u00e4me\": [true, false, null],\r\n  \"\": 0\r\n}" },
        { "names that differ in a lone surrogate", R"({"\ud800": 1, "\ufffd": 2, "\udc00": 3})", UiPrefs::alwaysShowValueKey,
          "{\r\n  \"alwaysShowValue\": true,\r\n  \"\\ud800\": 1,\r\n  \"\\ufffd\": 2,\r\n  \"\\udc00\": 3\r\n}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PrefsFiles files;
        files.write (files.user, "replaced below");
        std::ofstream (files.user.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc) << c.before;

        UiPrefs prefs (files.common, files.user);
        ASSERT_EQ (prefs.pathInUse, files.user.getFullPathName());
        prefs.alwaysShowValue = true;
        prefs.autoGain = true;
        ASSERT_TRUE (saveUiPrefs (prefs, c.changed));
        EXPECT_EQ (contentsOf (files.user), c.after);

        UiPrefs reread (files.common, files.user);
        EXPECT_EQ (reread.pathInUse, files.user.getFullPathName()) << "the written file reads";
        EXPECT_TRUE (c.changed == UiPrefs::alwaysShowValueKey ? reread.alwaysShowValue : reread.autoGain);
    }
}

// The last processor goes while another process holds the lock: the last try waits for it up to
// a second, on the thread that lets the processor go. A save that is done within that lands; a
// lock held longer (a process stopped in the middle of a save) loses the change, and the wait
// still ends. The other process here takes the lock just before.
TEST (UiPrefs, TheLastHolderWaitsUpToASecondForAnotherProcesssSave)
{
    struct Case
    {
        const char* what;
        int holdMs; // below 0: until the last holder has gone
        bool saved;
    };
    const Case cases[] = {
        { "released after 700 ms", 700, true },
        { "held on", -1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PrefsFiles files;
        const std::string before = R"({"uiScale": 1.0})";
        files.write (files.user, before);
        const std::string lockFile = lockPathOf (files.user);
        std::optional<SharedPreferences> shared;
        shared.emplace (files.common, files.user);

        int held[2] {}, release[2] {};
        ASSERT_EQ (pipe (held), 0);
        ASSERT_EQ (pipe (release), 0);
        const pid_t child = fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            close (held[0]);
            close (release[1]);
            const platform::ExclusiveFileLock lock (lockFile, std::chrono::milliseconds (0));
            char isHeld = lock.isHeld() ? 1 : 0;
            [[maybe_unused]] const auto written = write (held[1], &isHeld, 1);
            if (c.holdMs >= 0)
                usleep (static_cast<useconds_t> (c.holdMs) * 1000);
            else
                [[maybe_unused]] const auto got = read (release[0], &isHeld, 1); // returns when the parent closes its end
            _exit (0);
        }
        close (held[1]);
        close (release[0]);
        char isHeld = 0;
        ASSERT_EQ (read (held[0], &isHeld, 1), 1);
        close (held[0]);
        ASSERT_EQ (isHeld, 1);

        shared->uiPrefs.alwaysShowValue = true;
        EXPECT_FALSE (saveUiPrefs (shared->uiPrefs, UiPrefs::alwaysShowValueKey));
        const auto start = std::chrono::steady_clock::now();
        shared.reset();
        const auto took = std::chrono::steady_clock::now() - start;
        close (release[1]);
        int status = 0;
        ASSERT_EQ (waitpid (child, &status, 0), child);

        EXPECT_LT (took, std::chrono::seconds (5)) << "the last holder was held up";
        if (c.saved)
        {
            EXPECT_TRUE (static_cast<bool> (readJson (files.user)["alwaysShowValue"]));
            EXPECT_FLOAT_EQ (static_cast<float> (readJson (files.user)["uiScale"]), 1.0f);
        }
        else
        {
            EXPECT_EQ (contentsOf (files.user), before);
        }
    }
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
