// pellucida-automation-check run as a user runs it: what it takes for a bundle, and its copy of
// the bundle, which it removes however it ends.
#include "Artefacts.h"
#include "TempFolder.h"

#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace Pellucida::e2e
{
namespace
{
using test::ToolResult;

std::string machineName()
{
    utsname name {};
    return uname (&name) == 0 ? name.machine : "x86_64";
}

/** Notes whatever is created in a folder from now on (without looking into its sub-folders). */
class CreationWatch
{
public:
    explicit CreationWatch (const juce::File& folder)
        : events (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)),
          watch (events >= 0 ? inotify_add_watch (events, folder.getFullPathName().toRawUTF8(), IN_CREATE) : -1)
    {
    }
    ~CreationWatch()
    {
        if (events >= 0)
            ::close (events);
    }
    bool isWatching() const noexcept { return watch >= 0; }
    /** Whether anything was created since the watch began. */
    bool sawCreation() const
    {
        alignas (inotify_event) char buffer[4096];
        return ::read (events, buffer, sizeof (buffer)) > 0;
    }

private:
    const int events;
    const int watch;
};

/** The entries of `folder`, one per line, for failure messages. */
std::string entriesOf (const juce::File& folder)
{
    std::string list;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        list += entry.getFullPathName().toStdString() + "\n";
    return list;
}

// Each refused with a message and an exit status of its own (no signal), before anything is
// copied: nothing is even created in the tool's temporary folder.
TEST (AutomationCheckTool, RefusesWhatIsNotABundleBeforeCopyingAnything)
{
    struct Case
    {
        std::vector<std::string> arguments; // "@name" is that name in the test's folder
        std::string message;                 // after "pellucida-automation-check: "
    };
    const std::string library = "Contents/" + machineName() + "-linux/";
    const std::string usage = " (usage: pellucida-automation-check [BUNDLE])";
    // clang-format off
    const std::vector<Case> cases {
        { { "@home" },               "@home is not a VST3 bundle: its name does not end in .vst3" + usage },
        { { "@file.vst3" },          "@file.vst3 is not a VST3 bundle: it is not a folder" + usage },
        { { "@missing.vst3" },       "no bundle at @missing.vst3: No such file or directory" + usage },
        { { "@Empty.vst3" },         "@Empty.vst3 is not a VST3 bundle: it has no " + library + "Empty.so" + usage },
        { { "@Renamed.vst3" },       "@Renamed.vst3 is not a VST3 bundle: it has no " + library + "Renamed.so" + usage },
        { { "@Folder.vst3" },        "@Folder.vst3 is not a VST3 bundle: it has no " + library + "Folder.so" + usage },
        { { "@Pellucida.vst3", "@Pellucida.vst3" }, "one bundle at most" + usage },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        TempFolder temp;
        const auto at = [&] (std::string text) {
            for (auto i = text.find ('@'); i != std::string::npos; i = text.find ('@'))
            {
                const auto end = text.find_first_of (": ", i);
                const auto name = text.substr (i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
                text.replace (i, name.size() + 1, temp.file (name).getFullPathName().toStdString());
            }
            return text;
        };
        std::vector<std::string> command { PELLUCIDA_E2E_AUTOMATION_CHECK };
        for (const auto& a : c.arguments)
            command.push_back (at (a));
        SCOPED_TRACE (c.arguments.front());

        // A folder with something in it, as a home folder has; files and folders that look
        // like a bundle in part.
        ASSERT_TRUE (temp.file ("home/Music/song.wav").create());
        ASSERT_TRUE (temp.file ("file.vst3").replaceWithText ("not a folder"));
        ASSERT_TRUE (temp.file ("Empty.vst3").createDirectory());
        ASSERT_TRUE (temp.file ("Renamed.vst3/" + library + "Pellucida.so").create());
        ASSERT_TRUE (temp.file ("Folder.vst3/" + library + "Folder.so").createDirectory());
        ASSERT_TRUE (temp.file ("tmp").createDirectory());

        const CreationWatch watch (temp.file ("tmp"));
        ASSERT_TRUE (watch.isWatching());
        const auto run = test::runTool (command, { "TMPDIR=" + temp.file ("tmp").getFullPathName().toStdString() });
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find ("pellucida-automation-check: " + at (c.message)), std::string::npos) << run.output;
        EXPECT_FALSE (watch.sawCreation()) << "a copy was begun";
    }
}

// SIGTERM and SIGINT (Ctrl-C) while the tool copies the bundle or runs it: the copy goes, and the
// tool ends by that signal, as a program that does not handle it would.
TEST (AutomationCheckTool, RemovesItsCopyOfTheBundleOnSigtermAndSigint)
{
    for (const int signal : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (strsignal (signal));
        TempFolder temp;
        const auto temporary = temp.file ("tmp");
        ASSERT_TRUE (temporary.createDirectory());

        test::ToolProcess tool ({ PELLUCIDA_E2E_AUTOMATION_CHECK, builtBundle().getFullPathName().toStdString() },
                                { "TMPDIR=" + temporary.getFullPathName().toStdString() });
        ASSERT_TRUE (tool.started());

        // Until the copy holds the plug-in's library (a generous bound: a loaded machine).
        const auto library = "Pellucida.vst3/Contents/" + machineName() + "-linux/Pellucida.so";
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        bool copying = false;
        while (! copying && std::chrono::steady_clock::now() < giveUp)
        {
            for (const auto& folder : temporary.findChildFiles (juce::File::findDirectories, false))
                copying = copying || folder.getChildFile (library).exists();
            if (! copying)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        ASSERT_TRUE (copying) << "no copy of the bundle after a minute:\n" << entriesOf (temporary);

        tool.sendSignal (signal);
        const auto run = tool.wait();
        EXPECT_TRUE (! run.exited && run.signal == signal) << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (entriesOf (temporary), "") << "left behind";
    }
}
} // namespace
} // namespace Pellucida::e2e
