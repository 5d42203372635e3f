// The preset service: files, listing, load, save, rename, delete, folders, the modified
// marker, path refusals and symbolic links. Every test keeps its presets root in its own
// temporary folder.
#include "TestFolder.h"

#include "core/processor/Parameters.h"
#include "core/processor/PellucidaProcessor.h"
#include "core/processor/PluginStatics.h"
#include "core/presets/PresetManager.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState state;
};

struct Alert
{
    juce::String title, message;
    bool operator== (const Alert& other) const { return title == other.title && message == other.message; }
};

std::ostream& operator<< (std::ostream& os, const Alert& a)
{
    return os << a.title << " / " << a.message;
}

struct PresetFixture : public testing::Test
{
    TestFolder folder;
    juce::File root = folder.file ("Documents/Tarquinworks/Pellucida/Presets");
    ParameterHost host;
    juce::CriticalSection lock;
    std::unique_ptr<PresetManager> presets;
    std::vector<Alert> alerts;

    void SetUp() override { presets = makeManager (root); }

    std::unique_ptr<PresetManager> makeManager (const juce::File& presetsRoot)
    {
        auto manager = std::make_unique<PresetManager> (host.state, abExcludedParameterIds, lock, presetsRoot);
        manager->showStyledAlert = [this] (const juce::String& t, const juce::String& m) { alerts.push_back ({ t, m }); };
        return manager;
    }

    void set (const char* id, float plainValue)
    {
        auto* p = host.state.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    float value (const char* id) const { return host.state.getRawParameterValue (id)->load(); }

    juce::String currentPath() const { return presets->currentPresetPath.toString(); }

    Alert lastAlert() const { return alerts.empty() ? Alert {} : alerts.back(); }

    juce::File presetFile (const juce::String& relative) const { return juce::File (root.getFullPathName() + "/" + relative + ".preset"); }

    void writeFile (const juce::String& relative, const juce::String& text) const
    {
        auto file = juce::File (root.getFullPathName() + "/" + relative);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    /** Every file below the test folder, as paths relative to it. */
    juce::StringArray allFiles() const
    {
        juce::StringArray names;
        for (const auto& f : folder.root().findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder.root()));
        names.sort (false);
        return names;
    }
};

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
    EXPECT_FALSE (presets->loadedState.isValid());
    EXPECT_TRUE (presets->isCurrentPresetModified()) << "nothing loaded or saved yet: the live state differs from none";
}

TEST_F (PresetFixture, SaveIntoASubFolderAndList)
{
    set ("reduction", 77.0f);
    presets->savePreset ("Drums/Kick");
    EXPECT_EQ (lastAlert(), (Alert { "Preset Saved", "Preset Name : Drums/Kick" }));
    EXPECT_TRUE (presetFile ("Drums/Kick").existsAsFile());
    EXPECT_EQ (currentPath(), "Drums/Kick");

    const auto tree = presets->getPresetTree();
    EXPECT_TRUE (tree.isFolder);
    EXPECT_TRUE (tree.name.isEmpty() && tree.path.isEmpty());
    EXPECT_EQ (describe (tree), (std::vector<juce::String> { "[Drums] Drums", "  Kick Drums/Kick" }));
}

TEST_F (PresetFixture, SavedFileFormat)
{
    set ("autogain", 1.0f);
    presets->savePreset ("Bass");
    const auto text = presetFile ("Bass").loadFileAsString();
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
    EXPECT_EQ (ids.size(), 8);
}

