// pellucida-automation-check run as a user runs it: what it takes for a bundle, its copy of the
// bundle, which it removes however it ends, and the bundle it checks, which it only reads.
#include "Artefacts.h"
#include "TempFolder.h"

#include "tests/support/FileModesApply.h"
#include "tests/support/ToolProcess.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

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

TEST (AutomationCheckTool, HelpPrintsTheUsageAndExitsWithZero)
{
    TempFolder temp;
    ASSERT_TRUE (temp.file ("tmp").createDirectory());
    const CreationWatch watch (temp.file ("tmp"));
    ASSERT_TRUE (watch.isWatching());
    for (const char* help : { "--help", "-h" })
    {
        const auto run = test::runTool ({ PELLUCIDA_E2E_AUTOMATION_CHECK, help },
                                        { "TMPDIR=" + temp.file ("tmp").getFullPathName().toStdString() });
        EXPECT_TRUE (run.exited && run.exitCode == 0) << help << ": " << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (run.output.rfind ("usage: pellucida-automation-check [BUNDLE]\n", 0), 0u) << run.output;
        EXPECT_NE (run.output.find (builtBundle().getFullPathName().toStdString()), std::string::npos) << "names the default bundle:\n"
                                                                                                      << run.output;
    }
    EXPECT_FALSE (watch.sawCreation()) << "a copy was begun";
}

// A temporary folder the copy cannot be made in: the tool says which and why, with status 1, and
// leaves nothing behind.
TEST (AutomationCheckTool, SaysWhyItCannotMakeItsTemporaryFolder)
{
    TempFolder temp;
    const auto missing = temp.file ("missing").getFullPathName().toStdString();
    const auto tooLong = temp.file (std::string (PATH_MAX, 'a')).getFullPathName().toStdString();
    const std::pair<std::string, std::string> cases[] = {
        { missing, "cannot make a temporary folder " + missing + "/pellucida-automation-check-XXXXXX: No such file or directory" },
        { tooLong, "the temporary folder's path is too long: " + tooLong },
    };
    for (const auto& [temporary, message] : cases)
    {
        SCOPED_TRACE (temporary.substr (0, 100));
        const auto run = test::runTool ({ PELLUCIDA_E2E_AUTOMATION_CHECK, builtBundle().getFullPathName().toStdString() },
                                        { "TMPDIR=" + temporary });
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find ("pellucida-automation-check: cannot make the gain-model copy of the bundle: " + message + "\n"),
                   std::string::npos)
            << run.output.substr (0, 300);
        EXPECT_EQ (entriesOf (temp.file ("")), "") << "left behind";
    }
}

