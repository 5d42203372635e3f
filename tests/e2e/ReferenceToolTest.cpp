// pellucida-reference as the training tool and a user run it: the gains it writes, and what it
// refuses before it writes anything (a malformed input, its input as its output, a wrong
// argument), leaving an existing output as it was and no temporary file beside it.
#include "TempFolder.h"
#include "tests/support/FolderWatch.h"
#include "tests/support/ToolProcess.h"
#include "tools/reference/ReferenceCompressor.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <csignal>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
namespace fs = std::filesystem;

const std::string previousOutput = "the gains of an earlier run";

// Packs the values as raw native-endian floats, the form the tool reads. A record is a 12-byte
// header of mode, reduction and sample count, followed by that many samples, so floats ({ 0.0f,
// 0.5f, 2.0f, 0.5f, -0.5f }) is one 20-byte record of two samples.
std::string floats (std::initializer_list<float> values)
{
    std::string bytes (values.size() * sizeof (float), '\0');
    std::memcpy (bytes.data(), std::data (values), bytes.size());
    return bytes;
}

// The stream is a temporary, so it is closed and flushed at the end of this statement, before any
// tool is started.
void writeFile (const fs::path& path, const std::string& bytes)
{
    std::ofstream (path, std::ios::binary).write (bytes.data(), (std::streamsize) bytes.size());
}

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string readFile (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Lists the folder's direct entries by name only. The tests compare this set to prove that no
// temporary or extra file was left beside the input and output.
std::set<std::string> namesIn (const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.insert (entry.path().filename().string());
    return names;
}

/** Runs the tool with at most 256 MB of address space: an input that made it allocate what a
    record claims instead of what the file holds ends it there. */
test::ToolResult runReference (const std::vector<std::string>& arguments)
{
    // ulimit -v counts kilobytes, so 262144 is 256 MB. The "sh" fills $0, so "$@" is the tool's
    // path followed by its arguments.
    std::vector<std::string> command { "/bin/sh", "-c", "ulimit -v 262144 && exec \"$@\"", "sh", PELLUCIDA_E2E_REFERENCE };
    command.insert (command.end(), arguments.begin(), arguments.end());
    return test::runTool (command);
}

// Each test gets its own empty temporary folder. temp is declared before folder, so it exists when
// folder is initialised from it. The input and output lie directly in that folder.
class ReferenceTool : public ::testing::Test
{
protected:
    TempFolder temp;
    const fs::path folder { temp.file ("").getFullPathName().toStdString() };
    const fs::path input = folder / "in.f32";
    const fs::path output = folder / "out.f32";
};

TEST_F (ReferenceTool, WritesTheGainsOfEveryRecordOverAnEarlierOutput)
{
    // Long and loud enough for Comp's 10 ms detector and 5 ms attack to reduce it.
    std::vector<float> comp (4096);
    for (size_t i = 0; i < comp.size(); ++i)
        comp[i] = 0.9f * float (std::sin (0.05 * double (i)));
    const std::vector<float> limit { 0.99f, -0.99f, 0.5f };
    // Comp record: mode 0, reduction 0.75 and 4096 samples; float holds 4096 exactly.
    std::string records = floats ({ 0.0f, 0.75f, float (comp.size()) });
    records += std::string (reinterpret_cast<const char*> (comp.data()), comp.size() * sizeof (float));
    records += floats ({ 1.0f, 0.0f, 0.0f }); // a record without samples
    // Limit record: mode 1, reduction 1 and three samples, two of them near full scale.
    records += floats ({ 1.0f, 1.0f, float (limit.size()) });
    records += std::string (reinterpret_cast<const char*> (limit.data()), limit.size() * sizeof (float));
    writeFile (input, records);
    writeFile (output, previousOutput);

    const auto run = runReference ({ "--rate", "44100", input.string(), output.string() });
    ASSERT_TRUE (run.exited && run.exitCode == 0) << run.howItEnded() << "\n" << run.output;

    std::vector<float> expected;
    // A fresh compressor for each record, at the same rate, mode and reduction as the tool was
    // given, so no detector state carries from one record to the next. The empty record adds no
    // gains.
    reference::ReferenceCompressor compCompressor (44100.0, 0.0f, 0.75f), limitCompressor (44100.0, 1.0f, 1.0f);
    for (const auto x : comp)
        expected.push_back (compCompressor.processSample (x));
    for (const auto x : limit)
        expected.push_back (limitCompressor.processSample (x));
    EXPECT_LT (expected[comp.size() - 1], -1.0f) << "Comp reduces the signal";
    EXPECT_LT (expected.back(), -1.0f) << "Limit reduces the signal";
    const auto written = readFile (output);
    // One gain per sample and none for headers or for the empty record: (4096 + 3) × 4 = 16396
    // bytes.
    ASSERT_EQ (written.size(), expected.size() * sizeof (float));
    // Compared bit for bit, so the tool must compute exactly what ReferenceCompressor does.
    EXPECT_EQ (std::memcmp (written.data(), expected.data(), written.size()), 0);
    EXPECT_EQ (namesIn (folder), (std::set<std::string> { "in.f32", "out.f32" }));
}

// Every case must exit with 1 and name the fault, with the earlier output unchanged and no new
// file in the folder.
TEST_F (ReferenceTool, RefusesAMalformedInputBeforeWritingAnything)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    const std::string good = floats ({ 0.0f, 0.5f, 2.0f, 0.5f, -0.5f });
    const struct
    {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        { "count -1", floats ({ 0.0f, 0.5f, -1.0f, 0.1f }), "record 1 (at byte 0): the sample count is -1;" },
        { "count NaN", floats ({ 0.0f, 0.5f, nan, 0.1f }), "the sample count is NaN;" },
        { "count infinity", floats ({ 0.0f, 0.5f, infinity, 0.1f }), "the sample count is infinity;" },
        { "count 1e30", floats ({ 0.0f, 0.5f, 1e30f, 0.1f }), "claims 1.00000002e+30 samples, but only 1 follow" },
        { "28 bytes claiming 2e9 samples", floats ({ 1.0f, 0.5f, 2e9f, 0.1f, 0.2f, 0.3f, 0.4f }),
          "claims 2e+09 samples, but only 4 follow" },
        { "count 2.5", floats ({ 0.0f, 0.5f, 2.5f, 0.1f, 0.2f, 0.3f }), "the sample count is 2.5;" },
        { "a second record cut short", good + floats ({ 1.0f, 0.5f, 3.0f, 0.1f, 0.2f }),
          "record 2 (at byte 20): the record claims 3 samples, but only 2 follow" },
        { "bytes after the last record", good + floats ({ 0.0f, 0.5f }),
          "record 2 (at byte 20): the input ends inside the record's header (8 of its 12 bytes)" },
        { "mode 0.5", floats ({ 0.5f, 0.5f, 1.0f, 0.1f }), "the mode is 0.5;" },
        { "reduction NaN", floats ({ 1.0f, nan, 1.0f, 0.1f }), "the reduction is NaN;" },
        { "reduction 2", floats ({ 0.0f, 2.0f, 1.0f, 0.1f }), "the reduction is 2;" },
        { "an infinite sample", floats ({ 0.0f, 0.5f, 3.0f, 0.1f, -infinity, 0.3f }), "sample 2 is -infinity;" },
    };
    // The output is rewritten before each case, so a case only passes if it leaves that file alone
    // itself.
    for (const auto& c : cases)
    {
        writeFile (input, c.bytes);
        writeFile (output, previousOutput);
        const auto run = runReference ({ "--rate", "48000", input.string(), output.string() });
        EXPECT_TRUE (run.exited && run.exitCode == 1) << c.what << ": " << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find (c.message), std::string::npos) << c.what << ": " << run.output;
        EXPECT_EQ (readFile (output), previousOutput) << c.what;
        EXPECT_EQ (namesIn (folder), (std::set<std::string> { "in.f32", "out.f32" })) << c.what;
    }
}

