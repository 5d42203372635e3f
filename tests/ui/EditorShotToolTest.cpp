// pellucida-editor-shot run as a user runs it: its command line, where it writes the picture, what
// it reads, and its temporary folders, which it removes however it ends.
#include "core/presets/UiPrefs.h"
#include "tests/support/FileModesApply.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/FolderWatch.h"
#include "tests/support/ImmutableFile.h"
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <cstring>
#include <string>
#include <vector>

using Pellucida::test::runTool;
using Pellucida::test::ToolResult;

namespace
{
// How often a test stops a tool on seeing its temporary file and tries again when the write was
// already over by then (a small write on a busy machine can finish before the stop arrives).
constexpr int stopAttempts = 12;

const char* const overlayNames[] = { "alert", "confirm", "input", "notice", "about", "config-menu", "preset-menu", "bubble",
                                     "knob-held", "engine-tooltip", "models-missing" };

/** A fresh folder in the test's temporary folder, removed with everything in it at the end. */
struct Scratch
{
    Scratch() { folder.createDirectory(); }
    ~Scratch() { folder.deleteRecursively(); }
    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }
    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("editor-shot", "") };
};

ToolResult shoot (std::vector<std::string> arguments)
{
    arguments.insert (arguments.begin(), PELLUCIDA_EDITOR_SHOT);
    return runTool (arguments);
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** The share of the pixels of `area` that clearly differ between the two pictures. */
double differingShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            count += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) > 90;
        }
    return count / (double) (area.getWidth() * area.getHeight());
}

juce::String contentsOf (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString() : juce::String ("(none)");
}
} // namespace

