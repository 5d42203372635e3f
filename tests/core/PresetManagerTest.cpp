// The preset service: files, listing, load, save, rename, delete, folders, the modified
// marker, path refusals and symbolic links. Every test keeps its presets root in its own
// temporary folder.
#include "TestFolder.h"

#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"
#include "core/presets/PresetManager.h"
#include "StateTestSupport.h"
#include "tests/support/FileModesApply.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

using namespace Pellucida;
using Pellucida::Service::PresetManager;
using Pellucida::Service::PresetTreeNode;
using Pellucida::test::TestFolder;

namespace
{
/** Just the parameters and their state, without an engine. */
class ParameterHost : public juce::AudioProcessor
{
public:
    // Builds the layout from createParameterLayout under a state of type PARAMETERS that has an
    // undo manager, so tests can check that a preset load empties the undo history.
    ParameterHost() : state (*this, &undoManager, "PARAMETERS", createParameterLayout()) {}

    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // State saving is left empty: the preset manager reads and writes `state` directly, and that
    // is all the fixture needs.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Declared before `state`, so it is constructed first; the state's constructor takes its
    // address.
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState state;
};

// Records one call of showStyledAlert. operator== lets EXPECT_EQ compare a recorded alert with a
// braced title and message pair, and the stream operator below lets gtest print both sides when
// they differ.
struct Alert
{
    juce::String title, message;
    bool operator== (const Alert& other) const { return title == other.title && message == other.message; }
};

std::ostream& operator<< (std::ostream& os, const Alert& a)
{
    return os << a.title << " / " << a.message;
}

// Each test gets a fresh temporary folder, a presets root inside it, a parameter host and a
// manager bound to them. Members are built in declaration order, so `root` is computed after
// `folder` exists, and `presets` is destroyed before the host and the lock it was given.
struct PresetFixture : public testing::Test
{
    TestFolder folder;
    juce::File root = folder.file ("Documents/Tarquinworks/Pellucida/Presets");
    ParameterHost host;
    juce::CriticalSection lock;
    std::unique_ptr<PresetManager> presets;
    std::vector<Alert> alerts;

    // The manager's constructor makes the root folder; ConstructorCreatesTheRoot checks this.
    void SetUp() override { presets = makeManager (root); }

    std::unique_ptr<PresetManager> makeManager (const juce::File& presetsRoot)
    {
        // The manager works on the host's state and leaves abExcludedParameterIds out of presets;
        // SavedFileFormat shows these are host_bypass, autogain and autogain_mode. Alerts go into
        // `alerts` instead of being shown, so tests can read titles and messages in order.
        auto manager = std::make_unique<PresetManager> (host.state, abExcludedParameterIds, lock, presetsRoot);
        manager->showStyledAlert = [this] (const juce::String& t, const juce::String& m) { alerts.push_back ({ t, m }); };
        return manager;
    }

    // Sets a plain value the way a host does: through the 0..1 range, with host notification. The
    // id must name a parameter of the layout.
    void set (const char* id, float plainValue)
    {
        auto* p = host.state.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // The raw value is the plain value, read atomically, not the 0..1 one.
    float value (const char* id) const { return host.state.getRawParameterValue (id)->load(); }

    juce::String currentPath() const { return presets->currentPresetPath.toString(); }

    // Gives an empty Alert when nothing was reported, so a comparison fails with readable output
    // instead of calling back() on an empty vector.
    Alert lastAlert() const { return alerts.empty() ? Alert {} : alerts.back(); }

    // Joined as a string instead of through getChildFile, so the relative path is placed under the
    // root exactly as written, with no part of it resolved.
    juce::File presetFile (const juce::String& relative) const { return juce::File (root.getFullPathName() + "/" + relative + ".preset"); }

    // The relative path carries its own extension. Parent folders are made first. A failed write
    // ends only this helper, because a fatal gtest assertion returns from the function it is in.
    void writeFile (const juce::String& relative, const juce::String& text) const
    {
        auto file = juce::File (root.getFullPathName() + "/" + relative);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** Every file below the test folder, as paths relative to it. */
    juce::StringArray allFiles() const
    {
        // Links are not followed, so a link counts as one entry and the listing cannot loop.
        juce::StringArray names;
        for (const auto& f : folder.root().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder.root()));
        // Sorted case-sensitively, so two listings compare entry for entry.
        names.sort (false);
        return names;
    }
};

// Counts every folder and preset below the node, but not the node itself: a root holding Drums
// with Kick inside gives 2.
size_t countEntries (const PresetTreeNode& node)
{
    size_t n = node.children.size();
    for (const auto& child : node.children)
        n += countEntries (child);
    return n;
}

/** How a child process that ran a piece of a test ended. */
struct ChildRun
{
    // False when the pipe or the fork failed; finished() then reports no success.
    bool started = false;
    bool timedOut = false;
    // The raw status from wait4, read with the W* macros.
    int status = 0;
    // Measured from before the fork to after the child is reaped, so time spent in `meanwhile`
    // counts.
    double seconds = 0.0;
    long peakKilobytes = 0; // its largest resident size
    std::string report;     // what the piece returned

    /** Ended by itself, before the deadline, with exit status 0. */
    bool finished() const { return started && ! timedOut && WIFEXITED (status) && WEXITSTATUS (status) == 0; }

    // The timeout is checked first. A child killed at the deadline also reads as ended by SIGKILL,
    // and that would hide why it was killed.
    std::string howItEnded() const
    {
        if (! started)
            return "not started";
        if (timedOut)
            return "still running at the deadline (killed)";
        if (WIFSIGNALED (status))
            return "ended by signal " + std::to_string (WTERMSIG (status)) + " (" + strsignal (WTERMSIG (status)) + ")";
        return "exit " + std::to_string (WEXITSTATUS (status));
    }
};

/** Runs `piece` in a child process forked from this one (so it sees the fixture as it is), with
    `memoryAllowance` more address space than this process has and no core file; it is killed when
    it has not ended after `timeoutSeconds`. A hang, a crash or an exhausted memory of the code
    under test ends the child, not the test program. `meanwhile` runs here while the child runs. */
ChildRun runInChild (const std::function<std::string()>& piece, double timeoutSeconds, size_t memoryAllowance = size_t (1) << 30,
                     const std::function<void()>& meanwhile = {})
{
    ChildRun run;
    int fds[2];
    // The child writes its report into this pipe and the parent reads it. O_CLOEXEC closes both
    // ends in any program started with exec.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return run;
    const auto start = std::chrono::steady_clock::now();
    // The child is a copy of this process at this moment, with the fixture, the manager and the
    // files as they are now.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::close (fds[0]);
        // A core size limit of zero, so a crash in the child writes no core file.
        rlimit none {};
        ::setrlimit (RLIMIT_CORE, &none);
        // The first field of /proc/self/statm is the process's total size in pages. If it cannot
        // be read, pages stays 0 and the limit below is just the allowance.
        long pages = 0;
        if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }
        // The address-space limit is the present size plus the allowance, soft and hard alike. For
        // example, 100 000 pages of 4096 bytes (about 410 MB) plus the default 1 GiB allows about
        // 1.48 GB; any allocation past that fails in the child.
        const rlimit space { rlim_t (pages) * rlim_t (::sysconf (_SC_PAGESIZE)) + memoryAllowance,
                             rlim_t (pages) * rlim_t (::sysconf (_SC_PAGESIZE)) + memoryAllowance };
        ::setrlimit (RLIMIT_AS, &space);
        std::string report;
        try
        {
            // The piece's return value is the report sent to the parent.
            report = piece();
        }
        catch (...)
        {
            std::abort(); // as in a host: nothing catches it
        }
        // A write can be partial, so the loop sends the rest until all of it is out or a write
        // fails.
        for (size_t done = 0; done < report.size();)
        {
            const auto n = ::write (fds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += size_t (n);
        }
        ::_exit (0);
    }
    ::close (fds[1]);
    // The fork failed, so no child ran and `started` stays false.
    if (pid < 0)
    {
        ::close (fds[0]);
        return run;
    }