TEST_F (PresetFixture, LoadKeepsExcludedValuesAndDefaultsTheMissingOnes)
{
    writeFile ("Old.preset", "<PARAMETERS presetPath=\"Somewhere/Else\">"
                             "<PARAM id=\"reduction\" value=\"12\"/>"
                             "<PARAM id=\"autogain\" value=\"1\"/>"
                             "<PARAM id=\"host_bypass\" value=\"1\"/></PARAMETERS>");
    set ("mix", 0.2f);
    set ("autogain_mode", 0.0f);
    set ("host_bypass", 0.0f);
    host.undoManager.beginNewTransaction();
    set ("output_trim", 3.0f);
    host.state.copyState(); // the edit reaches the undo history
    ASSERT_TRUE (host.undoManager.canUndo());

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
    presets->savePreset ("A");
    EXPECT_FALSE (presets->isCurrentPresetModified());
    set ("autogain", 1.0f);
    set ("host_bypass", 1.0f);
    EXPECT_FALSE (presets->isCurrentPresetModified()) << "excluded parameters do not count";
    set ("reduction", 12.0f);
    EXPECT_TRUE (presets->isCurrentPresetModified());

    presets->loadPresetFile ("A");
    EXPECT_FALSE (presets->isCurrentPresetModified());
    set ("mix", 0.5f);
    EXPECT_TRUE (presets->isCurrentPresetModified());
}

TEST_F (PresetFixture, FailedLoadsChangeNothing)
{
    set ("reduction", 30.0f);
    presets->savePreset ("Good");
    alerts.clear();
    writeFile ("Text.preset", "no xml here");
    writeFile ("Other.preset", "<SETTINGS><PARAM id=\"reduction\" value=\"5\"/></SETTINGS>");
    ASSERT_TRUE (presetFile ("Folder").createDirectory());
    set ("reduction", 40.0f);

    for (const char* name : { "Text", "Other", "Folder", "Missing", "" })
    {
        SCOPED_TRACE (name);
        presets->loadPresetFile (name);
        EXPECT_FLOAT_EQ (value ("reduction"), 40.0f);
        EXPECT_TRUE (host.state.state.hasType ("PARAMETERS")) << "another root type never replaces the state";
        EXPECT_EQ (currentPath(), "Good");
    }
    EXPECT_TRUE (alerts.empty());
}

TEST_F (PresetFixture, RenameRules)
{
    presets->savePreset ("Keys/Piano");
    presets->savePreset ("Keys/Organ");
    presets->loadPresetFile ("Keys/Piano");
    alerts.clear();

    presets->renamePreset ("Keys/Piano", "  Grand: Piano  ");
    EXPECT_TRUE (presetFile ("Keys/Grand Piano").existsAsFile());
    EXPECT_FALSE (presetFile ("Keys/Piano").exists());
    EXPECT_EQ (currentPath(), "Keys/Grand Piano");
    EXPECT_TRUE (alerts.empty());

    presets->renamePreset ("Keys/Grand Piano", "Organ");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "A preset with that name already exists." }));
    EXPECT_TRUE (presetFile ("Keys/Grand Piano").existsAsFile());
    EXPECT_EQ (currentPath(), "Keys/Grand Piano");

    alerts.clear();
    presets->renamePreset ("Keys/Grand Piano", "/\\?:");
    presets->renamePreset ("Keys/Missing", "New");
    EXPECT_TRUE (alerts.empty()) << "nothing happens";
    EXPECT_TRUE (presetFile ("Keys/Grand Piano").existsAsFile());

    presets->renamePreset ("Keys/Organ", "Church Organ");
    EXPECT_EQ (currentPath(), "Keys/Grand Piano") << "another preset's rename leaves the current path";

    // File names differ by case here: a change of case alone is a rename.
    presets->renamePreset ("Keys/Grand Piano", "grand piano");
    EXPECT_TRUE (presetFile ("Keys/grand piano").existsAsFile());
    EXPECT_FALSE (presetFile ("Keys/Grand Piano").existsAsFile());
    EXPECT_EQ (currentPath(), "Keys/grand piano");
    EXPECT_TRUE (alerts.empty());
}

TEST_F (PresetFixture, DeleteRules)
{
    presets->savePreset ("Lead");
    const auto loaded = presets->loadedState;
    presets->deletePreset ("Lead");
    EXPECT_EQ (lastAlert(), (Alert { "Preset Deleted", "Preset Name : Lead" }));
    EXPECT_FALSE (presetFile ("Lead").exists());
    EXPECT_TRUE (currentPath().isEmpty());
    EXPECT_FALSE (host.state.state.hasProperty ("presetPath"));
    EXPECT_EQ (presets->loadedState, loaded) << "kept";

    presets->deletePreset ("Lead");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset deleting process failed." }));
    ASSERT_TRUE (presetFile ("Dir").createDirectory());
    presets->deletePreset ("Dir");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset deleting process failed." }));
    EXPECT_TRUE (presetFile ("Dir").isDirectory());
}