// Each wrong argument: a message naming the option and what it takes (with the usage line for a
// wrong command line), a non-zero exit and no picture; a path that cannot take the picture is
// left as it was.
TEST (EditorShotTool, RefusesWrongArgumentsAndPathsWithAMessage)
{
    struct Case
    {
        std::vector<std::string> arguments; // "@name" is that name in the scratch folder
        int exitCode;
        std::string message;
    };
    const std::string scales = "--scale takes a number from 0.5 to 3, not ";
    const std::string levels = "--gain-reduction takes a number of decibels from -100 to 0, not ";
    const std::string notAFile = ": not a regular file (a folder, a device or a socket is never replaced)";
    // clang-format off
    const std::vector<Case> cases {
        { { "--out", "@out.png", "--gain-reduction", "abc" },  2, levels + "\"abc\"" },
        { { "--out", "@out.png", "--gain-reduction", "-6dB" }, 2, levels + "\"-6dB\"" },
        { { "--out", "@out.png", "--gain-reduction", "6" },    2, levels + "\"6\"" },
        { { "--out", "@out.png", "--gain-reduction", "-101" }, 2, levels + "\"-101\"" },
        { { "--out", "@out.png", "--scale", "1.5x" },          2, scales + "\"1.5x\"" },
        { { "--out", "@out.png", "--scale", "4" },             2, scales + "\"4\"" },
        { { "--out", "@out.png", "--scale", "" },              2, scales + "\"\"" },
        { { "--out", "@out.png", "--scale", " 1" },            2, scales + "\" 1\"" },
        { { "--out", "@out.png", "--scale", "nan" },           2, scales + "\"nan\"" },
        { { "--out", "@out.png", "--show", "menu" },           2, "--show takes one of alert, confirm, input, notice, about, config-menu, preset-menu, bubble, knob-held, engine-tooltip, models-missing, not \"menu\"" },
        { { "--out", "@out.png", "--bogus" },                  2, "unknown option --bogus" },
        { { "--out", "@out.png", "picture.png" },              2, "unexpected argument \"picture.png\"" },
        { { "--out", "@out.png", "--scale" },                  2, "--scale needs a value" },
        { { "--out" },                                         2, "--out needs a value" },
        { { "--out", "" },                                     2, "--out needs a file name" },
        { {},                                                  2, "--out is required" },
        { { "--out", "@folder" },                              1, "--out: @folder" + notAFile },
        { { "--out", "@pipe" },                                1, "--out: @pipe" + notAFile },
        { { "--out", "@link-to-folder" },                      1, "--out: @folder" + notAFile },
        { { "--out", "@missing/out.png" },                     1, "--out: @missing: No such file or directory" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        Scratch scratch;
        const auto at = [&] (std::string text) {
            if (const auto i = text.find ('@'); i != std::string::npos)
            {
                const auto end = text.find_first_of (":/", i);
                text.replace (i, end == std::string::npos ? std::string::npos : end - i,
                              scratch.path (text.substr (i + 1, end == std::string::npos ? std::string::npos : end - i - 1).c_str()));
            }
            return text;
        };
        std::vector<std::string> arguments;
        for (const auto& a : c.arguments)
            arguments.push_back (at (a));
        std::string line;
        for (const auto& a : c.arguments)
            line += (line.empty() ? "" : " ") + a;
        SCOPED_TRACE (line);

        scratch.folder.getChildFile ("folder").createDirectory();
        ASSERT_EQ (::mkfifo (scratch.path ("pipe").c_str(), 0600), 0);
        ASSERT_EQ (::symlink ("folder", scratch.path ("link-to-folder").c_str()), 0);

        const auto run = shoot (arguments);
        EXPECT_TRUE (run.exited && run.exitCode == c.exitCode) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find ("pellucida-editor-shot: " + at (c.message)), std::string::npos) << run.output;
        if (c.exitCode == 2)
        {
            const auto usage = run.output.find ("usage: pellucida-editor-shot --out <file.png>");
            EXPECT_NE (usage, std::string::npos) << run.output;
            EXPECT_TRUE (std::all_of (std::begin (overlayNames), std::end (overlayNames),
                                      [&] (const char* name) { return run.output.find (name, usage) != std::string::npos; }))
                << "the usage line names every overlay:\n" << run.output;
        }

        // Nothing written, nothing replaced.
        struct stat info {};
        EXPECT_FALSE (scratch.folder.getChildFile ("out.png").exists());
        EXPECT_TRUE (::lstat (scratch.path ("folder").c_str(), &info) == 0 && S_ISDIR (info.st_mode));
        EXPECT_EQ (scratch.folder.getChildFile ("folder").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_TRUE (::lstat (scratch.path ("pipe").c_str(), &info) == 0 && S_ISFIFO (info.st_mode));
        EXPECT_TRUE (::lstat (scratch.path ("link-to-folder").c_str(), &info) == 0 && S_ISLNK (info.st_mode));
        EXPECT_FALSE (scratch.folder.getChildFile ("missing").exists());
    }
}

// A picture file its owner made read-only is kept: refused before anything is drawn, though its
// folder would let it be replaced. The tool runs with file modes applying to it, as for a user,
// and as root, whom the kernel would let write the file.
TEST (EditorShotTool, KeepsAPictureItsOwnerMadeReadOnly)
{
    for (const bool asUser : { true, false })
    {
        SCOPED_TRACE (asUser ? "as a user" : "as root");
        Scratch scratch;
        const auto kept = scratch.folder.getChildFile ("kept.png");
        ASSERT_TRUE (kept.replaceWithText ("a picture to keep"));
        ASSERT_EQ (::chmod (kept.getFullPathName().toRawUTF8(), 0444), 0);

        auto command = asUser ? Pellucida::test::commandWithFileModesApplying() : std::vector<std::string> {};
        command.insert (command.end(), { PELLUCIDA_EDITOR_SHOT, "--out", kept.getFullPathName().toStdString() });
        const auto run = runTool (command);
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find ("pellucida-editor-shot: --out: " + kept.getFullPathName().toStdString() + ": read-only; it is not replaced"),
                   std::string::npos)
            << run.output;
        EXPECT_EQ (contentsOf (kept), "a picture to keep");
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing else written";
    }
}