    run.started = true;
    // Runs while the child runs. Its time counts against the deadline, which is measured from
    // `start`. The child's report waits in the pipe until the loop below reads it.
    if (meanwhile)
        meanwhile();
    const auto deadline = start + std::chrono::duration<double> (timeoutSeconds);
    for (;;)
    {
        // Milliseconds left to the deadline. At zero or less the child is killed and reading
        // stops.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            run.timedOut = true;
            ::kill (pid, SIGKILL);
            break;
        }
        pollfd p { fds[0], POLLIN, 0 };
        // Waits for output at most until the deadline. A timeout or an interrupted poll returns 0
        // or less, and the loop goes round to check the deadline again.
        if (::poll (&p, 1, int (left)) <= 0)
            continue;
        char buffer[4096];
        // n == 0 is end of file. It comes once the child has exited, because this process already
        // closed its own copy of the write end. An error other than EINTR also ends the reading;
        // an interrupted read is retried.
        const auto n = ::read (fds[0], buffer, sizeof (buffer));
        if (n > 0)
            run.report.append (buffer, size_t (n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close (fds[0]);
    rusage usage {};
    // Reaps the child and collects its resource usage, retrying while a signal interrupts wait4.
    while (::wait4 (pid, &run.status, 0, &usage) < 0 && errno == EINTR)
    {
    }
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // ru_maxrss is the child's peak resident size, in kilobytes on Linux.
    run.peakKilobytes = usage.ru_maxrss;
    return run;
}

// One line per entry, depth first: a folder as "[name] path", a preset as "name path", and each
// level indented two more spaces. A root holding Drums/Kick gives "[Drums] Drums" and "  Kick
// Drums/Kick".
std::vector<juce::String> describe (const PresetTreeNode& node, const juce::String& indent = {})
{
    std::vector<juce::String> lines;
    for (const auto& child : node.children)
    {
        lines.push_back (indent + (child.isFolder ? "[" + child.name + "] " : child.name + " ") + child.path);
        for (auto& line : describe (child, indent + "  "))
            lines.push_back (line);
    }
    return lines;
}
} // namespace

TEST_F (PresetFixture, ConstructorCreatesTheRoot)
{
    EXPECT_TRUE (root.isDirectory());
    EXPECT_TRUE (currentPath().isEmpty());
    // Nothing has been loaded or saved yet, so there is no reference state.
    EXPECT_FALSE (presets->loadedState.isValid());
    EXPECT_TRUE (presets->isCurrentPresetModified()) << "nothing loaded or saved yet: the live state differs from none";
}

TEST_F (PresetFixture, SaveIntoASubFolderAndList)
{
    // A slash in the name puts the preset in a subfolder, which is made when needed. The current
    // path becomes the relative path without the extension.
    set ("reduction", 77.0f);
    presets->savePreset ("Drums/Kick");
    EXPECT_EQ (lastAlert(), (Alert { "Preset Saved", "Preset Name : Drums/Kick" }));
    EXPECT_TRUE (presetFile ("Drums/Kick").existsAsFile());
    EXPECT_EQ (currentPath(), "Drums/Kick");

    // The tree's top node is the unnamed root folder; its children are the listed entries.
    const auto tree = presets->getPresetTree();
    EXPECT_TRUE (tree.isFolder);
    EXPECT_TRUE (tree.name.isEmpty() && tree.path.isEmpty());
    EXPECT_EQ (describe (tree), (std::vector<juce::String> { "[Drums] Drums", "  Kick Drums/Kick" }));
}

TEST_F (PresetFixture, SavedFileFormat)
{
    // An excluded parameter is changed first, to show it stays out of the file even when it holds
    // a non-default value.
    set ("autogain", 1.0f);
    presets->savePreset ("Bass");
    const auto text = presetFile ("Bass").loadFileAsString();
    // The header ends in CR LF, before the root element.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    EXPECT_EQ (xml->getStringAttribute ("presetPath"), "Bass");
    juce::StringArray ids;
    for (auto* param : xml->getChildIterator())
        ids.add (param->getStringAttribute ("id"));
    for (const char* excluded : { "host_bypass", "autogain", "autogain_mode" })
        EXPECT_FALSE (ids.contains (excluded)) << excluded;
    // 11 parameters less the 3 excluded ones.
    EXPECT_EQ (ids.size(), 8);
}

TEST_F (PresetFixture, LoadKeepsExcludedValuesAndDefaultsTheMissingOnes)
{
    // The file's stored presetPath and its excluded ids must be ignored, and most parameters are
    // missing from it.
    writeFile ("Old.preset", "<PARAMETERS presetPath=\"Somewhere/Else\">"
                             "<PARAM id=\"reduction\" value=\"12\"/>"
                             "<PARAM id=\"autogain\" value=\"1\"/>"
                             "<PARAM id=\"host_bypass\" value=\"1\"/></PARAMETERS>");
    set ("mix", 0.2f);
    set ("autogain_mode", 0.0f);
    set ("host_bypass", 0.0f);
    // Starts an undoable transaction so the trim edit below enters the undo history, which the
    // load must then empty.
    host.undoManager.beginNewTransaction();
    set ("output_trim", 3.0f);
    host.state.copyState(); // the edit reaches the undo history
    ASSERT_TRUE (host.undoManager.canUndo());

    // Parameters missing from the file take their defaults, excluded ones keep their live values,
    // the undo history is emptied, and the current path comes from the file's name.
    presets->loadPresetFile ("Old");
    EXPECT_FLOAT_EQ (value ("reduction"), 12.0f);
    EXPECT_FLOAT_EQ (value ("mix"), 1.0f) << "missing: default";
    EXPECT_FLOAT_EQ (value ("output_trim"), 0.0f) << "missing: default";
    EXPECT_FLOAT_EQ (value ("autogain"), 0.0f) << "live value kept";
    EXPECT_FLOAT_EQ (value ("host_bypass"), 0.0f) << "live value kept";
    EXPECT_FLOAT_EQ (value ("autogain_mode"), 0.0f) << "live value kept";
    EXPECT_FALSE (host.undoManager.canUndo());
    EXPECT_EQ (currentPath(), "Old") << "the file's own stored path is not used";
    EXPECT_TRUE (presets->loadedState.isValid());
    EXPECT_FALSE (presets->isCurrentPresetModified());
    EXPECT_TRUE (alerts.empty());
}

TEST_F (PresetFixture, ModifiedMarker)
{
    // A save records the saved state as the reference, so nothing counts as modified right after
    // it.
    presets->savePreset ("A");
    EXPECT_FALSE (presets->isCurrentPresetModified());
    set ("autogain", 1.0f);
    set ("host_bypass", 1.0f);
    EXPECT_FALSE (presets->isCurrentPresetModified()) << "excluded parameters do not count";
    // Only a non-excluded parameter marks the preset as modified.
    set ("reduction", 12.0f);
    EXPECT_TRUE (presets->isCurrentPresetModified());

    // Loading makes the loaded state the reference again.
    presets->loadPresetFile ("A");
    EXPECT_FALSE (presets->isCurrentPresetModified());
    set ("mix", 0.5f);
    EXPECT_TRUE (presets->isCurrentPresetModified());
}

TEST_F (PresetFixture, FailedLoadsChangeNothing)
{
    // Good is saved and the live value then moves to 40, so each failed load below must leave 40
    // and the path Good.
    set ("reduction", 30.0f);
    presets->savePreset ("Good");
    alerts.clear();
    // Text.preset is not XML, Other.preset has a root other than PARAMETERS, Folder.preset is a
    // folder, and Missing has no file at all.
    writeFile ("Text.preset", "no xml here");
    writeFile ("Other.preset", "<SETTINGS><PARAM id=\"reduction\" value=\"5\"/></SETTINGS>");
    ASSERT_TRUE (presetFile ("Folder").createDirectory());
    set ("reduction", 40.0f);

    for (const char* name : { "Text", "Other", "Folder", "Missing", "" })
    {
        SCOPED_TRACE (name);
        alerts.clear();
        // The empty name is tried as well; it reports nothing.
        presets->loadPresetFile (name);
        EXPECT_FLOAT_EQ (value ("reduction"), 40.0f);
        EXPECT_TRUE (host.state.state.hasType ("PARAMETERS")) << "another root type never replaces the state";
        EXPECT_EQ (currentPath(), "Good");
        if (juce::String (name).isEmpty())
        {
            EXPECT_TRUE (alerts.empty()) << "no preset chosen: nothing to say";
            continue;
        }
        // Each says so, with the file and the reason.
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].title, "Error");
        // Failure messages share one shape: a fixed first line, then the file's full path, a colon
        // and the reason.
        EXPECT_TRUE (alerts[0].message.startsWith ("Preset loading process failed.\n" + presetFile (name).getFullPathName() + ": "))
            << alerts[0].message;
    }
}

TEST_F (PresetFixture, RenameRules)
{
    presets->savePreset ("Keys/Piano");
    presets->savePreset ("Keys/Organ");
    // Piano is loaded so the rename can be seen to move the current path as well.
    presets->loadPresetFile ("Keys/Piano");
    alerts.clear();

    // Surrounding spaces are trimmed and the ':' is dropped, which gives "Grand Piano" in the same
    // folder, Keys.
    presets->renamePreset ("Keys/Piano", "  Grand: Piano  ");
    EXPECT_TRUE (presetFile ("Keys/Grand Piano").existsAsFile());
    EXPECT_FALSE (presetFile ("Keys/Piano").exists());
    EXPECT_EQ (currentPath(), "Keys/Grand Piano");
    EXPECT_TRUE (alerts.empty());

    // The new name is already taken in Keys. This is an error, and neither the file nor the
    // current path changes.
    presets->renamePreset ("Keys/Grand Piano", "Organ");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "A preset with that name already exists." }));
    EXPECT_TRUE (presetFile ("Keys/Grand Piano").existsAsFile());
    EXPECT_EQ (currentPath(), "Keys/Grand Piano");

    alerts.clear();
    // Neither rename changes or reports anything: one gives a name made only of these characters,
    // the other names a preset that does not exist.
    presets->renamePreset ("Keys/Grand Piano", "/\\?:");
    presets->renamePreset ("Keys/Missing", "New");
    EXPECT_TRUE (alerts.empty()) << "nothing happens";
    EXPECT_TRUE (presetFile ("Keys/Grand Piano").existsAsFile());

    // Renaming a preset that is not current leaves the current path as it was.
    presets->renamePreset ("Keys/Organ", "Church Organ");
    EXPECT_EQ (currentPath(), "Keys/Grand Piano") << "another preset's rename leaves the current path";

    // File names differ by case here: a change of case alone is a rename.
    presets->renamePreset ("Keys/Grand Piano", "grand piano");
    // The old spelling no longer exists as a file, so the rename was not skipped as a same-name
    // one.
    EXPECT_TRUE (presetFile ("Keys/grand piano").existsAsFile());
    EXPECT_FALSE (presetFile ("Keys/Grand Piano").existsAsFile());
    EXPECT_EQ (currentPath(), "Keys/grand piano");
    EXPECT_TRUE (alerts.empty());
}

TEST_F (PresetFixture, DeleteRules)
{
    // Saving Lead also makes it current.
    presets->savePreset ("Lead");
    const auto loaded = presets->loadedState;
    // Deleting the current preset clears the current path and removes presetPath from the state.
    // The reference state for the modified marker stays.
    presets->deletePreset ("Lead");
    EXPECT_EQ (lastAlert(), (Alert { "Preset Deleted", "Preset Name : Lead" }));
    EXPECT_FALSE (presetFile ("Lead").exists());
    EXPECT_TRUE (currentPath().isEmpty());
    EXPECT_FALSE (host.state.state.hasProperty ("presetPath"));
    EXPECT_EQ (presets->loadedState, loaded) << "kept";

    // The second delete finds no file. A folder named Dir.preset is not deleted either.
    presets->deletePreset ("Lead");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset deleting process failed." }));
    ASSERT_TRUE (presetFile ("Dir").createDirectory());
    presets->deletePreset ("Dir");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset deleting process failed." }));
    EXPECT_TRUE (presetFile ("Dir").isDirectory());
}

