// pellucida-reference: the reference compressor's gain for batches of signals, for the
// training tool. Input: float32 records {mode, reduction, N, N samples}; output: for every
// record N float32 gains in dB.
//
// The whole input is read and checked before anything is computed, and the output is written
// only once every gain is known, through a temporary file beside it that replaces it whole: an
// input that is refused, a wrong argument or a failed write leave an existing output as it was.

#include "platform/FileWriting.h"
#include "platform/RegularFileReading.h"
#include "tools/common/FileAttributes.h"
#include "tools/common/StandardOutput.h"
#include "tools/common/TemporaryFolders.h"
#include "tools/common/ToolPaths.h"
#include "tools/reference/GainRecords.h"
#include "tools/reference/ReferenceCompressor.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{
const char* const usage =
    "usage: pellucida-reference --rate HZ [--] INPUT.f32 OUTPUT.f32\n"
    "  HZ: the sample rate, 8000 to 384000\n"
    "  INPUT: a file of float32 records {mode, reduction, N, N samples}: mode 0 (Comp) or\n"
    "         1 (Limit), reduction 0 to 1, N a whole number, every sample finite; at most\n"
    "         2048 MB. It is checked whole before anything is written.\n"
    "  OUTPUT: N float32 gains in dB per record, written once all are computed, through a\n"
    "          temporary file beside it (.pellucida-reference-*.tmp); never the input file.\n"
    "Exit status: 0 done, 1 an input that cannot be read or is malformed, or a failed\n"
    "write; 2 a wrong argument.\n";

constexpr int exitFailed = 1;
constexpr int exitBadArguments = 2;
constexpr size_t maxInputBytes = size_t (2048) * 1024 * 1024;

/** A rate written as plain decimal digits (an optional point and more digits), nothing else. */
bool parseRate (const std::string& text, double& rate)
{
    size_t digits = 0, points = 0;
    for (const char c : text)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1)
        return false;
    rate = std::strtod (text.c_str(), nullptr);
    return rate >= 8000.0 && rate <= 384000.0;
}

int refuse (int status, const std::string& message)
{
    std::cerr << "pellucida-reference: " << message << "\n";
    return status;
}

/** Why `output` cannot be written over, checked before any work: a relative path when the
    working folder has been removed, the input itself (by any name: compared by device and inode,
    links followed), anything but a regular file (a pipe or a terminal behind /dev/stdout), the
    file the tool's messages go to, a link to an open file that has no name (/dev/fd/N of a removed
    file), a file its owner may not write, and what tools::outputObstacle refuses (a name that
    ends in "/", a folder that is a link to nothing, another user's file in a sticky folder, a
    file whose ACL or extended attributes the new one could not keep). Empty when it may be
    written. */
std::string outputProblem (const std::string& input, const std::string& output)
{
    using Verdict = Pellucida::tools::OutputFileCheck::Verdict;
    if (const auto problem = Pellucida::tools::givenPathProblem (output); ! problem.empty())
        return problem;
    if (const auto obstacle = Pellucida::tools::outputObstacle (output); ! obstacle.empty())
        return output + " " + obstacle;
    if (Pellucida::tools::sameFile (input, output))
        return output + " is the input file: give another output";
    const auto check = Pellucida::tools::checkOutputFile (output);
    switch (check.verdict)
    {
        case Verdict::replaceable:
        case Verdict::missing: return {}; // a folder on the way that is missing: the write says so
        case Verdict::cannotStat: return output + ": " + check.detail;
        case Verdict::linkUnreadable: return check.detail;
        case Verdict::notAFile: return output + " is " + Pellucida::platform::describeFileKind (check.mode) + ", not a file";
        case Verdict::holdsTheReport: return output + " is the file that holds the tool's messages (" + check.detail + " goes there)";
        case Verdict::unreachable: return output + " names a file that cannot be replaced by a name (a link to an open file that has none)";
        case Verdict::readOnly: return output + " is read-only: it is not replaced";
    }
    return {};
}