// The signals that end a program run from a terminal or a pipeline: SIGTERM, SIGINT (Ctrl-C),
// SIGHUP (the terminal closed), SIGQUIT (Ctrl-\) and SIGPIPE, while the tool copies the bundle or
// runs it: the copy goes, and the tool ends by that signal, as a program that does not handle it
// would.
TEST (AutomationCheckTool, RemovesItsCopyOfTheBundleOnTheSignalsThatEndIt)
{
    for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE })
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
// The bundle the tool checks is only read, whatever it is made of: a bundle of symbolic links to
// the files of another (as `cp -rs`, a link farm or a package manager makes one), which a copy
// that kept the links would write the gain models through; and a bundle of read-only files and
// folders (as a package installs one) checked by a user, which a copy that kept the modes could
// not write. The check runs to its end (about half a minute each), and every file of the bundle
// is afterwards as it was, byte for byte.
TEST (AutomationCheckTool, OnlyReadsTheBundleItChecks)
{
    namespace fs = std::filesystem;
    struct Case
    {
        const char* what;
        bool links;    // the bundle checked is `cp -rs` of the original
        bool readOnly; // the original's files 0444 and folders 0555, the tool run as a user
    };
    const Case cases[] = { { "a bundle of links to another's files", true, false },
                           { "a read-only bundle, checked by a user", false, true } };
    const fs::path built = builtBundle().getFullPathName().toStdString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const auto temporary = temp.file ("tmp");
        ASSERT_TRUE (temporary.createDirectory());
        const fs::path original = temp.file ("original/Pellucida.vst3").getFullPathName().toStdString();
        const fs::path links = temp.file ("links/Pellucida.vst3").getFullPathName().toStdString();
        fs::create_directories (original.parent_path());
        fs::copy (built, original, fs::copy_options::recursive);

        std::vector<fs::path> files; // relative to the bundle
        for (const auto& entry : fs::recursive_directory_iterator (original))
            if (entry.is_regular_file())
                files.push_back (entry.path().lexically_relative (original));
        ASSERT_GE (files.size(), 10u) << "the library, the runtime and the eight models";
        if (c.readOnly)
            for (const auto& entry : fs::recursive_directory_iterator (original))
                fs::permissions (entry.path(), entry.is_directory() ? fs::perms (0555) : fs::perms (0444));
        if (c.links)
        {
            fs::create_directories (links.parent_path());
            const auto made = test::runTool ({ "/bin/cp", "-rs", original.string(), links.string() });
            ASSERT_TRUE (made.exited && made.exitCode == 0) << made.output;
            ASSERT_TRUE (fs::is_symlink (links / "Contents/Resources/common1.rsc"));
        }

        std::vector<std::string> command;
        if (c.readOnly)
            command = test::commandWithFileModesApplying();
        command.insert (command.end(), { PELLUCIDA_E2E_AUTOMATION_CHECK, (c.links ? links : original).string() });
        const auto run = test::runTool (command, { "TMPDIR=" + temporary.getFullPathName().toStdString() });
        EXPECT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find ("shipped models, reduction 80"), std::string::npos) << run.output;
        EXPECT_EQ (entriesOf (temporary), "") << "left behind";

        for (const auto& file : files)
        {
            SCOPED_TRACE (file.string());
            const auto kept = juce::File ((original / file).string());
            EXPECT_TRUE (kept.hasIdenticalContentTo (juce::File ((built / file).string()))) << "the bundle's file was written";
            struct stat info {};
            ASSERT_EQ (::lstat ((original / file).c_str(), &info), 0);
            EXPECT_TRUE (S_ISREG (info.st_mode));
            if (c.readOnly)
            {
                EXPECT_EQ (info.st_mode & 07777, 0444u);
            }
            if (c.links)
            {
                EXPECT_EQ (fs::read_symlink (links / file), original / file);
            }
        }
    }
}

/** Waits, at most a minute, until `path` exists (a loaded machine may be slow). */
bool appears (const juce::File& path)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (! path.exists() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return path.exists();
}

/** The copy of the bundle in `temporary`, where the tool makes it. */
juce::File copyIn (const juce::File& temporary)
{
    const auto folders = temporary.findChildFiles (juce::File::findDirectories, false, "pellucida-automation-check-*");
    return folders.isEmpty() ? juce::File() : folders[0].getChildFile ("Pellucida.vst3");
}

// The bundle's path as the system resolves it, run in a working folder: a ".." after a linked
// folder leads to the parent of the folder the link names (which holds the bundle, where the
// folder the text names holds a mere folder of that name), and "~" is a name like any other
// (HOME holds no bundle). Each is checked: the copy is made (and the tool is stopped there).
TEST (AutomationCheckTool, TakesTheBundlePathAsTheSystemDoes)
{
    for (const std::string given : { "linkdir/../Pellucida.vst3", "~/Pellucida.vst3" })
    {
        SCOPED_TRACE (given);
        TempFolder temp;
        const auto work = temp.file ("work").getFullPathName().toStdString();
        for (const auto& folder : { work, work + "/B", work + "/B/sub", work + "/~", work + "/Pellucida.vst3",
                                    temp.file ("home").getFullPathName().toStdString(), temp.file ("tmp").getFullPathName().toStdString() })
            ASSERT_EQ (::mkdir (folder.c_str(), 0777), 0) << folder;
        ASSERT_EQ (::symlink ("B/sub", (work + "/linkdir").c_str()), 0);
        for (const auto* bundle : { "/B/Pellucida.vst3", "/~/Pellucida.vst3" })
            ASSERT_EQ (::symlink (builtBundle().getFullPathName().toRawUTF8(), (work + bundle).c_str()), 0);

        test::ToolProcess tool ({ PELLUCIDA_E2E_AUTOMATION_CHECK, given },
                                test::ToolStart { { "TMPDIR=" + temp.file ("tmp").getFullPathName().toStdString(),
                                                    "HOME=" + temp.file ("home").getFullPathName().toStdString() },
                                                  work, -1 });
        ASSERT_TRUE (tool.started());
        bool copying = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! copying && std::chrono::steady_clock::now() < giveUp && ::kill (tool.processId(), 0) == 0)
        {
            copying = copyIn (temp.file ("tmp")).getChildFile ("Contents").exists();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        tool.sendSignal (SIGTERM);
        const auto run = tool.wait();
        EXPECT_TRUE (copying) << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (entriesOf (temp.file ("tmp")), "") << "left behind";
    }
}