TEST_F (PresetFixture, FailedSaveKeepsPathStateAndFile)
{
    // A folder stands where Blocked.preset would be written.
    ASSERT_TRUE (presetFile ("Blocked").createDirectory());
    presets->savePreset ("Blocked");
    EXPECT_FALSE (host.state.state.hasProperty ("presetPath")) << "no path before, none after";
    EXPECT_FALSE (presets->loadedState.isValid());

    // First becomes current with a reference state; the failed saves below must keep both.
    presets->savePreset ("First");
    const auto loaded = presets->loadedState;
    set ("reduction", 90.0f);

    // A folder where the file would go.
    presets->savePreset ("Blocked");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset saving process failed." }));
    EXPECT_EQ (currentPath(), "First");
    EXPECT_EQ (presets->loadedState, loaded);

    // A write that stops part-way (full disk) leaves the old file as it was.
    const auto before = presetFile ("First").loadFileAsString();
    {
        // Within this scope, writes are cut off at 64 bytes, which is less than a preset file, so
        // the save fails part-way.
        Pellucida::test::FileSizeLimit limit (64);
        presets->savePreset ("First");
    }
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset saving process failed." }));
    // The file still holds what it held before the failed save.
    EXPECT_EQ (presetFile ("First").loadFileAsString(), before);
    EXPECT_EQ (presets->loadedState, loaded);
    // The ".*" pattern matches names that start with a dot, the form
    // OnlyAbandonedTemporaryFilesAreRemoved shows for temporary files.
    EXPECT_EQ (presetFile ("First").getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*").size(), 0)
        << "no temporary file left";
}

TEST_F (PresetFixture, PathsThatWouldLeaveTheRootAreRefused)
{
    presets->savePreset ("Current");
    alerts.clear();
    // A snapshot of every file below the test folder, to show that no refused operation wrote
    // anything.
    const auto filesBefore = allFiles();

    // An absolute path, parent references at the start and in the middle, a bare "..", an empty
    // part, a "." part and a trailing slash. Every operation must refuse each one.
    for (const char* path : { "/tmp/evil", "../evil", "Drums/../../evil", "..", "a//b", "./evil", "Drums/" })
    {
        SCOPED_TRACE (path);
        // getPresetFile gives a default File for a refused path.
        EXPECT_EQ (presets->getPresetFile (path), juce::File());

        presets->savePreset (path);
        EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset saving process failed." }));
        EXPECT_EQ (currentPath(), "Current");

        presets->deletePreset (path);
        EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset deleting process failed." }));

        presets->renamePreset (path, "x");
        EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset rename failed." }));

        presets->loadPresetFile (path);
        EXPECT_EQ (currentPath(), "Current");

        // A refused parent path makes createFolder fail.
        EXPECT_FALSE (presets->createFolder (path, "New"));
    }
    // Folder names "..", "." and one made only of spaces are refused too.
    EXPECT_FALSE (presets->createFolder ({}, ".."));
    EXPECT_FALSE (presets->createFolder ({}, "."));
    EXPECT_FALSE (presets->createFolder ({}, "  "));
    EXPECT_EQ (allFiles(), filesBefore) << "nothing written anywhere";
    // This file would sit just above the root, where "../evil" would land.
    EXPECT_FALSE (folder.file ("Documents/Tarquinworks/Pellucida/evil.preset").exists());
}

TEST_F (PresetFixture, NamesThatLookLikeHomeFoldersStayInside)
{
    // A "~" at the start of a part is kept as an ordinary character of the name.
    presets->savePreset ("Pads/~Ambient");
    EXPECT_TRUE (presetFile ("Pads/~Ambient").existsAsFile());
    // A leading "~" names a folder inside the root, never a home folder.
    for (const char* path : { "~/evil", "~root/evil" })
    {
        // Both saves go inside the root, not into a home folder.
        EXPECT_TRUE (presets->savePreset (path)) << path;
        EXPECT_TRUE (presetFile (path).existsAsFile()) << path;
    }
    // TestHome::home() is the home folder the tests use, and nothing appears there.
    EXPECT_FALSE (juce::File (juce::String (Pellucida::test::TestHome::home()) + "/evil.preset").exists());
    EXPECT_TRUE (presets->createFolder ("Pads", "~Mine"));
    EXPECT_TRUE (juce::File (root.getFullPathName() + "/Pads/~Mine").isDirectory());
}

TEST_F (PresetFixture, CreateFolder)
{
    // Folder names are cleaned like preset names: "Kicks: Deep" becomes "Kicks Deep".
    EXPECT_TRUE (presets->createFolder ({}, "Drums"));
    EXPECT_TRUE (presets->createFolder ("Drums", "Kicks: Deep"));
    EXPECT_TRUE (juce::File (root.getFullPathName() + "/Drums/Kicks Deep").isDirectory());
    // Creating a folder that already exists reports success.
    EXPECT_TRUE (presets->createFolder ("Drums", "Kicks Deep")) << "already there";
    // New and New/Deeper are made on the way.
    EXPECT_TRUE (presets->createFolder ("New/Deeper", "Deepest")) << "missing parents are made";
}

TEST_F (PresetFixture, ListingOrder)
{
    // The .txt file is not listed and extensions are dropped. Folders come first, then presets,
    // each sorted without regard to case: alpha2, Delta, zeta, then Alpha, beta, gamma.
    for (const char* name : { "beta.preset", "Alpha.preset", "gamma.preset", "notes.txt", "zeta/x.preset", "Delta/y.preset", "alpha2/z.preset" })
        writeFile (name, "<PARAMETERS/>");
    EXPECT_EQ (describe (presets->getPresetTree()), (std::vector<juce::String> {
                   "[alpha2] alpha2", "  z alpha2/z", "[Delta] Delta", "  y Delta/y", "[zeta] zeta", "  x zeta/x",
                   "Alpha Alpha", "beta beta", "gamma gamma" }));
}

TEST_F (PresetFixture, ListingGoesToAnyDepthAndFollowsLinksWithoutLooping)
{
    // A second temporary folder outside the root, for links that lead out of it.
    TestFolder outside;
    outside.file ("Foreign").createDirectory();
    ASSERT_TRUE (outside.file ("Foreign/Stolen.preset").replaceWithText ("<PARAMETERS/>"));
    ASSERT_TRUE (outside.file ("Loose.preset").replaceWithText ("<PARAMETERS/>"));
    writeFile ("Real/Inside.preset", "<PARAMETERS/>");
    ASSERT_TRUE (presets->createFolder ({}, "A"));
    ASSERT_TRUE (presets->createFolder ({}, "B"));

    // Makes a link named `name` in the root that holds `target`. A failed link ends only this
    // lambda.
    auto link = [this] (const juce::String& target, const juce::String& name) {
        ASSERT_EQ (symlink (target.toRawUTF8(), (root.getFullPathName() + "/" + name).toRawUTF8()), 0) << name;
    };
    link (outside.file ("Foreign").getFullPathName(), "OutFolder");           // a folder elsewhere
    link (root.getFullPathName(), "Loop");                                     // back to the root
    link (root.getFullPathName() + "/Real", "Again");                          // a folder of the root
    // A relative target is resolved from the link's own folder, so A/ToB leads to B and B/ToA
    // leads to A.
    link ("../B", "A/ToB");                                                    // A and B lead to each other
    link ("../A", "B/ToA");
    link (outside.file ("Loose.preset").getFullPathName(), "OutFile.preset"); // a file elsewhere
    link (root.getFullPathName() + "/Real/Inside.preset", "Shortcut.preset"); // a file of the root
    link (outside.file ("Missing").getFullPathName(), "Dangling.preset");     // leads nowhere

    // Linked folders are listed with what they hold; a link to a folder it lies in is not.
    EXPECT_EQ (describe (presets->getPresetTree()),
               (std::vector<juce::String> { "[A] A", "  [ToB] A/ToB", "[Again] Again", "  Inside Again/Inside", "[B] B",
                                            "  [ToA] B/ToA", "[OutFolder] OutFolder", "  Stolen OutFolder/Stolen", "[Real] Real",
                                            "  Inside Real/Inside", "OutFile OutFile", "Shortcut Shortcut" }));

    // What is listed is usable, and what is not listed is refused: a linked folder is saved into,
    // loaded from and deleted from; a path through a loop is refused.
    EXPECT_TRUE (presets->savePreset ("OutFolder/New"));
    // New.preset was written into the folder that OutFolder leads to.
    EXPECT_TRUE (outside.file ("Foreign/New.preset").existsAsFile());
    EXPECT_TRUE (presets->loadPresetFile ("OutFolder/Stolen"));
    EXPECT_TRUE (presets->deletePreset ("OutFolder/New"));
    EXPECT_FALSE (outside.file ("Foreign/New.preset").exists());
    // Again leads into Real, so presets load through it.
    EXPECT_TRUE (presets->loadPresetFile ("Again/Inside"));
    alerts.clear();
    // Loop leads back to the root, so any path through it is refused.
    EXPECT_FALSE (presets->savePreset ("Loop/Twice"));
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset saving process failed." }));
    EXPECT_FALSE (presets->loadPresetFile ("Loop/Real/Inside"));
    EXPECT_EQ (lastAlert().title, "Error");
    // A path through the A and B cycle is refused as well.
    EXPECT_FALSE (presets->loadPresetFile ("A/ToB/ToA/ToB/Whatever"));
    EXPECT_FALSE (presets->createFolder ("Loop", "New"));
    // Nothing from the refused save or folder reached the root through the loop.
    EXPECT_FALSE (juce::File (root.getFullPathName() + "/Twice.preset").exists());
    EXPECT_FALSE (juce::File (root.getFullPathName() + "/New").exists());

    // Any depth.
    juce::String deep;
    // 40 nested folders, d0 down to d39, with a preset at the bottom.
    for (int i = 0; i < 40; ++i)
        deep += "d" + juce::String (i) + "/";
    writeFile (deep + "Bottom.preset", "<PARAMETERS/>");
    const auto tree = presets->getPresetTree();
    const PresetTreeNode* node = nullptr;
    // Finds the top folder, then follows the first child down while it is a folder; the count
    // stops at the preset.
    for (const auto& child : tree.children)
        if (child.name == "d0")
            node = &child;
    int depth = 0;
    while (node != nullptr && node->isFolder)
    {
        ++depth;
        node = node->children.empty() ? nullptr : &node->children.front();
    }
    // 40 folders, and the last node is the preset itself with its full relative path.
    EXPECT_EQ (depth, 40);
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (node->path, deep + "Bottom");
    EXPECT_TRUE (presets->loadPresetFile (deep + "Bottom"));
    EXPECT_TRUE (presets->savePreset (deep + "Second"));
}

namespace
{
/** Whether the listing holds an entry with this path. */
bool listsPath (const PresetTreeNode& node, const juce::String& path)
{
    // Descends only into a child whose path, followed by "/", begins the path sought, so the
    // search follows one branch instead of the whole tree.
    for (const auto& child : node.children)
        if (child.path == path || (path.startsWith (child.path + "/") && listsPath (child, path)))
            return true;
    return false;
}
} // namespace

// Links that lead to far more than a preset library holds: a folder tree that doubles at every
// level through two links to the next folder (with thousands of other files at its end), a link
// to the whole file system, one to /proc. Every entry read and every folder opened counts
// towards the listing's bound, listed or not: each listing ends soon, with what it found first.
TEST_F (PresetFixture, LinksThatMultiplyTheTreeDoNotHangTheListing)
{
    // Folders L0 .. L<levels> in `presetsRoot`, each but the last holding links x and y to the next.
    const auto linkedLevels = [] (const juce::File& presetsRoot, int levels) {
        // Makes L0 to L<levels>. Every folder but the last holds links x and y to the next one, so
        // there are 2^levels paths from L0 to the last folder. A failed folder or link returns
        // false.
        for (int level = 0; level <= levels; ++level)
        {
            const auto levelFolder = presetsRoot.getFullPathName() + "/L" + juce::String (level);
            if (! juce::File (levelFolder).createDirectory())
                return false;
            for (const char* name : { "/x", "/y" })
                if (level < levels && symlink (("../L" + juce::String (level + 1)).toRawUTF8(), (levelFolder + name).toRawUTF8()) != 0)
                    return false;
        }
        return true;
    };
    // A link named `name` in the root that holds `target`; gives true if it was made.
    const auto linkTo = [] (const juce::File& presetsRoot, const char* target, const char* name) {
        return symlink (target, (presetsRoot.getFullPathName() + "/" + name).toRawUTF8()) == 0;
    };
    struct Case
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
        juce::String listed; // found before the bound
        size_t atLeast;      // entries listed
    };
    // Each case gives a path that must be found before the bound is reached and a least number of
    // entries. With 30 levels, L30 is reached along 2^30 paths, about a billion, so a listing that
    // walked them all would not end in time.
    const Case cases[] = {
        { "30 levels of two links",
          [&] (const juce::File& r) { return linkedLevels (r, 30) && r.getChildFile ("L30/Deepest.preset").replaceWithText ("<PARAMETERS/>"); },
          "L0/x/x/x", 1000 },
        { "17 levels of two links, 2000 other files at the end",
          [&] (const juce::File& r) {
              if (! linkedLevels (r, 17))
                  return false;
              for (int i = 0; i < 2000; ++i)
                  if (! r.getChildFile ("L17/notes" + juce::String (i) + ".txt").create())
                      return false;
              return r.getChildFile ("L17/End.preset").replaceWithText ("<PARAMETERS/>");
          },
          "L0" + juce::String::repeatedString ("/x", 17) + "/End", 20 },
        { "a link to /", [&] (const juce::File& r) { return linkTo (r, "/", "Everything"); }, "Everything/proc", 10 },
        { "a link to /proc", [&] (const juce::File& r) { return linkTo (r, "/proc", "Proc"); }, "Proc/self", 10 },
    };
    // Each case gets its own root, caseN, below the test folder and its own manager, so one case's
    // links do not reach the next.
    int number = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto caseRoot = folder.file ("case" + juce::String (++number));
        auto manager = makeManager (caseRoot);
        ASSERT_TRUE (c.make (caseRoot));

        // The listing runs in a child with a 5 second deadline. It reports the entry count and
        // whether the path was listed, as "<count> found" or "<count> missing".
        const auto run = runInChild (
            [&] {
                const auto tree = manager->getPresetTree();
                return std::to_string (countEntries (tree)) + (listsPath (tree, c.listed) ? " found" : " missing");
            },
            5.0);
        // A hang, crash or memory failure is reported with how the child ended, and the next case
        // runs.
        if (! run.finished())
        {
            ADD_FAILURE() << "the listing " << run.howItEnded() << " after " << run.seconds << " s";
            continue;
        }
        std::istringstream report (run.report);
        size_t listed = 0;
        std::string found;
        // Reads the count and the word back from the report.
        report >> listed >> found;
        EXPECT_EQ (found, "found") << c.listed;
        EXPECT_GE (listed, c.atLeast);
        EXPECT_LE (listed, 20000u) << "no more than the entries read";
    }
}