TEST_F (ReferenceTool, RefusesItsInputAsOutputByAnyName)
{
    const auto records = floats ({ 0.0f, 0.5f, 2.0f, 0.5f, -0.5f });
    writeFile (input, records);
    fs::create_directory (folder / "sub");
    fs::create_symlink (input, folder / "link.f32");
    fs::create_hard_link (input, folder / "hard.f32");
    // Four names for one file: the plain path, a path through "..", a symbolic link and a hard
    // link. A comparison of the path texts alone would miss all but the first.
    for (const auto& name : { input, folder / "sub" / ".." / "in.f32", folder / "link.f32", folder / "hard.f32" })
    {
        const auto run = runReference ({ "--rate", "48000", input.string(), name.string() });
        // Status 2, as for a wrong argument, and the input keeps its bytes.
        EXPECT_TRUE (run.exited && run.exitCode == 2) << name << ": " << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find ("is the input file"), std::string::npos) << run.output;
        EXPECT_EQ (readFile (input), records) << name;
    }
    // No out.f32 appears, since this test never writes one and every run was refused.
    EXPECT_EQ (namesIn (folder), (std::set<std::string> { "in.f32", "sub", "link.f32", "hard.f32" }));
}

TEST_F (ReferenceTool, AWrongArgumentOrAMissingInputLeavesTheOutputAsItWas)
{
    // A valid input of one record with one sample, so only the argument in each case is wrong.
    writeFile (input, floats ({ 0.0f, 0.5f, 1.0f, 0.5f }));
    fs::create_directory (folder / "folder.f32");
    writeFile (folder / "read-only.f32", previousOutput);
    // Only read permission is left, so the tool must refuse to replace this file rather than fail
    // partway through.
    fs::permissions (folder / "read-only.f32", fs::perms::owner_read | fs::perms::group_read);
    const struct
    {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } cases[] = {
        { { "--rate", "0", input, output }, 2, "--rate takes a sample rate from 8000 to 384000 Hz, not \"0\"" },
        { { "--rate", "48k", input, output }, 2, "not \"48k\"" },
        { { "--rate", "1e5", input, output }, 2, "not \"1e5\"" },
        { { "--rate", "384001", input, output }, 2, "not \"384001\"" },
        { { "--rate", "48000", input, output, "extra" }, 2, "usage: pellucida-reference" },
        { { "--rate", "48000", folder / "missing.f32", output }, 1, "missing.f32: it does not exist" },
        { { "--rate", "48000", folder / "folder.f32", output }, 1, "folder.f32: it is a folder, not a file" },
        { { "--rate", "48000", input, folder / "folder.f32" }, 2, "folder.f32 is a folder, not a file" },
        { { "--rate", "48000", input, folder / "read-only.f32" }, 2, "read-only.f32 is read-only: it is not replaced" },
    };
    for (const auto& c : cases)
    {
        writeFile (output, previousOutput);
        const auto run = runReference (c.arguments);
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += argument + " ";
        EXPECT_TRUE (run.exited && run.exitCode == c.status) << shown << ": " << run.howItEnded() << "\n" << run.output;
        EXPECT_NE (run.output.find (c.message), std::string::npos) << shown << ": " << run.output;
        EXPECT_EQ (readFile (output), previousOutput) << shown;
        EXPECT_EQ (readFile (folder / "read-only.f32"), previousOutput) << shown;
        // The folder given as input or output must stay empty: nothing was written into it.
        EXPECT_TRUE (fs::is_empty (folder / "folder.f32")) << shown;
    }
    EXPECT_EQ (namesIn (folder), (std::set<std::string> { "in.f32", "out.f32", "folder.f32", "read-only.f32" }));
}
// A signal that ends the tool while it writes its gains (stopped as soon as its temporary file
// exists) leaves the earlier output as it was and no temporary file beside it; the tool ends by
// that signal, as one that does not handle it would.
TEST_F (ReferenceTool, ASignalWhileItWritesLeavesTheEarlierOutputAndNothingElse)
{
    // 16 MB of gains: long enough a write to be caught in the middle.
    std::vector<float> record (3 + 4 * 1024 * 1024, 0.25f);
    // Header: mode 0, reduction 0.5 and 4194304 samples (2^22, exact as a float).
    record[0] = 0.0f;
    record[1] = 0.5f;
    record[2] = float (record.size() - 3);
    writeFile (input, std::string (reinterpret_cast<const char*> (record.data()), record.size() * sizeof (float)));
    // SIGPIPE is listed with the others, so the tool must end by it here as well.
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE })
    {
        SCOPED_TRACE (strsignal (signal));
        writeFile (output, previousOutput);
        bool reached = false;
        test::ToolResult run;
        // Up to 12 tries to stop the tool while its temporary file still exists.
        for (int attempt = 0; attempt < 12 && ! reached; ++attempt)
        {
            // The watch is set before the tool starts, so the creation of the temporary file
            // cannot be missed.
            test::FolderWatch watch (folder.string(), IN_CREATE);
            test::ToolProcess tool ({ PELLUCIDA_E2E_REFERENCE, "--rate", "48000", input, output });
            const auto seen = watch.waitFor ([] (const std::string& name, std::uint32_t) { return name.rfind (".pellucida-reference-", 0) == 0; });
            // An empty name means no matching file was seen.
            ASSERT_NE (seen, "") << "no temporary file";
            tool.sendSignal (SIGSTOP);
            struct stat info {};
            // If the temporary file is gone, the tool had already put it in place of the output
            // before SIGSTOP took hold.
            reached = ::lstat ((folder / seen).c_str(), &info) == 0;
            if (! reached)
            {
                // The write was over by the time the tool stopped: again.
                tool.sendSignal (SIGKILL);
                tool.wait();
                // The completed run replaced the output, so the earlier content is written back
                // before the next try.
                writeFile (output, previousOutput);
                continue;
            }
            // The signal stays pending while the tool is stopped and is delivered once SIGCONT
            // lets it run again, mid-write.
            tool.sendSignal (signal);
            tool.sendSignal (SIGCONT);
            run = tool.wait();
        }
        ASSERT_TRUE (reached) << "the write was over each time the tool was stopped";
        // The tool must end by the signal itself, not exit with a status, after its cleanup.
        EXPECT_TRUE (! run.exited && run.signal == signal) << run.howItEnded() << "\n" << run.output;
        EXPECT_EQ (readFile (output), previousOutput);
        EXPECT_EQ (namesIn (folder), (std::set<std::string> { "in.f32", "out.f32" }));
    }
}
} // namespace
} // namespace Pellucida::e2e