TEST_F (PresetFixture, FailedSaveKeepsPathStateAndFile)
{
    ASSERT_TRUE (presetFile ("Blocked").createDirectory());
    presets->savePreset ("Blocked");
    EXPECT_FALSE (host.state.state.hasProperty ("presetPath")) << "no path before, none after";
    EXPECT_FALSE (presets->loadedState.isValid());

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
        Pellucida::test::FileSizeLimit limit (64);
        presets->savePreset ("First");
    }
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset saving process failed." }));
    EXPECT_EQ (presetFile ("First").loadFileAsString(), before);
    EXPECT_EQ (presets->loadedState, loaded);
    EXPECT_EQ (presetFile ("First").getParentDirectory().findChildFiles (juce::File::findFiles, false, ".*").size(), 0)
        << "no temporary file left";
}

TEST_F (PresetFixture, PathsThatWouldLeaveTheRootAreRefused)
{
    presets->savePreset ("Current");
    alerts.clear();
    const auto filesBefore = allFiles();

    for (const char* path : { "/tmp/evil", "../evil", "Drums/../../evil", "..", "~/evil", "~root/evil", "a//b", "./evil", "Drums/" })
    {
        SCOPED_TRACE (path);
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

        EXPECT_FALSE (presets->createFolder (path, "New"));
    }
    EXPECT_FALSE (presets->createFolder ({}, ".."));
    EXPECT_FALSE (presets->createFolder ({}, "."));
    EXPECT_FALSE (presets->createFolder ({}, "  "));
    EXPECT_EQ (allFiles(), filesBefore) << "nothing written anywhere";
    EXPECT_FALSE (folder.file ("Documents/Tarquinworks/Pellucida/evil.preset").exists());
}

TEST_F (PresetFixture, NamesThatLookLikeHomeFoldersStayInside)
{
    presets->savePreset ("Pads/~Ambient");
    EXPECT_TRUE (presetFile ("Pads/~Ambient").existsAsFile());
    EXPECT_TRUE (presets->createFolder ("Pads", "~Mine"));
    EXPECT_TRUE (juce::File (root.getFullPathName() + "/Pads/~Mine").isDirectory());
}

TEST_F (PresetFixture, CreateFolder)
{
    EXPECT_TRUE (presets->createFolder ({}, "Drums"));
    EXPECT_TRUE (presets->createFolder ("Drums", "Kicks: Deep"));
    EXPECT_TRUE (juce::File (root.getFullPathName() + "/Drums/Kicks Deep").isDirectory());
    EXPECT_TRUE (presets->createFolder ("Drums", "Kicks Deep")) << "already there";
    EXPECT_TRUE (presets->createFolder ("New/Deeper", "Deepest")) << "missing parents are made";
}

TEST_F (PresetFixture, ListingOrder)
{
    for (const char* name : { "beta.preset", "Alpha.preset", "gamma.preset", "notes.txt", "zeta/x.preset", "Delta/y.preset", "alpha2/z.preset" })
        writeFile (name, "<PARAMETERS/>");
    EXPECT_EQ (describe (presets->getPresetTree()), (std::vector<juce::String> {
                   "[alpha2] alpha2", "  z alpha2/z", "[Delta] Delta", "  y Delta/y", "[zeta] zeta", "  x zeta/x",
                   "Alpha Alpha", "beta beta", "gamma gamma" }));
}