TEST_F (PresetFixture, RootThatCannotBeFoundDisablesPresets)
{
    // A default File as the root gives presets nowhere to go, so every operation fails.
    auto disabled = makeManager (juce::File());
    EXPECT_TRUE (disabled->getPresetTree().children.empty());
    disabled->savePreset ("Kick");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset saving process failed." }));
    disabled->deletePreset ("Kick");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset deleting process failed." }));
    EXPECT_FALSE (disabled->createFolder ({}, "Drums"));
    EXPECT_EQ (disabled->getPresetFile ("Kick"), juce::File());
    // Resolving "Kick" against the working directory would land here; nothing is written there.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("Kick.preset").exists());
}

TEST (PresetRoot, ProcessorUsesTheDocumentsFolderOfTheUser)
{
    // A real processor, whose preset service uses presetRootFolder under the home folder the tests
    // set.
    PellucidaProcessor p;
    EXPECT_EQ (p.presetManager->getPresetsRoot(), presetRootFolder);
    EXPECT_EQ (presetRootFolder.getFullPathName(),
               juce::String (Pellucida::test::TestHome::home()) + "/Documents/Tarquinworks/Pellucida/Presets");
    EXPECT_TRUE (presetRootFolder.isDirectory()) << "made by the processor's preset service";
}

// The editor's preset panel shows a preset as current only after the operation succeeded.
TEST_F (PresetFixture, OperationsReportTheirOutcome)
{
    // savePreset returns whether the file was written. An empty name and a path out of the root
    // both return false.
    EXPECT_TRUE (presets->savePreset ("Keys/Piano"));
    EXPECT_FALSE (presets->savePreset (""));
    EXPECT_FALSE (presets->savePreset ("../Outside"));
    writeFile ("Broken.preset", "not xml");

    // loadPresetFile returns false for a missing file and for one that is not XML.
    EXPECT_TRUE (presets->loadPresetFile ("Keys/Piano"));
    EXPECT_FALSE (presets->loadPresetFile ("Keys/Missing"));
    EXPECT_FALSE (presets->loadPresetFile ("Broken"));

    // renamePreset returns the new relative path, with the name trimmed, or an empty string when
    // it renames nothing. Renaming to the same name returns the path unchanged.
    EXPECT_EQ (presets->renamePreset ("Keys/Piano", " Grand "), "Keys/Grand");
    EXPECT_EQ (presets->renamePreset ("Keys/Grand", "Grand"), "Keys/Grand"); // the same name: nothing to do
    presets->savePreset ("Keys/Taken");
    EXPECT_EQ (presets->renamePreset ("Keys/Grand", "Taken"), "");
    EXPECT_EQ (presets->renamePreset ("Keys/Missing", "New"), "");
    EXPECT_EQ (presets->renamePreset ("Keys/Grand", "/"), "");

    // deletePreset returns false once the file is gone.
    EXPECT_TRUE (presets->deletePreset ("Keys/Grand"));
    EXPECT_FALSE (presets->deletePreset ("Keys/Grand"));
}

namespace
{
/** What loading "Hostile" did, as a child process tells it: whether it loaded, every message,
    the current path and the state afterwards. */
struct LoadOutcome
{
    // Filled from the child's report. `state` is null when the report has no state line or that
    // line does not parse.
    bool loaded = false;
    std::vector<Alert> alerts;
    juce::String path;
    std::unique_ptr<juce::XmlElement> state;
};

// Writes one line per item: "loaded=", then one "alert=" line per alert with title and message
// split by '|' and newlines written as \n, then "path=", then "state=" with the state as
// single-line XML without a header.
std::string describeLoad (bool loaded, const std::vector<Alert>& alerts, const juce::String& path, const juce::ValueTree& state)
{
    juce::String text;
    text << "loaded=" << (loaded ? "1" : "0") << "\n";
    for (const auto& a : alerts)
        text << "alert=" << a.title << "|" << a.message.replace ("\n", "\\n") << "\n";
    text << "path=" << path << "\n";
    if (auto xml = state.createXml())
        text << "state=" << xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) << "\n";
    return text.toStdString();
}

// Reverses describeLoad. Each line is matched by its prefix, and unknown lines such as "ms=" are
// skipped. "alert=" is 6 characters and "path=" is 5, which gives the substring offsets.
LoadOutcome parseLoad (const std::string& report)
{
    LoadOutcome outcome;
    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (report.c_str())))
    {
        if (line.startsWith ("loaded="))
            outcome.loaded = line.endsWith ("1");
        else if (line.startsWith ("alert="))
            outcome.alerts.push_back ({ line.substring (6).upToFirstOccurrenceOf ("|", false, false),
                                        line.fromFirstOccurrenceOf ("|", false, false).replace ("\\n", "\n") });
        else if (line.startsWith ("path="))
            outcome.path = line.substring (5);
        else if (line.startsWith ("state="))
            outcome.state = juce::parseXML (line.substring (6));
    }
    return outcome;
}

/** `depth` elements inside each other under the root, a parameter value at the bottom. */
juce::String nested (int depth)
{
    // nested(40) writes the root, 39 <n> elements inside each other, the PARAM and 39 closing
    // tags, so the PARAM sits under 40 elements.
    juce::String text = "<PARAMETERS>";
    for (int i = 1; i < depth; ++i)
        text << "<n>";
    text << "<PARAM id=\"reduction\" value=\"12\"/>";
    for (int i = 1; i < depth; ++i)
        text << "</n>";
    return text + "</PARAMETERS>";
}
} // namespace

