// A bundle whose plug-in cannot load its models, as a damaged install leaves it (a model file
// missing or cut short, the folder of the models or the runtime gone): the tools that would run
// audio through it say so before the work and end with status 1, writing nothing; the plug-in
// itself, in a host without a window, says so on the standard error stream.
#include "Artefacts.h"
#include "LinkedBundle.h"
#include "TempFolder.h"

#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>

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

/** `command` ended (SIGKILL) should it still run after two minutes: a tool that waits for ever
    fails the test instead of holding it up. */
std::vector<std::string> withDeadline (const std::vector<std::string>& command)
{
    std::vector<std::string> limited { "/usr/bin/timeout", "--signal=KILL", "120" };
    limited.insert (limited.end(), command.begin(), command.end());
    return limited;
}

/** The command that runs `tool` on `bundle`: the render writes `out`. */
std::vector<std::string> toolOn (const std::string& tool, const fs::path& bundle, const fs::path& out)
{
    const auto name = fs::path (tool).filename().string();
    if (name == "pellucida-render")
        return withDeadline ({ tool, "--bundle", bundle.string(), "--out", out.string() });
    if (name == "pellucida-automation-check")
        return withDeadline ({ tool, bundle.string() });
    return withDeadline ({ tool, "--bundle", bundle.string() });
}

const char* const measuringTools[] { PELLUCIDA_E2E_AUTOMATION_CHECK, PELLUCIDA_E2E_SOUNDCHECK, PELLUCIDA_E2E_BUNDLE_LOAD };

std::string consequenceOf (const std::string& tool)
{
    return fs::path (tool).filename() == "pellucida-render" ? "nothing is rendered" : "nothing is measured";
}

