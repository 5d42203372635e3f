// pellucida-reference: the reference compressor's gain for batches of signals, for the
// training tool. Input: float32 records {mode, reduction, N, N samples}; output: for every
// record N float32 gains in dB.
//
// The whole input is read and checked before anything is computed, and the output is written
// only once every gain is known, through a temporary file beside it that replaces it whole: an
// input that is refused, a wrong argument or a failed write leave an existing output as it was.

#include "platform/FileWriting.h"
#include "platform/RegularFileReading.h"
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

namespace
{
const char* const usage =
    "usage: pellucida-reference --rate HZ INPUT.f32 OUTPUT.f32\n"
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

/** Why `output` cannot be written over, checked before any work: the input itself (by any name:
    compared by device and inode, links followed), anything but a regular file, or a file its
    owner may not write. Empty when it may be written. */
std::string outputProblem (const std::string& input, const std::string& output)
{
    struct stat target {};
    if (::stat (output.c_str(), &target) != 0)
        return {}; // a new file (or a folder on the way is missing: the write says so)
    if (Pellucida::tools::sameFile (input, output))
        return output + " is the input file: give another output";
    if (! S_ISREG (target.st_mode))
        return output + " is " + Pellucida::platform::describeFileKind (target.st_mode) + ", not a file";
    if ((target.st_mode & S_IWUSR) == 0)
        return output + " is read-only: it is not replaced";
    return {};
}
} // namespace

int main (int argc, char** argv)
{
    // First, before any other thread exists: a signal that ends the tool removes the output's
    // temporary file, and a write past the file-size limit is a failure the tool reports.
    Pellucida::tools::removeTemporaryFoldersOnSignals();

    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::cout << usage;
            return 0;
        }
    if (argc != 5 || std::string (argv[1]) != "--rate")
    {
        std::cerr << usage;
        return exitBadArguments;
    }

    double rate = 0.0;
    if (! parseRate (argv[2], rate))
        return refuse (exitBadArguments, "--rate takes a sample rate from 8000 to 384000 Hz, not \"" + std::string (argv[2]) + "\"");
    const std::string inputPath = argv[3], outputPath = argv[4];
    if (inputPath.empty() || outputPath.empty())
        return refuse (exitBadArguments, "an empty file name");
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
    if (! Pellucida::platform::replaceFileContents (outputPath, bytes.data(), written, error, options))
        return refuse (exitFailed, "cannot write the output: " + error);
    return 0;
}