// A sparse file in the bundle (4 GB of which only a few bytes are written) is copied as a sparse
// file, the same bytes at the same places, taking as little room as the original; and the copy
// that holds it goes at once on Ctrl-C.
TEST (AutomationCheckTool, CopiesSparseFilesSparse)
{
    TempFolder temp;
    ASSERT_TRUE (temp.file ("tmp").createDirectory());
    // The built bundle's files by links, and the sparse file.
    const auto bundle = temp.file ("bundle/Pellucida.vst3");
    ASSERT_TRUE (temp.file ("bundle").createDirectory());
    const auto made = test::runTool ({ "/bin/cp", "-rs", builtBundle().getFullPathName().toStdString(), bundle.getFullPathName().toStdString() });
    ASSERT_TRUE (made.exited && made.exitCode == 0) << made.output;
    // Copied first: "0-..." comes before the runtime library in its folder.
    const auto sparse = bundle.getChildFile ("Contents/Frameworks/0-sparse.bin").getFullPathName().toStdString();
    constexpr off_t size = 4LL << 30;
    {
        const int fd = ::open (sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE (fd, 0) << std::strerror (errno);
        ASSERT_EQ (::pwrite (fd, "head", 4, 0), 4);
        ASSERT_EQ (::pwrite (fd, "tail", 4, size - 4), 4);
        ::close (fd);
    }
    struct stat original {};
    ASSERT_EQ (::stat (sparse.c_str(), &original), 0);

    test::ToolProcess tool ({ PELLUCIDA_E2E_AUTOMATION_CHECK, bundle.getFullPathName().toStdString() },
                            { "TMPDIR=" + temp.file ("tmp").getFullPathName().toStdString() });
    ASSERT_TRUE (tool.started());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (copyIn (temp.file ("tmp")) == juce::File() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    // Once the next file is begun, the sparse one is whole.
    const auto copy = copyIn (temp.file ("tmp"));
    ASSERT_TRUE (appears (copy.getChildFile ("Contents/Frameworks/fxcore_pellucida.so"))) << entriesOf (temp.file ("tmp"));
    tool.sendSignal (SIGSTOP);

    const auto copied = copy.getChildFile ("Contents/Frameworks/0-sparse.bin").getFullPathName().toStdString();
    struct stat info {};
    ASSERT_EQ (::stat (copied.c_str(), &info), 0);
    EXPECT_EQ (info.st_size, size);
    EXPECT_LE (info.st_blocks, std::max<blkcnt_t> (original.st_blocks, 64)) << "the holes were written";
    char head[4] {}, tail[4] {};
    const int fd = ::open (copied.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    EXPECT_EQ (::pread (fd, head, 4, 0), 4);
    EXPECT_EQ (::pread (fd, tail, 4, size - 4), 4);
    ::close (fd);
    EXPECT_EQ (std::string (head, 4), "head");
    EXPECT_EQ (std::string (tail, 4), "tail");

    tool.sendSignal (SIGINT);
    tool.sendSignal (SIGCONT);
    const auto run = tool.wait();
    EXPECT_TRUE (! run.exited && run.signal == SIGINT) << run.howItEnded() << "\n" << run.output;
    EXPECT_EQ (entriesOf (temp.file ("tmp")), "") << "left behind";
}

// A file-size limit (ulimit -f) smaller than the bundle's files: the copy fails with a message,
// exit 1, instead of the signal (SIGXFSZ) ending the tool, and its copy of the bundle goes.
TEST (AutomationCheckTool, AFileSizeLimitIsAFailedCopyWithAMessage)
{
    TempFolder temp;
    ASSERT_TRUE (temp.file ("tmp").createDirectory());
    const auto run = test::runTool ({ "/usr/bin/prlimit", "--fsize=100000", "--", PELLUCIDA_E2E_AUTOMATION_CHECK,
                                      builtBundle().getFullPathName().toStdString() },
                                    { "TMPDIR=" + temp.file ("tmp").getFullPathName().toStdString() });
    EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
    EXPECT_NE (run.output.find ("pellucida-automation-check: cannot make the gain-model copy of the bundle: cannot copy "), std::string::npos)
        << run.output;
    EXPECT_NE (run.output.find (": File too large\n"), std::string::npos) << run.output;
    EXPECT_EQ (entriesOf (temp.file ("tmp")), "") << "left behind";
}
} // namespace
} // namespace Pellucida::e2e