// Presets from strangers: each is refused with a message and changes nothing, or gives only its
// parameter values. Every load runs in a child process, so a hang, a crash or a memory blow-up
// fails the case instead of the test program; the child's time and largest size are printed.
TEST_F (PresetFixture, HostilePresetsAreRefusedOrGiveOnlyTheirParameterValues)
{
    // A named pipe in the test folder. Opening it for reading blocks while nobody writes, so a
    // reader that followed a document type to it would hang.
    const auto fifo = folder.file ("pipe").getFullPathName();
    ASSERT_EQ (::mkfifo (fifo.toRawUTF8(), 0600), 0);
    // Both values are valid, so a load that succeeds gives reduction 12 and mix 0.25.
    const juce::String validParameters = "<PARAM id=\"reduction\" value=\"12\"/><PARAM id=\"mix\" value=\"0.25\"/>";
    // Half a million characters of content the plug-in does not know.
    const juce::String unknownContent (juce::String::repeatedString ("x", 500000));

    struct Case
    {
        const char* what;
        std::function<void (PresetFixture&)> make; // writes or makes root/Hostile.preset
        const char* refusal;                        // words the message holds; null: loaded
        // Whether Hostile appears in the listing; pipes and devices are not listed.
        bool listed = true;
        bool asUser = false; // file modes apply (the tests run as root)
    };
    // Builds a case's maker from fixed text, written through writeFile.
    auto text = [] (juce::String content) { return [content] (PresetFixture& f) { f.writeFile ("Hostile.preset", content); }; };
    // Bytes as they are, UTF-8 or not.
    auto bytes = [] (std::string content) {
        // Writes the bytes unchanged, so byte sequences that are not UTF-8 reach the file.
        return [content] (PresetFixture& f) { ASSERT_TRUE (f.presetFile ("Hostile").replaceWithData (content.data(), content.size())); };
    };
    // 50 000 repetitions of a 5-byte piece, 250 000 bytes in all.
    std::string overlongNesting;
    for (int i = 0; i < 50000; ++i)
        overlongNesting += "\xC0\xBC" "a" "\xC0\xBE";
    // Makes Hostile.preset a symbolic link to `target`.
    auto linkTo = [] (juce::String target) {
        return [target] (PresetFixture& f) {
            ASSERT_EQ (symlink (target.toRawUTF8(), f.presetFile ("Hostile").getFullPathName().toRawUTF8()), 0);
        };
    };
    // Each refusal word is matched inside the message, which shows which check refused the case.
    // The "larger than 1 MB" case uses 2 << 20, that is 2 MiB in one attribute.
    const Case cases[] = {
        { "a document type naming /dev/zero",
          text ("<?xml version=\"1.0\"?>\n<!DOCTYPE PARAMETERS SYSTEM \"/dev/zero\">\n<PARAMETERS presetPath=\"&zero;\">"
                + validParameters + "</PARAMETERS>"),
          "document type" },
        { "a document type naming a named pipe",
          text ("<!DOCTYPE PARAMETERS SYSTEM \"" + fifo + "\"><PARAMETERS a=\"&p;\">" + validParameters + "</PARAMETERS>"), "document type" },
        { "an external entity",
          text ("<!DOCTYPE PARAMETERS [<!ENTITY e SYSTEM \"/dev/zero\">]><PARAMETERS a=\"&e;\">" + validParameters + "</PARAMETERS>"),
          "document type" },
        { "a named pipe as the preset", [] (PresetFixture& f) {
              ASSERT_EQ (::mkfifo (f.presetFile ("Hostile").getFullPathName().toRawUTF8(), 0600), 0);
          }, "it is a pipe, not a file", false },
        { "a link to a device", linkTo ("/dev/zero"), "it is a device, not a file", false },
        { "elements nested 40 deep", text (nested (40)), "nested more than 32 deep" },
        { "larger than 1 MB", text ("<PARAMETERS>" + validParameters + "<x a=\"" + juce::String::repeatedString ("y", 2 << 20) + "\"/></PARAMETERS>"),
          "larger than 1 MB" },
        { "more than 1024 different names", text ([] {
              // 1025 distinct tag names, n0 to n1024, besides the root.
              juce::String t = "<PARAMETERS>";
              for (int i = 0; i < 1025; ++i)
                  t << "<n" << i << "/>";
              return t + "</PARAMETERS>";
          }()),
          "more than 1024 different" },
        // Overlong forms of '<', '>' and '-' (C0 BC, C0 BE, C0 AD), which a reader that decodes
        // them takes for markup: 50 000 elements inside each other, the end of a comment.
        { "elements of overlong '<' and '>'", bytes ("<PARAMETERS>" + overlongNesting + validParameters.toStdString() + "</PARAMETERS>"), "not UTF-8" },
        { "a comment ended by an overlong '-->'",
          bytes ("<PARAMETERS><!--\xC0\xAD\xC0\xAD\xC0\xBE" + validParameters.toStdString() + "--></PARAMETERS>"), "not UTF-8" },
        { "an internal entity that expands into parameters",
          text ("<!DOCTYPE PARAMETERS [<!ENTITY p '" + validParameters + "'>]><PARAMETERS>&p;</PARAMETERS>"), "document type" },
        { "an attribute given twice", text ("<PARAMETERS><PARAM id=\"reduction\" value=\"12\" value=\"nan\"/></PARAMETERS>"), "given twice" },
        { "a reference to character 1", text ("<PARAMETERS presetPath=\"&#1;\">" + validParameters + "</PARAMETERS>"), "character reference" },
        { "not XML", text ("not xml at all"), "no XML element" },
        { "XML that does not end", text ("<PARAMETERS>" + validParameters), "not well-formed" },
        { "another document element", text ("<SETTINGS>" + validParameters + "</SETTINGS>"), "not a preset" },
        { "unreadable (mode 0000, as a user)", [text, validParameters] (PresetFixture& f) {
              // Writes a valid preset, then removes every permission bit; only a process that file
              // modes apply to is refused.
              text ("<PARAMETERS>" + validParameters + "</PARAMETERS>") (f);
              ASSERT_EQ (::chmod (f.presetFile ("Hostile").getFullPathName().toRawUTF8(), 0), 0);
          }, "Permission denied", true, true },
        { "values that are no finite numbers",
          text ("<PARAMETERS><PARAM id=\"reduction\" value=\"nan\"/><PARAM id=\"mix\" value=\"inf\"/>"
                "<PARAM id=\"outputgain\" value=\"-inf\"/><PARAM id=\"input_trim\" value=\"1e999\"/>"
                "<PARAM id=\"output_trim\" value=\"3 dB\"/><PARAM id=\"mode\" value=\"1\"/></PARAMETERS>"),
          nullptr },
        { "an A/B slot, project attributes and unknown content",
          text ("<PARAMETERS uiScale=\"2.5\" advancedOpen=\"1\" abSelected=\"B\" agSnap=\"-7\" engine=\"gpu\" presetPath=\"Else\" junk=\"1\">"
                "<PARAM id=\"reduction\" value=\"12\" extra=\"1\"/><PARAM id=\"mix\" value=\"0.25\"/><PARAM id=\"nosuch\" value=\"1\"/>"
                "<AB_INACTIVE reduction=\"99\" mix=\"0\"/><UNKNOWN data=\"" + unknownContent + "\"><PARAM id=\"mode\" value=\"1\"/></UNKNOWN>"
                "</PARAMETERS>"),
          nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from a saved preset, Before, then moves five values so they differ both
        // from Before and from the file under test.
        presets->savePreset ("Before");
        set ("reduction", 40.0f);
        set ("mix", 0.5f);
        set ("outputgain", -2.0f);
        set ("input_trim", 1.0f);
        set ("output_trim", -1.0f);
        alerts.clear();
        // The full state as text, to show that a refused load changed nothing.
        const auto stateBefore = host.state.copyState().createXml()->toString();
        c.make (*this);

        // The listing is taken before the load, with Hostile in place.
        const auto names = describe (presets->getPresetTree());
        EXPECT_EQ (std::find (names.begin(), names.end(), "Hostile Hostile") != names.end(), c.listed);

        const bool asUser = c.asUser;
        // The load runs in a child, so a hang or crash ends only the child. When a case needs file
        // modes to apply and the child cannot make them apply, it reports "no user", which fails
        // below.
        const auto run = runInChild ([this, asUser] {
            if (asUser && ! Pellucida::test::makeFileModesApply())
                return std::string ("no user");
            const auto start = std::chrono::steady_clock::now();
            // Times only the load call, not the child's start or its report.
            const bool loaded = presets->loadPresetFile ("Hostile");
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            return describeLoad (loaded, alerts, currentPath(), host.state.copyState()) + "ms=" + std::to_string (ms) + "\n";
        }, 5.0);
        // The load's time is the text after the last "ms="; it is empty when the child ended
        // before reporting.
        const auto loadMs = juce::String (run.report).fromLastOccurrenceOf ("ms=", false, false).trim();
        std::cout << "[ preset  ] " << c.what << ": child " << run.howItEnded() << " after " << juce::String (run.seconds * 1000.0, 1)
                  << " ms (the load call: " << (loadMs.isEmpty() ? juce::String ("did not return") : loadMs + " ms")
                  << "), largest size " << run.peakKilobytes / 1024 << " MB\n";
        // Removed before any fatal assertion below, so the next case can make its own
        // Hostile.preset; symlink and mkfifo fail on a name that exists.
        presetFile ("Hostile").deleteFile();
        EXPECT_TRUE (run.finished()) << run.howItEnded();
        ASSERT_NE (run.report, "no user");
        EXPECT_LT (run.seconds, 5.0);
        const auto outcome = parseLoad (run.report);
        // Without a finished child and a state there is nothing more to check, and the failure is
        // already recorded.
        if (! run.finished() || outcome.state == nullptr)
            continue;

        if (c.refusal != nullptr)
        {
            EXPECT_FALSE (outcome.loaded);
            // Exactly one alert is expected; with any other number its fields are not checked.
            EXPECT_EQ (outcome.alerts.size(), 1u);
            if (outcome.alerts.size() != 1)
                continue;
            EXPECT_EQ (outcome.alerts[0].title, "Error");
            EXPECT_TRUE (outcome.alerts[0].message.startsWith ("Preset loading process failed.\n" + presetFile ("Hostile").getFullPathName() + ": "))
                << outcome.alerts[0].message;
            EXPECT_TRUE (outcome.alerts[0].message.contains (c.refusal)) << outcome.alerts[0].message;
            // The current path and the whole state are as they were before the load.
            EXPECT_EQ (outcome.path, "Before");
            EXPECT_EQ (outcome.state->toString(), stateBefore) << "nothing changed";
            continue;
        }

        // Loaded: parameter values and nothing else.
        EXPECT_TRUE (outcome.loaded);
        EXPECT_TRUE (outcome.alerts.empty());
        EXPECT_EQ (outcome.path, "Hostile");
        const auto& state = *outcome.state;
        // A loaded state keeps one attribute, the preset's own path, whatever attributes the file
        // carried.
        EXPECT_EQ (state.getNumAttributes(), 1) << "only the preset's own path: " << state.toString();
        EXPECT_EQ (state.getStringAttribute ("presetPath"), "Hostile");
        std::map<juce::String, juce::String> values;
        for (auto* child : state.getChildIterator())
        {
            EXPECT_TRUE (child->hasTagName ("PARAM")) << child->getTagName();
            // Each PARAM holds only id and value; extra attributes in the file are dropped.
            EXPECT_EQ (child->getNumAttributes(), 2) << child->toString();
            const auto number = child->getDoubleAttribute ("value");
            EXPECT_TRUE (std::isfinite (number)) << child->toString();
            // "nan" and "inf" both contain an 'n', so this shows neither was kept as text.
            EXPECT_FALSE (child->getStringAttribute ("value").containsIgnoreCase ("n")) << "no nan, no inf: " << child->toString();
            values[child->getStringAttribute ("id")] = child->getStringAttribute ("value");
        }
        // All 11 parameters, the excluded ones with their live values. "nosuch" and PARAMs inside
        // unknown elements are not added.
        EXPECT_EQ (values.size(), 11u) << "every parameter, none other";
        // The values case. nan, inf, -inf, 1e999 (too large for a double) and "3 dB" are refused,
        // so those parameters keep 40, 0.5, -2, 1 and -1, while mode's "1" is taken.
        if (juce::String (c.what).startsWith ("values"))
        {
            // Refused values keep their parameters' values; a good one is taken; missing ones default.
            EXPECT_DOUBLE_EQ (values["reduction"].getDoubleValue(), 40.0);
            EXPECT_DOUBLE_EQ (values["mix"].getDoubleValue(), 0.5);
            EXPECT_NEAR (values["outputgain"].getDoubleValue(), -2.0, 1.0e-6);
            EXPECT_NEAR (values["input_trim"].getDoubleValue(), 1.0, 1.0e-6);
            EXPECT_NEAR (values["output_trim"].getDoubleValue(), -1.0, 1.0e-6);
            EXPECT_DOUBLE_EQ (values["mode"].getDoubleValue(), 1.0);
        }
        else
        {
            // In the other loaded cases the file's own values are taken.
            EXPECT_DOUBLE_EQ (values["reduction"].getDoubleValue(), 12.0);
            EXPECT_DOUBLE_EQ (values["mix"].getDoubleValue(), 0.25);
            EXPECT_DOUBLE_EQ (values["mode"].getDoubleValue(), 0.0) << "a PARAM inside unknown content is not one";
        }
    }
}

// The project keeps its own A/B slot, window scale and size after a preset that carries a
// project's attributes was loaded into it.
TEST (PresetProject, APresetLoadLeavesTheProjectsSlotsAndViewAlone)
{
    // A real processor: reduction 20 goes into the inactive A/B slot, then the live value becomes
    // 50 and the window scale 1.5.
    PellucidaProcessor p;
    Pellucida::test::setPlain (p, "reduction", 20.0f);
    p.copyAbState();
    Pellucida::test::setPlain (p, "reduction", 50.0f);
    p.uiScale = 1.5f;
    const auto preset = presetRootFolder.getChildFile ("Project Like.preset");
    // The preset carries a project's attributes, an inactive slot with 99 and 500 000 characters
    // of unknown content; only reduction 33 may be taken from it.
    ASSERT_TRUE (preset.replaceWithText ("<PARAMETERS uiScale=\"2.5\" advancedOpen=\"1\" abSelected=\"B\" agSnap=\"-7\" engine=\"gpu\">"
                                         "<PARAM id=\"reduction\" value=\"33\"/><AB_INACTIVE reduction=\"99\"/><UNKNOWN data=\""
                                         + juce::String::repeatedString ("x", 500000) + "\"/></PARAMETERS>"));
    EXPECT_TRUE (p.presetManager->loadPresetFile ("Project Like"));
    preset.deleteFile();
    EXPECT_FLOAT_EQ (Pellucida::test::plain (p, "reduction"), 33.0f);

    // The saved project must not have grown by the preset's unknown content.
    const auto saved = Pellucida::test::saveState (p);
    EXPECT_LT (saved.getSize(), 8192u) << "nothing of the preset's unknown content is kept";
    PellucidaProcessor reloaded;
    Pellucida::test::restoreState (reloaded, saved);
    EXPECT_FLOAT_EQ (Pellucida::test::plain (reloaded, "reduction"), 33.0f);
    // Slot B still holds the project's 20, not the preset's 99.
    EXPECT_FLOAT_EQ (static_cast<float> (reloaded.getAbInactiveState().getProperty ("reduction")), 20.0f) << "the project's slot B";
    EXPECT_FLOAT_EQ (reloaded.uiScale.load(), 1.5f);
    EXPECT_FALSE (reloaded.abSelected.load());
    EXPECT_FALSE (reloaded.advancedOpen.load());
}

// A project may carry content the plug-in does not know, which stays with the project: a preset
// saved from it holds the parameter values only (so it is small enough to load again), and that
// content does not count as a change of the preset.
TEST (PresetProject, APresetSavedFromAProjectHoldsItsParameterValuesOnly)
{
    PellucidaProcessor p;
    std::vector<Alert> alerts;
    p.presetManager->showStyledAlert = [&] (const juce::String& t, const juce::String& m) { alerts.push_back ({ t, m }); };
    // A project with an attribute of its own and 100 000 unknown elements, restored the way a host
    // would restore it.
    std::string project = "<PARAMETERS uiScale=\"1.5\" extra=\"the project's own\"><PARAM id=\"reduction\" value=\"40\"/>";
    for (int i = 0; i < 100000; ++i)
        project += "<U a=\"" + std::to_string (i) + "\"/>";
    Pellucida::test::restoreState (p, Pellucida::test::containerFor (juce::String (project + "</PARAMETERS>")));
    ASSERT_FLOAT_EQ (Pellucida::test::plain (p, "reduction"), 40.0f) << "the project is restored";

    // On failure, the last alert recorded, if there is one, is printed.
    ASSERT_TRUE (p.presetManager->savePreset ("From Project")) << (alerts.empty() ? Alert {} : alerts.back());
    const auto file = presetRootFolder.getChildFile ("From Project.preset");
    const auto saved = juce::parseXML (file);
    ASSERT_NE (saved, nullptr);
    // The preset holds only presetPath, none of the project's attributes.
    EXPECT_EQ (saved->getNumAttributes(), 1);
    EXPECT_EQ (saved->getStringAttribute ("presetPath"), "From Project");
    juce::StringArray ids;
    for (auto* child : saved->getChildIterator())
        ids.add (child->getTagName() + ":" + child->getStringAttribute ("id"));
    // Only PARAM children, in layout order, with the excluded ids left out. The text is cut to 200
    // characters so a failure message stays short if unknown elements follow.
    EXPECT_EQ (ids.joinIntoString (",").substring (0, 200),
               "PARAM:mode,PARAM:reduction,PARAM:outputgain,PARAM:enable_dual_mono,PARAM:bypass,PARAM:input_trim,"
               "PARAM:output_trim,PARAM:mix");
    // The project's unknown content does not count as a change, so the saved preset is current and
    // unmodified.
    EXPECT_FALSE (p.presetManager->isCurrentPresetModified());
    Pellucida::test::setPlain (p, "reduction", 41.0f);
    EXPECT_TRUE (p.presetManager->isCurrentPresetModified());

    EXPECT_TRUE (p.presetManager->loadPresetFile ("From Project")) << (alerts.empty() ? Alert {} : alerts.back());
    EXPECT_FLOAT_EQ (Pellucida::test::plain (p, "reduction"), 40.0f);
    EXPECT_FALSE (p.presetManager->isCurrentPresetModified());
    file.deleteFile();
}

namespace
{
/** The names in a folder, hidden ones too, sorted. */
std::vector<std::string> namesIn (const juce::File& folder)
{
    // Names only: no recursion, and links are not followed.
    std::vector<std::string> names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.push_back (f.getFileName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

volatile sig_atomic_t unusedSignalFlag = 0;

/** A write past the file size limit stops the process there, inside the write. */
void stopInsideTheWrite (int)
{
    // Runs on SIGXFSZ, which a write past the file size limit raises. SIGSTOP stops the process at
    // that point, with its temporary file still open, until it is killed.
    unusedSignalFlag = 1;
    ::raise (SIGSTOP);
}
} // namespace

// Another host lists the folder all the while this one saves: it never sees a temporary file.
TEST_F (PresetFixture, ASecondProcessListingDuringSavesSeesNoTemporaryFile)
{
    // Two presets in two folders give the listing the child expects; each save below rewrites one
    // of them.
    const int saves = 1000;
    presets->savePreset ("Busy");
    presets->savePreset ("Sub/Other");
    const auto expected = describe (presets->getPresetTree());

    // A pipe that tells the child to stop: the child ends its loop once the read end becomes
    // readable.
    int stop[2];
    ASSERT_EQ (::pipe2 (stop, O_CLOEXEC), 0);
    const auto start = std::chrono::steady_clock::now();
    // The child lists the folder again and again and counts the listings that differ from
    // `expected`.
    const auto run = runInChild ([&] {
        ::close (stop[1]);
        long listings = 0, withTemporary = 0;
        std::string first;
        for (;;)
        {
            // A zero timeout only checks the pipe. The read end becomes readable once every write
            // end is closed: the child's copy right above, and the parent's after its saves.
            pollfd p { stop[0], POLLIN, 0 };
            if (::poll (&p, 1, 0) > 0)
                break;
            const auto seen = describe (presets->getPresetTree());
            ++listings;
            // Any difference counts, and the first line not in `expected` is kept to show what was
            // seen.
            if (seen != expected)
            {
                ++withTemporary;
                if (first.empty())
                    for (const auto& line : seen)
                        if (std::find (expected.begin(), expected.end(), line) == expected.end())
                            first = line.toStdString();
            }
        }
        // Reported as "<listings> <with temporary> <first line>".
        return std::to_string (listings) + " " + std::to_string (withTemporary) + " " + first;
    }, 120.0, size_t (1) << 30, [&] {
        // In this process while the child lists.
        for (int i = 0; i < saves; ++i)
        {
            // A different value each time, so every save writes new content.
            set ("reduction", float (i % 100));
            presets->savePreset (i % 2 == 0 ? "Busy" : "Sub/Other");
        }
        ::close (stop[1]);
    });
    ::close (stop[0]);
    // The time taken by all the saves and the child's last listing.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE (run.finished()) << run.howItEnded();
    long listings = 0, withTemporary = 0;
    std::string first;
    std::istringstream (run.report) >> listings >> withTemporary >> first;
    std::cout << "[ preset  ] " << saves << " saves in " << seconds << " s; the other process listed the folder " << listings
              << " times, " << withTemporary << " of them with a temporary file" << (first.empty() ? "" : " (" + first + ")") << "\n";
    EXPECT_GT (listings, 0);
    // Every listing matched, so a temporary file was never listed.
    EXPECT_EQ (withTemporary, 0) << first;
    // After the saves, only the preset and the folder remain in the root.
    EXPECT_EQ (namesIn (root), (std::vector<std::string> { "Busy.preset", "Sub" }));
}

// A save killed part-way: the other host's listing never shows its temporary file; while the
// writer is only stopped, its file is a save in progress and stays; once it is dead, the next
// save in the folder removes it.
TEST_F (PresetFixture, ASaveKilledPartWayLeavesNothingListedAndTheNextSaveCleansUp)
{
    // Kept exists, with its first content, before the writer starts.
    presets->savePreset ("Kept");
    alerts.clear();
    // A child saves Kept with new content under a 64-byte file size limit, so its write stops
    // part-way.
    const pid_t writer = ::fork();
    if (writer == 0)
    {
        // The write stops past 64 bytes, with its temporary file open.
        rlimit none {};
        ::setrlimit (RLIMIT_CORE, &none);
        // The handler stops the child inside the write instead of letting the signal end it.
        std::signal (SIGXFSZ, stopInsideTheWrite);
        const rlimit small { 64, 64 };
        ::setrlimit (RLIMIT_FSIZE, &small);
        set ("reduction", 77.0f);
        // Only the child reaches this save; the parent waits below.
        presets->savePreset ("Kept");
        ::_exit (0);
    }
    ASSERT_GT (writer, 0);
    int status = 0;
    // WUNTRACED makes waitpid return when the child stops, not only when it ends.
    ASSERT_EQ (::waitpid (writer, &status, WUNTRACED), writer);
    ASSERT_TRUE (WIFSTOPPED (status)) << "the writer stops inside its write";
    const auto inProgress = namesIn (root);
    // Kept.preset and the stopped writer's temporary file.
    EXPECT_EQ (inProgress.size(), 2u) << "the preset and the writer's temporary file";

    const std::vector<juce::String> kept { "Kept Kept" };
    // The temporary file is not listed.
    EXPECT_EQ (describe (presets->getPresetTree()), kept);
    // A save while the writer is only stopped leaves its temporary file, making three entries.
    EXPECT_TRUE (presets->savePreset ("Second"));
    EXPECT_EQ (namesIn (root).size(), 3u) << "a save in progress elsewhere is left alone";

    ::kill (writer, SIGKILL);
    // Reaps the killed writer, so its process is gone before the next save.
    ASSERT_EQ (::waitpid (writer, &status, 0), writer);
    const std::vector<juce::String> both { "Kept Kept", "Second Second" };
    EXPECT_EQ (describe (presets->getPresetTree()), both);
    // This save finds the dead writer's file and removes it.
    EXPECT_TRUE (presets->savePreset ("Third"));
    EXPECT_EQ (namesIn (root), (std::vector<std::string> { "Kept.preset", "Second.preset", "Third.preset" }))
        << "the dead writer's file is gone";
    // Kept loads without the writer's 77, so the part-way save left the old file whole.
    EXPECT_TRUE (presets->loadPresetFile ("Kept")) << "the old preset is whole";
    EXPECT_NE (value ("reduction"), 77.0f);
}

// A leftover of the right name that nobody holds is removed; anything else that merely looks like
// one is not.
TEST_F (PresetFixture, OnlyAbandonedTemporaryFilesAreRemoved)
{
    // A leftover of the right form, the same form with an x in its first number, the user's own
    // .tmp file, and a link of the right form to a file outside the root.
    writeFile (".pellucida-preset-123-4.tmp", "left by a crash");
    writeFile (".pellucida-preset-12x-4.tmp", "not one of ours");
    writeFile ("Mine.tmp", "the user's");
    const auto target = folder.file ("elsewhere.tmp");
    ASSERT_TRUE (target.replaceWithText ("not in the folder"));
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), (root.getFullPathName() + "/.pellucida-preset-9-9.tmp").toRawUTF8()), 0);
    // The save cleans the folder, and only the first leftover is removed.
    EXPECT_TRUE (presets->savePreset ("Fresh"));
    EXPECT_EQ (namesIn (root), (std::vector<std::string> { ".pellucida-preset-12x-4.tmp", ".pellucida-preset-9-9.tmp", "Fresh.preset", "Mine.tmp" }));
    // The link's target outside the root is untouched.
    EXPECT_TRUE (target.existsAsFile());
}