std::string prefixOf (const std::string& tool)
{
    const auto name = fs::path (tool).filename().string();
    return name + (name == "pellucida-render" ? ": error: " : ": ");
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
    // Refused by its size before a byte of it is read (before, it was read whole: 4 GB and over
    // a minute, here cut short by the render's memory limit); a sparse file, no disk taken.
    cases.push_back ({ "style.rsc of 2000 MB", "48000",
                       [] (const fs::path& b) {
                           fs::remove (b / "Contents/Resources/style.rsc");
                           std::ofstream (b / "Contents/Resources/style.rsc");
                           fs::resize_file (b / "Contents/Resources/style.rsc", 2000ull * 1024 * 1024);
                       },
                       "  48 and 24 kHz: @/Contents/Resources/style.rsc is 2000 MB, larger than any model file (64 MB at most)\n" });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        const fs::path folder = temp.file ("x").getFullPathName().toStdString();
        const auto bundle = linkedBundle (folder);
        c.damage (bundle);
        const auto out = folder / "out.wav";
        { std::ofstream (out) << "the user's file"; }

        // Within 1 GB of address space: a model file is read whole only once its size is known to
        // be a model's.
        const auto run = test::runTool ({ "/usr/bin/prlimit", "--as=" + std::to_string (1024 * 1024 * 1024), "--",
                                          PELLUCIDA_E2E_RENDER, "--bundle", bundle.string(), "--rate", c.rate, "--out", out.string() });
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
// at once (before, it printed its tables after minutes, with figures of unprocessed audio). The
// load benchmark runs its instances at 48 kHz: a missing style.rsc ends it too (before, it printed
// the timings of dry instances, status 0).
TEST (DamagedModels, TheMeasuringToolsRefuseABundleWhoseModelsCannotBeLoaded)
{
    struct Case
    {
        const char* tool;
        const char* file;
        bool cut;
        std::string says;
    };
    const Case cases[] = {
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "common2.rsc", false, "  48 and 24 kHz: @/Contents/Resources/common2.rsc is missing\n" },
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "style.rsc", false, "  48 and 24 kHz: @/Contents/Resources/style.rsc is missing\n" },
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "common2.rsc", true,
          "  48 and 24 kHz: @/Contents/Resources/common2.rsc is damaged: ONNX Runtime cannot read its model (" },
        { PELLUCIDA_E2E_AUTOMATION_CHECK, "style.rsc", true,
          "  48 and 24 kHz: @/Contents/Resources/style.rsc is damaged: ONNX Runtime cannot read its model (" },
        { PELLUCIDA_E2E_SOUNDCHECK, "paramRel.rsc", true,
          "  96 and 192 kHz: @/Contents/Resources/paramRel.rsc is damaged: ONNX Runtime cannot read its model (" },
        { PELLUCIDA_E2E_BUNDLE_LOAD, "style.rsc", false, "  48 and 24 kHz: @/Contents/Resources/style.rsc is missing\n" },
    };
    for (const auto& c : cases)
    {
        if (std::string (c.tool).empty())
            continue; // a program not built
        const auto name = fs::path (c.tool).filename().string();
        const bool takesOption = name != "pellucida-automation-check";
        SCOPED_TRACE (name + ", " + c.file + (c.cut ? " cut short" : " missing"));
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

        std::vector<std::string> command = withDeadline ({ c.tool });
        if (takesOption)
            command.push_back ("--bundle");
        command.push_back (bundle.string());
        const auto run = test::runTool (command, { "TMPDIR=" + temporary.string() });
        auto says = c.says;
        says.replace (says.find ('@'), 1, bundle.string());
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (run.output.rfind (header ((name + ": ").c_str(), bundle, "nothing is measured") + says, 0), 0u) << run.output;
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

// A bundle reached under another name than its folder's: a link "Pellucida.vst3" to the folder
// "P-1.6.vst3" (the library keeps the plug-in's name), and a folder "Pellucida.VST3", which the
// framework loads as it loads "Pellucida.vst3". With style.rsc missing, each tool says so and ends
// with status 1 before its work. Before, the check looked for the library under the folder's own
// name (P-1.6.so) or the lower-case extension only, and skipped the bundle: the render wrote the
// input back dry (exit 0), the automation check printed "differ by at most 0", the soundcheck went
// on measuring and the load benchmark printed the timings of dry instances.
TEST (DamagedModels, ABundleUnderAnotherNameIsCheckedAsTheFrameworkLoadsIt)
{
    for (const bool linked : { true, false })
        for (const std::string tool : { PELLUCIDA_E2E_RENDER, PELLUCIDA_E2E_AUTOMATION_CHECK, PELLUCIDA_E2E_SOUNDCHECK, PELLUCIDA_E2E_BUNDLE_LOAD })
        {
            if (tool.empty())
                continue; // a program not built
            SCOPED_TRACE (fs::path (tool).filename().string() + (linked ? ", a link to P-1.6.vst3" : ", Pellucida.VST3"));
            TempFolder temp;
            const fs::path folder = temp.file ("x").getFullPathName().toStdString();
            fs::create_directories (folder / "tmp");
            const auto bundle = linkedBundle (folder, linked ? "P-1.6.vst3" : "Pellucida.VST3");
            fs::remove (bundle / "Contents/Resources/style.rsc");
            auto given = bundle;
            if (linked)
            {
                given = folder / "Pellucida.vst3";
                fs::create_directory_symlink ("P-1.6.vst3", given);
            }
            const auto run = test::runTool (toolOn (tool, given, folder / "out.wav"), { "TMPDIR=" + (folder / "tmp").string() });
            EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
            const auto says = header (prefixOf (tool).c_str(), bundle, consequenceOf (tool).c_str()) + "  48 and 24 kHz: "
                              + bundle.string() + "/Contents/Resources/style.rsc is missing\n";
            EXPECT_EQ (run.output.rfind (says, 0), 0u) << run.output;
            EXPECT_FALSE (fs::exists (folder / "out.wav")) << "rendered";
        }
}

// The plug-in's library or ONNX Runtime's cut short (to 1000 bytes, 100 KB, half its length) or a
// pipe in its place: each tool says which file and what is wrong with it, and ends with status 1
// before anything loads it. Before, the loader mapped the cut file and the tools ended on SIGBUS
// (status 135) when they touched its missing part, and waited for ever on the pipe. The render
// meets every damage, the measuring tools a pipe in the plug-in's place and a runtime cut in half.
TEST (DamagedModels, ACutOrOddLibraryIsRefusedBeforeItIsLoaded)
{
    struct utsname system {};
    ASSERT_EQ (::uname (&system), 0);
    const std::string plugin = std::string ("Contents/") + system.machine + "-linux/Pellucida.so";
    const std::string runtime = bundledRuntime;
    struct Damage
    {
        std::string library;
        long long length; // what is left of it; -1 half of it, 0 a pipe in its place
    };
    struct Case
    {
        std::string tool;
        Damage damage;
    };
    std::vector<Case> cases;
    for (const auto& library : { plugin, runtime })
        for (const long long length : { 1000LL, 100LL * 1024, -1LL, 0LL })
            cases.push_back ({ PELLUCIDA_E2E_RENDER, { library, length } });
    for (const std::string tool : measuringTools)
    {
        if (tool.empty())
            continue; // a program not built
        cases.push_back ({ tool, { plugin, 0 } });
        cases.push_back ({ tool, { runtime, -1 } });
    }

    for (const auto& c : cases)
    {
        const auto& [library, length] = c.damage;
        SCOPED_TRACE (fs::path (c.tool).filename().string() + ", " + library + " "
                      + (length == 0 ? "a pipe" : "cut to " + (length < 0 ? std::string ("half") : std::to_string (length) + " bytes")));
        TempFolder temp;
        const fs::path folder = temp.file ("x").getFullPathName().toStdString();
        fs::create_directories (folder / "tmp");
        const auto bundle = linkedBundle (folder);
        const auto file = bundle / library;
        const auto size = fs::file_size (file);
        std::string says;
        if (length == 0)
        {
            fs::remove (file);
            ASSERT_EQ (::mkfifo (file.c_str(), 0644), 0);
            says = "is a pipe, not a file\n";
        }
        else
        {
            cutShort (file);
            const auto left = length < 0 ? size / 2 : static_cast<uintmax_t> (length);
            fs::resize_file (file, left);
            says = "is cut short: it holds " + std::to_string (left) + " bytes, and its headers describe ";
        }
        const auto run = test::runTool (toolOn (c.tool, bundle, folder / "out.wav"), { "TMPDIR=" + (folder / "tmp").string() });
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        const auto expected = prefixOf (c.tool) + "the plug-in in " + bundle.string() + " cannot be loaded; " + consequenceOf (c.tool)
                              + ":\n  " + file.string() + " " + says;
        EXPECT_EQ (run.output.rfind (expected, 0), 0u) << run.output;
        EXPECT_FALSE (fs::exists (folder / "out.wav")) << "rendered";
    }
}

// The bundle path of the soundcheck and the load benchmark, as the system resolves it, as the
// other tools take it: a ".." after a link to a folder leads to the parent of the folder the link
// names, and a quoted "~/" is a folder named "~" in the working folder. Each path leads to a bundle
// without style.rsc, where reading it as text (or expanding "~" to HOME) leads to one without
// common2.rsc: the message names the file that is missing. "--" ends the options (the automation
// check takes the bundle after it). Before, the soundcheck and the benchmark took ".." as text and
// expanded "~"; "--" was a wrong argument.
TEST (DamagedModels, TheMeasuringToolsTakeTheBundlePathAsTheSystemDoes)
{
    TempFolder temp;
    const fs::path work = temp.file ("work").getFullPathName().toStdString(), home = temp.file ("home").getFullPathName().toStdString();
    fs::create_directories (work / "real/sub");
    fs::create_directories (work / "~");
    fs::create_directories (work / "tmp");
    fs::create_directories (home);
    fs::create_directory_symlink ("real/sub", work / "L");
    for (const auto& [folder, missing] : { std::pair { work / "real", "style.rsc" }, { work, "common2.rsc" }, { work / "~", "style.rsc" },
                                           { home, "common2.rsc" } })
        fs::remove (linkedBundle (folder) / "Contents/Resources" / missing);

    struct Case
    {
        std::vector<std::string> command;
        fs::path bundle; // the one the system resolves the path to
    };
    const std::string soundcheck = PELLUCIDA_E2E_SOUNDCHECK, benchmark = PELLUCIDA_E2E_BUNDLE_LOAD;
    const Case cases[] {
        { { soundcheck, "--bundle", "L/../Pellucida.vst3" }, work / "real/Pellucida.vst3" },
        { { soundcheck, "--bundle", "~/Pellucida.vst3", "--" }, work / "~/Pellucida.vst3" },
        { { benchmark, "--bundle", "L/../Pellucida.vst3", "--" }, work / "real/Pellucida.vst3" },
        { { benchmark, "--bundle", "~/Pellucida.vst3" }, work / "~/Pellucida.vst3" },
        { { PELLUCIDA_E2E_AUTOMATION_CHECK, "--", "L/../Pellucida.vst3" }, work / "real/Pellucida.vst3" },
    };
    for (const auto& c : cases)
    {
        if (c.command.front().empty())
            continue; // a program not built
        SCOPED_TRACE (c.command.front() + " " + c.command[1] + " " + c.command[2]);
        const auto run = test::runTool (withDeadline (c.command),
                                        test::ToolStart { { "HOME=" + home.string(), "TMPDIR=" + (work / "tmp").string() }, work.string(), -1 });
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find (c.bundle.string() + "/Contents/Resources/style.rsc is missing\n"), std::string::npos) << run.output;
    }
}
} // namespace
} // namespace Pellucida::e2e