TEST_F (PresetFixture, SymbolicLinksAndDepth)
{
    TestFolder outside;
    outside.file ("Foreign").createDirectory();
    ASSERT_TRUE (outside.file ("Foreign/Stolen.preset").replaceWithText ("<PARAMETERS/>"));
    ASSERT_TRUE (outside.file ("Loose.preset").replaceWithText ("<PARAMETERS/>"));
    writeFile ("Real/Inside.preset", "<PARAMETERS/>");

    auto link = [this] (const juce::File& target, const juce::String& name) {
        ASSERT_EQ (symlink (target.getFullPathName().toRawUTF8(), (root.getFullPathName() + "/" + name).toRawUTF8()), 0);
    };
    link (outside.file ("Foreign"), "OutFolder");             // leads outside
    link (root, "Loop");                                       // back into the root
    link (juce::File (root.getFullPathName() + "/Real"), "Again"); // into the root again
    link (outside.file ("Loose.preset"), "OutFile.preset");   // a file outside
    link (juce::File (root.getFullPathName() + "/Real/Inside.preset"), "Shortcut.preset"); // a file inside
    link (outside.file ("Missing"), "Dangling.preset");

    EXPECT_EQ (describe (presets->getPresetTree()),
               (std::vector<juce::String> { "[Real] Real", "  Inside Real/Inside", "Shortcut Shortcut" }));

    // Deep nesting is listed down to a fixed depth.
    juce::String deep;
    for (int i = 0; i < 24; ++i)
        deep += "d" + juce::String (i) + "/";
    writeFile (deep + "Bottom.preset", "<PARAMETERS/>");
    int depth = 0;
    const PresetTreeNode* node = nullptr;
    auto tree = presets->getPresetTree();
    for (const auto& child : tree.children)
        if (child.name == "d0")
            node = &child;
    while (node != nullptr)
    {
        ++depth;
        node = node->children.empty() ? nullptr : &node->children.front();
    }
    EXPECT_EQ (depth, 16);
}

TEST_F (PresetFixture, RootThatCannotBeFoundDisablesPresets)
{
    auto disabled = makeManager (juce::File());
    EXPECT_TRUE (disabled->getPresetTree().children.empty());
    disabled->savePreset ("Kick");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset saving process failed." }));
    disabled->deletePreset ("Kick");
    EXPECT_EQ (lastAlert(), (Alert { "Error", "Preset deleting process failed." }));
    EXPECT_FALSE (disabled->createFolder ({}, "Drums"));
    EXPECT_EQ (disabled->getPresetFile ("Kick"), juce::File());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("Kick.preset").exists());
}

TEST (PresetRoot, ProcessorUsesTheDocumentsFolderOfTheUser)
{
    PellucidaProcessor p;
    EXPECT_EQ (p.presetManager->getPresetsRoot(), presetRootFolder);
    EXPECT_EQ (presetRootFolder.getFullPathName(),
               juce::String (Pellucida::test::TestHome::home()) + "/Documents/Tarquinworks/Pellucida/Presets");
    EXPECT_TRUE (presetRootFolder.isDirectory()) << "made by the processor's preset service";
}

// The editor's preset panel shows a preset as current only after the operation succeeded.
TEST_F (PresetFixture, OperationsReportTheirOutcome)
{
    EXPECT_TRUE (presets->savePreset ("Keys/Piano"));
    EXPECT_FALSE (presets->savePreset (""));
    EXPECT_FALSE (presets->savePreset ("../Outside"));
    writeFile ("Broken.preset", "not xml");

    EXPECT_TRUE (presets->loadPresetFile ("Keys/Piano"));
    EXPECT_FALSE (presets->loadPresetFile ("Keys/Missing"));
    EXPECT_FALSE (presets->loadPresetFile ("Broken"));

    EXPECT_EQ (presets->renamePreset ("Keys/Piano", " Grand "), "Keys/Grand");
    EXPECT_EQ (presets->renamePreset ("Keys/Grand", "Grand"), "Keys/Grand"); // the same name: nothing to do
    presets->savePreset ("Keys/Taken");
    EXPECT_EQ (presets->renamePreset ("Keys/Grand", "Taken"), "");
    EXPECT_EQ (presets->renamePreset ("Keys/Missing", "New"), "");
    EXPECT_EQ (presets->renamePreset ("Keys/Grand", "/"), "");

    EXPECT_TRUE (presets->deletePreset ("Keys/Grand"));
    EXPECT_FALSE (presets->deletePreset ("Keys/Grand"));
}