// Saving over a preset that is a symbolic link writes the file it names, as the preferences do.
TEST_F (PresetFixture, SavingOverALinkedPresetWritesThroughTheLink)
{
    TestFolder outside;
    const auto target = outside.file ("Shared.preset");
    ASSERT_TRUE (target.replaceWithText ("<PARAMETERS/>"));
    // A set mode, so the test can show the save keeps it.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
    const auto link = root.getFullPathName() + "/Linked.preset";
    ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), link.toRawUTF8()), 0);

    set ("reduction", 42.0f);
    // The save writes through the link.
    EXPECT_TRUE (presets->savePreset ("Linked"));
    struct stat info {};
    ASSERT_EQ (::lstat (link.toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISLNK (info.st_mode)) << "still a link";
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    // The target's permission bits are kept.
    EXPECT_EQ (info.st_mode & 07777, 0640u);
    auto xml = juce::parseXML (target);
    ASSERT_NE (xml, nullptr);
    auto* reduction = xml->getChildByAttribute ("id", "reduction");
    ASSERT_NE (reduction, nullptr) << "the file the link names was written";
    EXPECT_EQ (reduction->getDoubleAttribute ("value"), 42.0);
    // No temporary or extra file is left beside the target.
    EXPECT_EQ (namesIn (outside.root()), std::vector<std::string> { "Shared.preset" });
}