/** The command line: --rate HZ (or --rate=HZ), then INPUT and OUTPUT; "--" ends the options. */
bool parseArguments (int argc, char** argv, std::string& rateText, std::vector<std::string>& files)
{
    bool optionsEnded = false, rateGiven = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (! optionsEnded && argument == "--")
            optionsEnded = true;
        else if (! optionsEnded && argument == "--rate" && i + 1 < argc && ! rateGiven)
            rateText = argv[++i], rateGiven = true;
        else if (! optionsEnded && argument.rfind ("--rate=", 0) == 0 && ! rateGiven)
            rateText = argument.substr (7), rateGiven = true;
        else if (! optionsEnded && argument.size() > 1 && argument.front() == '-')
            return false;
        else
            files.push_back (argument);
    }
    return rateGiven && files.size() == 2;
}
} // namespace

int main (int argc, char** argv)
{
    // First, before any other thread exists: a signal that ends the tool removes the output's
    // temporary file, and a write past the file-size limit is a failure the tool reports.
    Pellucida::tools::removeTemporaryFoldersOnSignals();

    // --help wins wherever it stands among the options.
    for (int i = 1; i < argc && std::strcmp (argv[i], "--") != 0; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::cout << usage;
            return Pellucida::tools::standardOutputWritten ("pellucida-reference") ? 0 : exitFailed;
        }
    // Before anything may change it: relative paths lead from the folder the tool started in.
    Pellucida::tools::holdWorkingFolder();

    std::string rateText;
    std::vector<std::string> files;
    if (! parseArguments (argc, argv, rateText, files))
    {
        std::cerr << usage;
        return exitBadArguments;
    }

    double rate = 0.0;
    if (! parseRate (rateText, rate))
        return refuse (exitBadArguments, "--rate takes a sample rate from 8000 to 384000 Hz, not \"" + rateText + "\"");
    const std::string inputPath = files[0], outputPath = files[1];
    if (inputPath.empty() || outputPath.empty())
        return refuse (exitBadArguments, "an empty file name");
    if (const auto problem = Pellucida::tools::givenPathProblem (inputPath); ! problem.empty())
        return refuse (exitBadArguments, problem);
    if (const auto problem = outputProblem (inputPath, outputPath); ! problem.empty())
        return refuse (exitBadArguments, problem);

    std::string bytes, reason;
    if (Pellucida::platform::readRegularFile (inputPath, maxInputBytes, bytes, reason) != Pellucida::platform::FileReadStatus::read)
        return refuse (exitFailed, "cannot read " + inputPath + ": " + reason);

    using Pellucida::reference::GainRecord;
    using Pellucida::reference::GainRecordReader;
    GainRecordReader check (bytes);
    GainRecord record;
    while (check.next (record))
    {
    }
    if (! check.error().empty())
        return refuse (exitFailed, inputPath + ": " + check.error());

    // The gains take the samples' place, moved up over the headers: every gain is written at or
    // before the sample it comes from, which has been read by then.
    GainRecordReader reader (bytes);
    size_t written = 0;
    while (reader.next (record))
    {
        Pellucida::reference::ReferenceCompressor compressor (rate, record.mode, record.reduction);
        for (size_t i = 0; i < record.samples; ++i)
        {
            float sample;
            std::memcpy (&sample, bytes.data() + record.firstByte + i * sizeof (float), sizeof (float));
            const float gain = compressor.processSample (sample);
            std::memcpy (bytes.data() + written, &gain, sizeof (float));
            written += sizeof (float);
        }
    }

    std::string error;
    Pellucida::platform::ReplaceOptions options;
    options.temporaryPrefix = ".pellucida-reference-";
    options.guard = &Pellucida::tools::temporaryFileGuard();
    // A replaced output keeps its ACL and extended attributes.
    options = Pellucida::tools::keepingFileAttributes (options);
    if (! Pellucida::platform::replaceFileContents (outputPath, bytes.data(), written, error, options))
        return refuse (exitFailed, "cannot write the output: " + error);
    return 0;
}
