// A bundle whose plug-in cannot load its models, as a damaged install leaves it (a model file
// missing or cut short, the folder of the models or the runtime gone): the tools that would run
// audio through it say so before the work and end with status 1, writing nothing; the plug-in
// itself, in a host without a window, says so on the standard error stream.
#include "Artefacts.h"
#include "TempFolder.h"

#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
namespace fs = std::filesystem;

// The model files, with the rate at which each is the one the plug-in loads.
struct ModelFile
{
    const char* name;
    const char* rate;
    const char* rates; // the family, as the messages name it
};
const ModelFile modelFiles[] = {
    { "common1.rsc", "44100", "44.1 and 22.05 kHz" }, { "table.rsc", "44100", "44.1 and 22.05 kHz" },
    { "common2.rsc", "48000", "48 and 24 kHz" },      { "style.rsc", "48000", "48 and 24 kHz" },
    { "sec1.rsc", "88200", "88.2 and 176.4 kHz" },    { "paramAtt.rsc", "88200", "88.2 and 176.4 kHz" },
    { "sec2.rsc", "96000", "96 and 192 kHz" },        { "paramRel.rsc", "96000", "96 and 192 kHz" },
};

/** A copy of the built bundle in `folder`: its folders made anew, its files symbolic links to the
    built ones (the plug-in finds its models and runtime beside the path it is loaded by), so that
    a file can be taken out or replaced by a damaged copy. Returns the bundle's path. */
fs::path linkedBundle (const fs::path& folder)
{
    const fs::path built = builtBundle().getFullPathName().toStdString();
    const auto bundle = folder / "Pellucida.vst3";
    for (const auto& entry : fs::recursive_directory_iterator (built))
    {
        const auto target = bundle / entry.path().lexically_relative (built);
        if (entry.is_directory())
            fs::create_directories (target);
        else
            fs::create_symlink (entry.path(), target);
    }
    return fs::canonical (bundle);
}

/** Replaces the link with a copy of the first half of its file. */
void cutShort (const fs::path& file)
{
    const auto original = fs::read_symlink (file);
    fs::remove (file);
    fs::copy_file (original, file);
    fs::resize_file (file, fs::file_size (original) / 2);
}