// The signals that end a program run from a terminal or a pipeline, while the tool draws: its temporary folders
// (its own preferences, and the example presets of --show preset-menu) are removed, nothing is
// written at --out, and the tool ends by that signal, as a program that does not handle it would.
// The signal is sent as soon as the folder is made.
TEST (EditorShotTool, RemovesItsTemporaryFoldersOnTheSignalsThatEndIt)
{
    struct Case
    {
        int signal;
        std::vector<std::string> arguments;
        std::string folder; // the beginning of the name of the folder the signal waits for
    };
    const std::vector<Case> cases {
        { SIGTERM, {}, "pellucida-editor-shot-" },
        { SIGTERM, { "--show", "preset-menu" }, "pellucida-shot-presets-" },
        { SIGINT, {}, "pellucida-editor-shot-" },
        { SIGHUP, {}, "pellucida-editor-shot-" },
        { SIGQUIT, { "--show", "preset-menu" }, "pellucida-shot-presets-" },
        { SIGPIPE, {}, "pellucida-editor-shot-" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (strsignal (c.signal)) + ", waiting for " + c.folder);
        Scratch scratch;
        const auto temporary = scratch.folder.getChildFile ("tmp");
        ASSERT_TRUE (temporary.createDirectory());
        const int events = ::inotify_init1 (IN_CLOEXEC);
        ASSERT_GE (events, 0);
        ASSERT_GE (::inotify_add_watch (events, temporary.getFullPathName().toRawUTF8(), IN_CREATE), 0);

        std::vector<std::string> command { PELLUCIDA_EDITOR_SHOT, "--out", scratch.path ("editor.png") };
        command.insert (command.end(), c.arguments.begin(), c.arguments.end());
        Pellucida::test::ToolProcess tool (command, { "TMPDIR=" + temporary.getFullPathName().toStdString() });
        ASSERT_TRUE (tool.started());

        // Until the folder is made (a generous bound: a loaded machine).
        bool made = false;
        pollfd watch { events, POLLIN, 0 };
        while (! made && ::poll (&watch, 1, 20000) > 0)
        {
            alignas (inotify_event) char buffer[4096];
            const auto n = ::read (events, buffer, sizeof (buffer));
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                made = made || (event->len > 0 && std::string (event->name).rfind (c.folder, 0) == 0);
                at += static_cast<ssize_t> (sizeof (inotify_event) + event->len);
            }
        }
        ::close (events);
        ASSERT_TRUE (made) << "no folder " << c.folder << "... made";

        tool.sendSignal (c.signal);
        const auto run = tool.wait();
        EXPECT_TRUE (! run.exited && run.signal == c.signal) << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (temporary.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "left behind";
        EXPECT_FALSE (scratch.folder.getChildFile ("editor.png").exists());
    }
}

TEST (EditorShotTool, HelpPrintsTheUsageAndExitsWithZero)
{
    const auto run = shoot ({ "--help" });
    EXPECT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
    EXPECT_EQ (run.output.rfind ("usage: pellucida-editor-shot --out <file.png>", 0), 0u) << run.output;
    for (const char* option : { "--scale <0.5..3>", "--gain-reduction <-100..0>", "--advanced", "--values", "--show" })
        EXPECT_NE (run.output.find (option), std::string::npos) << option;
}

// A symbolic link stays a link and the picture lands in the file it names, which keeps its
// permissions.
TEST (EditorShotTool, WritesThroughASymbolicLinkToItsTarget)
{
    Scratch scratch;
    const auto pictures = scratch.folder.getChildFile ("pictures");
    pictures.createDirectory();
    const auto target = pictures.getChildFile ("editor.png");
    ASSERT_TRUE (target.replaceWithText ("an older picture"));
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
    const auto link = scratch.folder.getChildFile ("editor.png");
    ASSERT_EQ (::symlink ("pictures/editor.png", link.getFullPathName().toRawUTF8()), 0);

    const auto run = shoot ({ "--out", link.getFullPathName().toStdString(), "--scale", "0.5" });
    ASSERT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;

    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (link.getLinkedTarget(), target);
    const auto image = juce::ImageFileFormat::loadFrom (target);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 440);
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    EXPECT_EQ (pictures.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
}

