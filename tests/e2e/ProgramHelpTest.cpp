// Every command-line program of the build answers --help (and -h), wherever it stands among its
// arguments (after a wrong one too), with its usage on the standard output and status 0, and does
// nothing else: no file or folder appears, nothing is measured or drawn. A usage or a listing that
// cannot be written is a failure.
#include "BuiltPrograms.h"
#include "TempFolder.h"
#include "tests/support/ToolProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
TEST (Programs, HelpPrintsTheUsageAndExitsWithZero)
{
    std::set<std::string> names;
    for (const auto& program : builtPrograms)
        names.insert (program.first);
    for (const char* always : { "pellucida-render", "pellucida-reference", "pellucida-assetgen", "pellucida-modelgen" })
        ASSERT_TRUE (names.count (always)) << "the build's program list lacks " << always;
    const std::vector<std::vector<std::string>> helpArguments { { "--help" }, { "-h" }, { "--help", "x" }, { "--bogus", "--help" } };
    for (const auto& [name, path] : builtPrograms)
        for (const auto& arguments : helpArguments)
        {
            // Run in an empty folder that is also its HOME and TMPDIR, with only the standard
            // output read (the standard error goes to a file beside it).
            TempFolder scratch;
            const auto folder = scratch.file ("work");
            ASSERT_TRUE (folder.createDirectory());
            const auto errors = scratch.file ("stderr").getFullPathName().toStdString();
            const auto workFolder = folder.getFullPathName().toStdString();
            std::vector<std::string> command { "/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>\"" + errors + "\"", workFolder, path };
            command.insert (command.end(), arguments.begin(), arguments.end());
            const auto run = test::runTool (command, { "HOME=" + workFolder, "TMPDIR=" + workFolder });

            std::string shown = name;
            for (const auto& argument : arguments)
                shown += " " + argument;
            EXPECT_TRUE (run.exited && run.exitCode == 0)
                << shown << ": " << run.howItEnded() << "\n" << scratch.file ("stderr").loadFileAsString();
            // "usage: NAME" or "Usage: NAME" first, on the standard output.
            const auto expected = "usage: " + std::string (name);
            auto firstWords = run.output.substr (0, expected.size());
            if (! firstWords.empty())
                firstWords[0] = (char) std::tolower ((unsigned char) firstWords[0]);
            EXPECT_EQ (firstWords, expected) << shown << " printed:\n" << run.output;
            EXPECT_TRUE (std::filesystem::is_empty (workFolder)) << shown << " left files in its folder";
        }
}

// The usage, or the render's list of parameters, into a device that takes nothing (/dev/full):
// status 1 and the reason on the standard error stream, for every program of the build. Before,
// each exited with 0 as though it had been read.
TEST (Programs, AUsageOrAListingThatCannotBeWrittenIsAFailure)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> runs;
    for (const auto& [name, path] : builtPrograms)
    {
        runs.push_back ({ name, { path, "--help" } });
        if (std::string (name) == "pellucida-render")
            runs.push_back ({ name, { path, "--bundle", PELLUCIDA_E2E_BUNDLE, "--list" } });
    }
    ASSERT_GE (runs.size(), 11u) << "the build's program list lacks the tools";
    for (const auto& [name, arguments] : runs)
    {
        SCOPED_TRACE (arguments[1]);
        SCOPED_TRACE (name);
        TempFolder scratch;
        const auto folder = scratch.file ("work");
        ASSERT_TRUE (folder.createDirectory());
        const auto workFolder = folder.getFullPathName().toStdString();
        std::vector<std::string> command { "/bin/sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/full", workFolder };
        command.insert (command.end(), arguments.begin(), arguments.end());
        const auto run = test::runTool (command, { "HOME=" + workFolder, "TMPDIR=" + workFolder });
        EXPECT_TRUE (run.exited && run.exitCode == 1) << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find (name + ": the standard output cannot be written: No space left on device"), std::string::npos)
            << run.output;
    }
}
} // namespace
} // namespace Pellucida::e2e