std::string contentOf (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::string header (const char* tool, const fs::path& bundle, const char* consequence)
{
    return std::string (tool) + "the plug-in in " + bundle.string() + " cannot load its models, so it would pass the audio "
           "through unprocessed; " + consequence + ":\n";
}

// Each model file missing or cut short, through the render at its family's rate: status 1 and the
// file named, before anything is rendered; the --out that was there keeps its bytes. The bundle
// as it was built renders. Before, each rendered the input unprocessed (delayed by 256 samples)
// and exited with 0, saying nothing.
TEST (DamagedModels, TheRenderRefusesABundleWhoseModelsCannotBeLoaded)
{
    struct Case
    {
        std::string what;
        const char* rate;
        std::function<void (const fs::path&)> damage; // given the bundle
        std::string says;                             // the line after the header ('@' the bundle)
    };
    std::vector<Case> cases { { "nothing damaged", "48000", [] (const fs::path&) {}, "" } };
    for (const auto& file : modelFiles)
    {
        cases.push_back ({ std::string (file.name) + " missing", file.rate,
                           [&file] (const fs::path& b) { fs::remove (b / "Contents/Resources" / file.name); },
                           std::string ("  ") + file.rates + ": @/Contents/Resources/" + file.name + " is missing\n" });
        cases.push_back ({ std::string (file.name) + " cut short", file.rate,
                           [&file] (const fs::path& b) { cutShort (b / "Contents/Resources" / file.name); },
                           std::string ("  ") + file.rates + ": @/Contents/Resources/" + file.name
                               + " is damaged: ONNX Runtime cannot read its model (" });
    }
    cases.push_back ({ "the models' folder missing", "48000",
                       [] (const fs::path& b) { fs::remove_all (b / "Contents/Resources"); },
                       "  48 and 24 kHz: @/Contents/Resources is missing (the folder of the model files)\n" });
    cases.push_back ({ "the runtime missing", "48000",
                       [] (const fs::path& b) { fs::remove_all (b / "Contents/Frameworks"); },
                       "  48 and 24 kHz: ONNX Runtime cannot be loaded (" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const fs::path folder = temp.file ("x").getFullPathName().toStdString();
        const auto bundle = linkedBundle (folder);
        c.damage (bundle);
        const auto out = folder / "out.wav";
        { std::ofstream (out) << "the user's file"; }

        const auto run = test::runTool ({ PELLUCIDA_E2E_RENDER, "--bundle", bundle.string(), "--rate", c.rate, "--out", out.string() });
        if (c.says.empty())
        {
            EXPECT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;
            EXPECT_NE (contentOf (out), "the user's file");
            continue;
        }
        auto says = c.says;
        if (const auto at = says.find ('@'); at != std::string::npos)
            says.replace (at, 1, bundle.string());
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (run.output.rfind (header ("pellucida-render: error: ", bundle, "nothing is rendered") + says, 0), 0u) << run.output;
        EXPECT_EQ (contentOf (out), "the user's file");
    }
}

// The automation check runs the shipped models at 48 kHz: either file of that pair missing or cut
// short ends it with status 1 before it copies the bundle (nothing in its temporary folder).
// Before, it measured its gain-model copy and then printed "differ by at most 0" for the shipped
// models, status 0. The soundcheck measures every family: a damaged 96 kHz file ends it likewise
// at once (before, it printed its tables after minutes, with figures of unprocessed audio).
TEST (DamagedModels, TheMeasuringToolsRefuseABundleWhoseModelsCannotBeLoaded)
{
    struct Case
    {
        const char* tool;
        const char* file;
        bool cut;
        std::string says;
    };
    const std::string automationCheck = "pellucida-automation-check: ", soundCheck = "pellucida-soundcheck: ";
    const Case cases[] = {
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "common2.rsc", false, "  48 and 24 kHz: @/Contents/Resources/common2.rsc is missing\n" },
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "style.rsc", false, "  48 and 24 kHz: @/Contents/Resources/style.rsc is missing\n" },
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "common2.rsc", true,
          "  48 and 24 kHz: @/Contents/Resources/common2.rsc is damaged: ONNX Runtime cannot read its model (" },
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "style.rsc", true,
          "  48 and 24 kHz: @/Contents/Resources/style.rsc is damaged: ONNX Runtime cannot read its model (" },
        { PELLUCIDA_E2E_SOUNDCHECK, "paramRel.rsc", true,
          "  96 and 192 kHz: @/Contents/Resources/paramRel.rsc is damaged: ONNX Runtime cannot read its model (" },
    };
    for (const auto& c : cases)
    {
        const bool soundcheck = std::string (c.tool) == PELLUCIDA_E2E_SOUNDCHECK;
        SCOPED_TRACE (std::string (soundcheck ? "soundcheck, " : "automation check, ") + c.file + (c.cut ? " cut short" : " missing"));
        TempFolder temp;
        const fs::path folder = temp.file ("x").getFullPathName().toStdString();
        const auto bundle = linkedBundle (folder);
        const auto file = bundle / "Contents/Resources" / c.file;
        if (c.cut)
            cutShort (file);
        else
            fs::remove (file);
        const auto temporary = folder / "tmp";
        fs::create_directory (temporary);

        std::vector<std::string> command { c.tool };
        if (soundcheck)
            command.push_back ("--bundle");
        command.push_back (bundle.string());
        const auto run = test::runTool (command, { "TMPDIR=" + temporary.string() });
        auto says = c.says;
        says.replace (says.find ('@'), 1, bundle.string());
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (run.output.rfind (header (soundcheck ? soundCheck.c_str() : automationCheck.c_str(), bundle, "nothing is measured") + says, 0),
                   0u)
            << run.output;
        EXPECT_TRUE (fs::is_empty (temporary)) << "left in its temporary folder";
    }
}

// The plug-in in a host that has no display, with the 48 kHz pair missing, at a rate that needs no
// models (the render passes it through and says so with status 3): one line on the standard error
// stream says which models cannot be loaded, why, and what becomes of the audio, once; the host
// lives on. Before, nothing was said. (The pre-roll gives the plug-in's periodic thread, which
// tells the host once it has been prepared, time to run while the host plays.)
TEST (DamagedModels, ThePluginSaysSoWhereNoWindowCanBeMade)
{
    // A display number no server serves on this machine: with DISPLAY naming it, the framework
    // tries that display only.
    const std::string display = ":59174";
    ASSERT_FALSE (fs::exists ("/tmp/.X11-unix/X" + display.substr (1))) << "a display server serves " << display;
    TempFolder temp;
    const fs::path folder = temp.file ("x").getFullPathName().toStdString();
    const auto bundle = linkedBundle (folder);
    fs::remove (bundle / "Contents/Resources/style.rsc");
    for (const char* name : { "home", "tmp", "run" })
        fs::create_directory (folder / name);

    const auto run = test::runTool ({ "/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "HOME=" + (folder / "home").string(),
                                      "TMPDIR=" + (folder / "tmp").string(), "XDG_RUNTIME_DIR=" + (folder / "run").string(),
                                      "DISPLAY=" + display, PELLUCIDA_E2E_RENDER, "--bundle", bundle.string(), "--rate", "32000",
                                      "--preroll", "1500", "--out", (folder / "out.wav").string() });
    const std::string line = "Pellucida: the models for 48 and 24 kHz cannot be loaded: " + bundle.string()
                             + "/Contents/Resources/style.rsc is missing; audio at those rates passes through unprocessed (no "
                               "window to show this in: no display)\n";
    EXPECT_TRUE (run.exited && run.exitCode == 3) << run.howItEnded() << "\n" << run.output;
    EXPECT_NE (run.output.find (line), std::string::npos) << run.output;
    EXPECT_EQ (run.output.find (line), run.output.rfind (line)) << "once\n" << run.output;
}
} // namespace
} // namespace Pellucida::e2e