// The picture is the editor of a first start, whoever runs the tool: preferences that confirm
// the first-use notice and switch auto gain on at start, in the user's file and in the
// machine-wide one, change nothing in it, and neither file is written.
TEST (EditorShotTool, DrawsTheEditorOfAFirstStartWhateverThePreferencesHold)
{
    Scratch scratch;
    const auto userFile = Pellucida::UiPrefs::defaultUserFile(), machineFile = Pellucida::UiPrefs::defaultCommonFile();
    ASSERT_NE (userFile, juce::File());
    ASSERT_NE (machineFile, juce::File());
    const juce::String userPrefs = R"({"uiScale": 2.0, "alwaysShowValue": true, "autoGain": true, "eulaAckVersion": 1})";
    const juce::String machinePrefs = R"({"eulaAckVersion": 1, "autoGain": true})";
    ASSERT_TRUE (userFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (machineFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (userFile.replaceWithText (userPrefs));
    ASSERT_TRUE (machineFile.replaceWithText (machinePrefs));

    const auto take = [&] (const char* name, std::vector<std::string> arguments) {
        arguments.insert (arguments.begin(), { "--out", scratch.path (name) });
        const auto run = shoot (arguments);
        EXPECT_TRUE (run.exited && run.exitCode == 0) << name << ": " << run.howItEnded() << "\n" << run.output;
        return juce::ImageFileFormat::loadFrom (scratch.folder.getChildFile (name));
    };
    const auto plain = take ("plain.png", {});
    const auto notice = take ("notice.png", { "--show", "notice" });
    EXPECT_EQ (contentsOf (userFile), userPrefs);
    EXPECT_EQ (contentsOf (machineFile), machinePrefs);

    userFile.deleteFile();
    machineFile.deleteFile();
    const auto firstStart = take ("first-start.png", {});

    ASSERT_TRUE (plain.isValid() && notice.isValid() && firstStart.isValid());
    EXPECT_EQ (plain.getBounds(), juce::Rectangle<int> (0, 0, 880, 394));
    EXPECT_TRUE (sameImages (plain, firstStart)) << "the preferences changed the picture";
    // The notice's card covers the middle of the window.
    EXPECT_GT (differingShare (plain, notice, { 260, 60, 360, 260 }), 0.5) << "no notice drawn";
    EXPECT_FALSE (userFile.exists() || machineFile.exists());
}

// Each path is the one the system resolves, run in a working folder, and named as given: a ".."
// after a linked folder leads to the parent of the folder the link names, "~" is a name like any
// other, a name the length of the longest the system takes is written (the temporary file beside
// it has a short name of its own), and what cannot take the picture (a pipe or the file the report
// goes to behind /dev/stdout, a name too long, a folder that cannot be written, an immutable file)
// is refused before anything is drawn. Every file of the working folder and of HOME is compared
// before and after: only the picture changes.
TEST (EditorShotTool, TakesItsOutputPathAsTheSystemDoes)
{
    struct PathCase
    {
        const char* name;
        std::string out;
        int exitCode;
        std::string message;           // a part of the output
        std::string written;           // the picture's path in the working folder, when it is written
        bool asUser = false;           // with file modes applying, as for a user
        bool toReportFile = false;     // the standard output goes to report.txt
    };
    const std::string longest (251, 'n'), tooLong (252, 'n');
    const std::string refused = "pellucida-editor-shot: --out: ";
    // clang-format off
    const std::vector<PathCase> cases {
        { "through a linked folder and ..", "linkdir/../victim.png", 0, "linkdir/../victim.png: ", "B/victim.png" },
        { "a folder named ~",              "~/shot.png", 0, "~/shot.png: ", "~/shot.png" },
        { "a name that begins with ~",     "~draft.png", 0, "~draft.png: ", "~draft.png" },
        { "/dev/stdout into a pipe",       "/dev/stdout", 1, refused + "/dev/stdout: not a regular file", "" },
        { "/dev/stdout into a file",       "/dev/stdout", 1, refused + "/dev/stdout: the file that holds the tool's report (its standard output goes there)", "", false, true },
        { "a name of 255 bytes",           longest + ".png", 0, "" + longest + ".png: ", longest + ".png" },
        { "a name of 256 bytes",           tooLong + ".png", 1, refused + "" + tooLong + ".png: File name too long", "" },
        { "a folder that cannot be written", "locked/shot.png", 1, refused + "locked/shot.png lies in locked, which cannot be written: Permission denied", "", true },
        { "an immutable file",             "frozen.png", 1, refused + "frozen.png is immutable (chattr +i): the system lets nobody replace it", "" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Scratch scratch;
        const auto work = scratch.path ("work"), home = scratch.path ("home");
        for (const auto& folder : { work, home, work + "/B", work + "/B/sub", work + "/~", work + "/locked" })
            ASSERT_EQ (::mkdir (folder.c_str(), 0777), 0) << folder;
        ASSERT_EQ (::symlink ("B/sub", (work + "/linkdir").c_str()), 0);
        for (const auto* kept : { "victim.png", "B/victim.png", "frozen.png", "report.txt" })
            ASSERT_TRUE (juce::File (work + "/" + kept).replaceWithText (juce::String ("the earlier ") + kept));
        ASSERT_EQ (::chmod ((work + "/locked").c_str(), 0555), 0);
        const Pellucida::test::ImmutableFile frozen (work + "/frozen.png");
        if (c.out == "frozen.png" && ! frozen.isImmutable())
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": the system does not let this test make a file immutable\n";
            continue;
        }

        const Pellucida::test::FolderSnapshot before (work);
        const int report = ::open ((work + "/report.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE (report, 0);
        auto command = c.asUser && ::geteuid() == 0 ? Pellucida::test::commandWithFileModesApplying() : std::vector<std::string> {};
        command.insert (command.end(), { PELLUCIDA_EDITOR_SHOT, "--out", c.out, "--scale", "0.5" });
        const auto run = runTool (command, Pellucida::test::ToolStart { { "HOME=" + home }, work, c.toReportFile ? report : -1 });
        ::close (report);

        EXPECT_TRUE (run.exited && run.exitCode == c.exitCode) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find (c.message), std::string::npos) << run.output;
        const Pellucida::test::FolderSnapshot after (work), homeAfter (home);
        EXPECT_EQ (Pellucida::test::FolderSnapshot::differences (before, after, { c.written }), "");
        for (const auto& [path, what] : homeAfter.entries())
            EXPECT_FALSE (juce::String (path).endsWith (".png")) << "written in HOME: " << path;
        if (! c.written.empty())
        {
            EXPECT_EQ (juce::ImageFileFormat::loadFrom (juce::File (work + "/" + c.written)).getWidth(), 440) << c.written;
        }
    }
}

// The signals that end a program run from a terminal or a pipeline, while the picture is written
// (the tool stopped once its temporary file exists) and after (the tool stopped once the picture
// is in place; or its report line meets a pipe nobody reads): the tool ends by that signal, and
// leaves nothing: no temporary file beside the picture, nothing in TMPDIR, and the whole picture
// after the write (during it, nothing or the whole picture).
TEST (EditorShotTool, LeavesNothingOnTheSignalsThatEndItWhileItWrites)
{
    for (const bool during : { true, false })
        for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
        {
            SCOPED_TRACE (std::string (strsignal (signal)) + (during ? " during the write" : " after the write"));
            Scratch scratch;
            const auto out = scratch.path ("out"), temporary = scratch.path ("tmp");
            ASSERT_TRUE (::mkdir (out.c_str(), 0777) == 0 && ::mkdir (temporary.c_str(), 0777) == 0);

            ToolResult run;
            bool reached = false;
            for (int attempt = 0; attempt < stopAttempts && ! reached; ++attempt)
            {
                Pellucida::test::FolderWatch watch (out, IN_CREATE | IN_MOVED_TO);
                int closed[2] { -1, -1 };
                const auto brokenPipe = ! during && signal == SIGPIPE;
                if (brokenPipe && ::pipe2 (closed, O_CLOEXEC) == 0)
                    ::close (closed[0]);
                Pellucida::test::ToolProcess tool ({ PELLUCIDA_EDITOR_SHOT, "--out", out + "/editor.png" },
                                                  Pellucida::test::ToolStart { { "TMPDIR=" + temporary }, {}, closed[1] });
                if (closed[1] >= 0)
                    ::close (closed[1]);
                if (! brokenPipe)
                {
                    const std::uint32_t event = during ? IN_CREATE : IN_MOVED_TO;
                    const auto seen = watch.waitFor ([&] (const std::string& name, std::uint32_t mask) {
                        return (mask & event) != 0 && during != (name == "editor.png");
                    });
                    ASSERT_NE (seen, "") << "no write";
                    tool.sendSignal (SIGSTOP);
                    struct stat info {};
                    if (during && (::lstat ((out + "/" + seen).c_str(), &info) != 0 || ::lstat ((out + "/editor.png").c_str(), &info) == 0))
                    {
                        // The write was over by the time the tool stopped: again.
                        tool.sendSignal (SIGKILL);
                        tool.wait();
                        std::filesystem::remove_all (out + "/editor.png");
                        std::filesystem::remove_all (temporary);
                        std::filesystem::create_directory (temporary);
                        continue;
                    }
                    tool.sendSignal (signal);
                    tool.sendSignal (SIGCONT);
                }
                run = tool.wait();
                reached = true;
            }
            ASSERT_TRUE (reached) << "the write was over each time the tool was stopped";

            // A signal after the write may come when the tool has ended of its own.
            EXPECT_TRUE ((! run.exited && run.signal == signal) || (! during && signal != SIGPIPE && run.exited && run.exitCode == 0))
                << run.howItEnded() << "\n" << run.output;
            EXPECT_EQ (juce::File (temporary).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "left in TMPDIR";
            // Nothing but the whole picture, which is there after the write, and may be during it
            // (should the tool end once the write is over).
            const auto left = juce::File (out).findChildFiles (juce::File::findFilesAndDirectories, false, "*");
            if (! during || left.size() == 1)
            {
                ASSERT_EQ (left.size(), 1) << "beside the picture: " << left.getLast().getFileName();
                EXPECT_EQ (left[0].getFileName().toStdString(), "editor.png");
                EXPECT_EQ (juce::ImageFileFormat::loadFrom (juce::File (out + "/editor.png")).getWidth(), 880);
            }
            else
            {
                EXPECT_EQ (left.size(), 0) << "left: " << left.getFirst().getFileName();
            }
        }
}

// A file-size limit (ulimit -f) smaller than the picture: the write fails with a message, exit 1,
// instead of the signal (SIGXFSZ) ending the tool, and nothing is left beside --out or in TMPDIR.
TEST (EditorShotTool, AFileSizeLimitIsAFailedWriteWithAMessage)
{
    Scratch scratch;
    const auto out = scratch.path ("out"), temporary = scratch.path ("tmp");
    ASSERT_TRUE (::mkdir (out.c_str(), 0777) == 0 && ::mkdir (temporary.c_str(), 0777) == 0);
    const auto run = runTool ({ "/usr/bin/prlimit", "--fsize=10000", "--", PELLUCIDA_EDITOR_SHOT, "--out", out + "/editor.png" },
                              { "TMPDIR=" + temporary });
    EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
    EXPECT_NE (run.output.find ("pellucida-editor-shot: cannot write the picture: " + out + "/editor.png: File too large"), std::string::npos)
        << run.output;
    EXPECT_EQ (juce::File (out).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "left beside --out";
    EXPECT_EQ (juce::File (temporary).getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "left in TMPDIR";
}
