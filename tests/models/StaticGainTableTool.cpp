// pellucida-static-gain-table: the static auto-gain table measured on the shipped models: for
// each mode and Reduction 0, 10, ..., 100 the make-up that brings the reference programme back
// to its input loudness, per rate family and as their mean, which core/processor/StaticAutoGain.cpp
// holds (printed last, as its rows).
//   pellucida-static-gain-table [RESOURCE_FOLDER]   (default: the bundle of this build)

#include "StaticMakeup.h"

#include "core/model/OnnxRuntimeLibrary.h"

#include "tools/common/StandardOutput.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

namespace
{
// Takes one %s, the default resource folder; it goes to standard output for --help and to standard
// error on a wrong command line.
const char* const usage =
    "usage: pellucida-static-gain-table [RESOURCE_FOLDER]\n"
    "Prints the static auto-gain table measured on the shipped models: the make-up per mode and\n"
    "Reduction, per rate family and as their mean. RESOURCE_FOLDER holds the model resource\n"
    "files (common1.rsc ...); by default the Resources folder of this build's bundle:\n"
    "%s\n";
} // namespace

int main (int argc, char** argv)
{
    using namespace Pellucida;
    // A --help or -h anywhere wins over the other arguments and exits 0, or 1 if writing standard
    // output failed.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::printf (usage, models::bundleResourceFolder().c_str());
            return tools::standardOutputWritten ("pellucida-static-gain-table") ? 0 : 1;
        }
    // More than one argument, or one that is empty or starts with a dash, exits 2, so an unknown
    // option is never taken for a folder.
    if (argc > 2 || (argc == 2 && (argv[1][0] == '-' || argv[1][0] == '\0')))
    {
        std::fprintf (stderr, usage, models::bundleResourceFolder().c_str());
        return 2;
    }

    if (! OnnxRuntimeLibrary::loadFile (PELLUCIDA_MODELS_ORT_LIBRARY))
    {
        std::fprintf (stderr, "cannot load ONNX Runtime: %s\n", OnnxRuntimeLibrary::failureReason().c_str());
        return 1;
    }

    const std::string folder = argc > 1 ? argv[1] : models::bundleResourceFolder();
    constexpr auto points = std::size (models::staticBreakpoints);
    // Each family adds its make-up divided by the family count, so each cell ends as the mean: two
    // families at 3.0 and 3.2 dB give 1.5 + 1.6 = 3.1.
    double mean[2][points] {};
    std::printf ("make-up in dB at Reduction");
    for (const auto r : models::staticBreakpoints)
        std::printf (" %7d", r);
    std::printf ("\n");
    try
    {
        for (const auto rate : models::familyRates)
        {
            models::ShippedModel model (folder, rate);
            for (int mode = 0; mode < 2; ++mode)
            {
                std::printf ("%-9d %-16s", rate, mode == 0 ? "Comp" : "Limit");
                for (size_t i = 0; i < points; ++i)
                {
                    // Reduction goes in as a fraction: breakpoint 30 becomes 0.3f.
                    const auto db = models::staticMakeupDb (model, rate, float (mode), float (models::staticBreakpoints[i]) / 100.0f);
                    mean[mode][i] += db / double (std::size (models::familyRates));
                    std::printf (" %7.3f", db);
                }
                std::printf ("\n");
            }
        }
    }
    catch (const std::exception& e)
    {
        // Rows already printed stay on standard output; no mean is printed.
        std::fprintf (stderr, "pellucida-static-gain-table: %s\n", e.what());
        return 1;
    }

    std::printf ("\nthe mean of the families, as core/processor/StaticAutoGain.cpp holds it:\n");
    for (int mode = 0; mode < 2; ++mode)
    {
        std::printf ("    {");
        for (size_t i = 0; i < points; ++i)
            std::printf (" %.3ff%s", mean[mode][i], i + 1 < points ? "," : "");
        std::printf (" }, // %s\n", mode == 0 ? "Comp" : "Limit");
    }
    // Exit 1 also when writing standard output failed.
    return tools::standardOutputWritten ("pellucida-static-gain-table") ? 0 : 1;
}