namespace
{
/** Everything below `folder`, links not followed: each path with what it is (a link and where it
    leads, a folder, a file and its content). */
std::map<std::string, std::string> contentsOf (const juce::File& folder)
{
    // Maps each relative path to "link to <target>", "folder" or "file: <content>", so two
    // snapshots compare everything, link targets included.
    std::map<std::string, std::string> contents;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        const auto path = f.getFullPathName().toStdString();
        std::string what;
        struct stat info {};
        // readlink adds no terminating zero, so the length it returns is used, and a failure (-1)
        // becomes 0.
        char target[4096] {};
        if (::lstat (path.c_str(), &info) != 0)
            what = "missing";
        else if (S_ISLNK (info.st_mode))
            what = "link to " + std::string (target, size_t (std::max<ssize_t> (0, ::readlink (path.c_str(), target, sizeof (target)))));
        else if (S_ISDIR (info.st_mode))
            what = "folder";
        else
            what = "file: " + f.loadFileAsString().toStdString();
        contents[f.getRelativePathFrom (folder).toStdString()] = what;
    }
    return contents;
}

// Resolves every link in the path. A path that does not resolve, such as a target that does not
// exist, is returned as given.
std::string withoutLinks (const std::string& path)
{
    char* canonical = ::realpath (path.c_str(), nullptr);
    const std::string result = canonical != nullptr ? canonical : path;
    std::free (canonical);
    return result;
}
} // namespace

// A preset that is a link (a shared pack's "Pad.preset" may lead anywhere) is saved through only
// to a regular file whose name ends in ".preset". Anything else is refused with a message that
// names where the link leads, and is left as it was.
TEST_F (PresetFixture, ALinkedPresetIsSavedThroughOnlyToAPresetFile)
{
    // Outside the root: a text file, a folder named like a preset, two preset files, a link Hop to
    // Real.preset, a link Chain.preset to notes.txt, and a folder Pack.
    TestFolder outside;
    const auto out = outside.root().getFullPathName();
    ASSERT_TRUE (outside.file ("notes.txt").replaceWithText ("my notes\n"));
    ASSERT_TRUE (outside.file ("Kit.preset").createDirectory());
    ASSERT_TRUE (outside.file ("Real.preset").replaceWithText ("<PARAMETERS/>"));
    ASSERT_TRUE (outside.file ("Shared.preset").replaceWithText ("<PARAMETERS/>"));
    ASSERT_TRUE (outside.file ("Pack").createDirectory());
    ASSERT_EQ (symlink ("Real.preset", (out + "/Hop").toRawUTF8()), 0);
    ASSERT_EQ (symlink ("notes.txt", (out + "/Chain.preset").toRawUTF8()), 0);
    // A linked folder holding a link that goes up from where the folder really is.
    ASSERT_EQ (symlink ("../Shared.preset", (out + "/Pack/Up.preset").toRawUTF8()), 0);
    // Pack in the root leads to the outside Pack. The "../" of Up.preset inside it goes up from
    // the outside folder, to Shared.preset there, not from the root.
    ASSERT_EQ (symlink ((out + "/Pack").toRawUTF8(), (root.getFullPathName() + "/Pack").toRawUTF8()), 0);

    struct Case
    {
        const char* preset;  // its relative path; a link is made in the root when `linkTo` is set
        juce::String linkTo; // what the link holds
        juce::String leadsTo; // the file the link finally names
        const char* refusal; // in the message of a refused save; none for a save that is written
    };
    // Refused: a text file, a link ending in .preset that leads on to a text file, a folder, a
    // device, and a target that does not exist. Saved: a chain of two links that ends at a preset
    // file, and a link reached through a linked folder.
    const Case cases[] = {
        { "Pad", out + "/notes.txt", out + "/notes.txt", "which is not a preset file" },
        { "Chained", out + "/Chain.preset", out + "/notes.txt", "which is not a preset file" },
        { "Kit", out + "/Kit.preset", out + "/Kit.preset", "which is a folder" },
        { "Null", "/dev/null", "/dev/null", "which is a device" },
        { "Gone", out + "/Gone.preset", out + "/Gone.preset", "where there is no file" },
        { "Hopping", out + "/Hop", out + "/Real.preset", nullptr },
        { "Pack/Up", {}, out + "/Shared.preset", nullptr },
    };
    // Current is saved and the live value changed, so a refused save must keep the path Current
    // and this reference state.
    presets->savePreset ("Current");
    const auto loaded = presets->loadedState;
    set ("reduction", 37.0f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);
        if (c.linkTo.isNotEmpty())
            ASSERT_EQ (symlink (c.linkTo.toRawUTF8(), presetFile (c.preset).getFullPathName().toRawUTF8()), 0);
        // What the outside folder holds before the save, link targets and file contents included.
        const auto before = contentsOf (outside.root());
        struct stat device {};
        // /dev/null's device number, to show afterwards that it is still that character device.
        ASSERT_EQ (::stat ("/dev/null", &device), 0);
        alerts.clear();

        const bool saved = presets->savePreset (c.preset);
        // A save reports exactly once, whether it is written or refused.
        ASSERT_EQ (alerts.size(), 1u);
        struct stat info {};
        ASSERT_EQ (::lstat (presetFile (c.preset).getFullPathName().toRawUTF8(), &info), 0);
        // The link itself is never replaced.
        EXPECT_TRUE (S_ISLNK (info.st_mode)) << "still a link";
        if (c.refusal == nullptr)
        {
            EXPECT_TRUE (saved) << alerts[0];
            EXPECT_EQ (alerts[0], (Alert { "Preset Saved", "Preset Name : " + juce::String (c.preset) }));
            // The final target, Real.preset or the outside Shared.preset, holds the saved value.
            auto xml = juce::parseXML (juce::File (c.leadsTo));
            ASSERT_NE (xml, nullptr);
            auto* reduction = xml->getChildByAttribute ("id", "reduction");
            ASSERT_NE (reduction, nullptr) << "the file the link names was written";
            EXPECT_EQ (reduction->getDoubleAttribute ("value"), 37.0);
            EXPECT_EQ (currentPath(), c.preset);
            // Up.preset was resolved from where Pack really is, not from the root.
            EXPECT_FALSE (juce::File (root.getFullPathName() + "/Shared.preset").exists());
            continue;
        }
        EXPECT_FALSE (saved);
        EXPECT_EQ (alerts[0].title, "Error");
        // The message names the final target with every link resolved. For Gone, which does not
        // exist, the path is used as given.
        const auto expectedStart = "Preset saving process failed.\n" + juce::String (withoutLinks (c.leadsTo.toStdString())) + ": ";
        EXPECT_TRUE (alerts[0].message.startsWith (expectedStart)) << alerts[0].message << "\nexpected to start with " << expectedStart;
        EXPECT_TRUE (alerts[0].message.contains (c.refusal)) << alerts[0].message;
        EXPECT_EQ (contentsOf (outside.root()), before) << "what the link leads to is left as it was";
        EXPECT_EQ (::stat ("/dev/null", &info), 0);
        EXPECT_EQ (info.st_rdev, device.st_rdev);
        EXPECT_TRUE (S_ISCHR (info.st_mode));
        EXPECT_EQ (currentPath(), "Current");
        EXPECT_EQ (presets->loadedState, loaded);
    }
}

// Names: a leading "~" is an ordinary character, and a name may be as long as a file name takes.
TEST_F (PresetFixture, TildeAndLongNames)
{
    // A leading "~" works through every operation.
    EXPECT_TRUE (presets->savePreset ("~Tilde"));
    EXPECT_TRUE (juce::File (root.getFullPathName() + "/~Tilde.preset").existsAsFile());
    EXPECT_EQ (describe (presets->getPresetTree()), std::vector<juce::String> { "~Tilde ~Tilde" });
    EXPECT_TRUE (presets->loadPresetFile ("~Tilde"));
    EXPECT_EQ (presets->renamePreset ("~Tilde", "~Other"), "~Other");
    EXPECT_TRUE (presets->deletePreset ("~Other"));
    EXPECT_TRUE (namesIn (root).empty());

    alerts.clear();
    // 248 bytes is the longest name accepted; with the 7 bytes of ".preset", the file name is 255
    // bytes.
    const auto longest = juce::String::repeatedString ("n", 248);
    const auto wide = juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x82\xac"), 82) + "ab"; // 3 bytes each: 248
    // Each is saved, in the root and in a subfolder.
    for (const auto& name : { longest, wide, "Sub/" + longest })
    {
        EXPECT_TRUE (presets->savePreset (name)) << name.getNumBytesAsUTF8();
        EXPECT_TRUE (presets->getPresetFile (name).existsAsFile());
    }
    // The two long presets, the Sub folder, and the preset inside it.
    EXPECT_EQ (describe (presets->getPresetTree()).size(), 4u);
    EXPECT_TRUE (presets->loadPresetFile (wide));

    // The first two are one byte over and the third has a 256-byte folder name. The message gives
    // the limit for a name, 248 bytes, or for a folder, 255 bytes.
    for (const auto& name : { longest + "n", wide + "c", juce::String::repeatedString ("f", 256) + "/Kick" })
    {
        alerts.clear();
        EXPECT_FALSE (presets->savePreset (name));
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].title, "Error");
        EXPECT_TRUE (alerts[0].message.startsWith ("Preset saving process failed.\n")) << alerts[0].message;
        EXPECT_TRUE (alerts[0].message.contains (name.endsWith ("Kick") ? "255 bytes" : "248 bytes")) << alerts[0].message;
    }
    // The refused saves wrote nothing: still the two presets and Sub.
    EXPECT_EQ (namesIn (root).size(), 3u);

    alerts.clear();
    // 100 characters of 3 bytes each make 300 bytes, so the rename is refused under the same
    // limit.
    EXPECT_EQ (presets->renamePreset (wide, juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x82\xac"), 100)), "");
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_TRUE (alerts[0].message.startsWith ("Preset rename failed.\n")) << alerts[0].message;
    EXPECT_TRUE (alerts[0].message.contains ("248 bytes")) << alerts[0].message;
}

// A name holding a character XML cannot hold (a control character, U+FFFE, U+FFFF) would be the
// saved file's "presetPath", and no load would take that file: such a save is refused with a
// message and writes nothing, whether the name is typed or is that of a file already there (a
// file renamed by hand loads; it cannot be saved under its name). A project whose current preset
// has such a name still saves everything else it holds.
TEST (PresetProject, ANameAPresetFileCannotHoldIsRefusedAtTheSave)
{
    PellucidaProcessor p;
    std::vector<Alert> alerts;
    p.presetManager->showStyledAlert = [&] (const juce::String& t, const juce::String& m) { alerts.push_back ({ t, m }); };
    // The names below hold characters of the kinds the comment above names.
    const auto control = juce::String::fromUTF8 ("a\x01" "b");
    const auto nonCharacter = juce::String::fromUTF8 ("x\xEF\xBF\xBF");
    const auto renamed = presetRootFolder.getChildFile (control + ".preset");
    // A file under such a name, holding a different presetPath. It loads, and its file name
    // becomes the current path.
    ASSERT_TRUE (renamed.replaceWithText ("<PARAMETERS presetPath=\"Old\"><PARAM id=\"reduction\" value=\"25\"/></PARAMETERS>"));
    ASSERT_TRUE (p.presetManager->loadPresetFile (control)) << "a file renamed so loads";
    ASSERT_FLOAT_EQ (Pellucida::test::plain (p, "reduction"), 25.0f);
    const auto renamedBefore = renamed.loadFileAsString();

    // Typed names, the name of the file already there, and one in a subfolder: each is refused
    // before anything is written.
    for (const auto& name : { control, nonCharacter, "Sub/" + control, juce::String::fromUTF8 ("y\xEF\xBF\xBE") })
    {
        SCOPED_TRACE (name.toStdString());
        alerts.clear();
        Pellucida::test::setPlain (p, "reduction", 30.0f);
        EXPECT_FALSE (p.presetManager->savePreset (name));
        ASSERT_EQ (alerts.size(), 1u);
        EXPECT_EQ (alerts[0].title, "Error");
        EXPECT_TRUE (alerts[0].message.startsWith ("Preset saving process failed.\n")) << alerts[0].message;
        EXPECT_TRUE (alerts[0].message.contains ("control character")) << alerts[0].message;
        // The current path stays that of the loaded file.
        EXPECT_EQ (p.presetManager->currentPresetPath.toString(), control) << "the current preset stays";
    }
    EXPECT_EQ (renamed.loadFileAsString(), renamedBefore) << "the file renamed by hand is left as it was";
    EXPECT_FALSE (presetRootFolder.getChildFile (nonCharacter + ".preset").exists());
    // The refused subfolder save made no folder.
    EXPECT_FALSE (presetRootFolder.getChildFile ("Sub").exists());

    // The project: its unknown content is saved, the preset path it cannot hold is not.
    Pellucida::test::restoreState (p, Pellucida::test::containerFor ("<PARAMETERS note=\"kept\"><PARAM id=\"reduction\" value=\"35\"/>"
                                                                     "<FUTURE a=\"1\"/></PARAMETERS>"));
    // Sets the current path directly, and it shows in the state's presetPath property.
    p.presetManager->currentPresetPath = control;
    ASSERT_EQ (p.valueTreeState.state.getProperty ("presetPath").toString(), control);
    PellucidaProcessor reopened;
    // Saves and restores the project, which must load with its unknown attribute and element
    // intact.
    Pellucida::test::restoreState (reopened, Pellucida::test::saveState (p));
    ASSERT_TRUE (reopened.lastStateTaken());
    EXPECT_FLOAT_EQ (Pellucida::test::plain (reopened, "reduction"), 35.0f);
    const auto xml = Pellucida::test::stateXml (Pellucida::test::saveState (reopened));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("note"), "kept");
    EXPECT_NE (xml->getChildByName ("FUTURE"), nullptr);
    // The preset path the project cannot hold is left out of the saved project.
    EXPECT_FALSE (xml->hasAttribute ("presetPath"));
    renamed.deleteFile();
}

// A file or folder name that is not well-formed UTF-8 is not listed: the framework reads an
// overlong form as the plain character, so "K\xC1\xA9ck.preset" was listed as a second "Kick"
// that loaded Kick.preset, and a folder named with an overlong ".." as "..", whose presets no load
// takes. Every name listed loads that very file.
TEST_F (PresetFixture, NamesThatAreNotWellFormedUtf8AreNotListed)
{
    // The one well-formed name, with mix 0.2.
    writeFile ("Kick.preset", "<PARAMETERS><PARAM id=\"mix\" value=\"0.2\"/></PARAMETERS>");
    const std::string badNames[] = {
        "K\xC1\xA9" "ck.preset",       // 'i' in two bytes
        "Sn\xE0\x81\xA1re.preset",     // 'a' in three bytes
        "Hat\xED\xA0\x80.preset",      // an encoded surrogate
        "Tom\xF4\x90\x80\x80.preset", // beyond U+10FFFF
        "\xC0\xAE\xC0\xAE/Deep.preset", // a folder named ".." in overlong forms
        "\xC0\xAF/Slash.preset",        // a folder named "/"
    };
    // Each bad file holds mix 0.9, so a load that took one of them would show.
    const std::string content = "<PARAMETERS><PARAM id=\"mix\" value=\"0.9\"/></PARAMETERS>";
    for (const auto& name : badNames)
    {
        const auto path = root.getFullPathName().toStdString() + "/" + name;
        // A name with a folder part gets that folder made first, from the raw bytes.
        if (const auto slash = name.find ('/'); slash != std::string::npos)
            ASSERT_EQ (::mkdir ((root.getFullPathName().toStdString() + "/" + name.substr (0, slash)).c_str(), 0700), 0);
        // fopen and mkdir take the bytes as they are, without the framework's string handling.
        FILE* file = std::fopen (path.c_str(), "wb");
        ASSERT_NE (file, nullptr) << name;
        std::fwrite (content.data(), 1, content.size(), file);
        std::fclose (file);
    }
    // Only Kick is listed.
    EXPECT_EQ (describe (presets->getPresetTree()), std::vector<juce::String> { "Kick Kick" });
    set ("mix", 0.5f);
    // Kick loads its own file: mix 0.2, not 0.9.
    EXPECT_TRUE (presets->loadPresetFile ("Kick"));
    EXPECT_FLOAT_EQ (value ("mix"), 0.2f);
}
