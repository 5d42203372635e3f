// pellucida-model-agreement: how closely the shipped models follow the reference
// compressor/limiter on held-out signals, per rate family and mode.
//   pellucida-model-agreement [RESOURCE_FOLDER]   (default: the bundle of this build)

#include "GainAgreement.h"

#include "core/model/OnnxRuntimeLibrary.h"

#include "tools/common/StandardOutput.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace
{
// The %s is filled with the default resource folder, both for --help and on a usage error.
const char* const usage =
    "usage: pellucida-model-agreement [RESOURCE_FOLDER]\n"
    "Prints how closely the shipped models follow the reference compressor/limiter on held-out\n"
    "signals, per rate family and mode. RESOURCE_FOLDER holds the model resource\n"
    "files (common1.rsc ...); by default the Resources folder of this build's bundle:\n"
    "%s\n";
} // namespace

int main (int argc, char** argv)
{
    using namespace Pellucida;
    // --help or -h anywhere prints the usage to standard output. The exit code is 0 only if the
    // output could be written.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::printf (usage, models::bundleResourceFolder().c_str());
            return tools::standardOutputWritten ("pellucida-model-agreement") ? 0 : 1;
        }
    // More than one argument, or one that is empty or starts with '-', is a usage error: the text
    // goes to stderr and the exit code is 2.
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
    std::printf ("gain error against the reference on held-out signals, |dB|\n");
    // The columns after the first two are the all-sample figures and then the figures for the
    // reducing samples, as laid out in the header line below.
    std::printf ("%-9s %-6s %8s %8s %10s   %s\n", "", "", "all samples", "", "", "where the reference reduces by 1 dB or more");
    std::printf ("%-9s %-6s %8s %8s %10s %8s %8s %10s\n", "family", "mode", "median", "95th", "samples", "median", "95th", "samples");
    try
    {
        for (const auto rate : models::familyRates)
        {
            // One shipped model per rate family, measured in compressor mode 0 and limiter mode 1.
            models::ShippedModel model (folder, rate);
            for (const auto mode : { 0.0f, 1.0f })
            {
                const auto a = models::measureAgreement (model, rate, mode);
                std::printf ("%-9d %-6s %8.2f %8.2f %10zu %8.2f %8.2f %10zu\n", rate, mode < 0.5f ? "Comp" : "Limit", a.medianDb,
                             a.percentile95Db, a.samples, a.reducingMedianDb, a.reducingPercentile95Db, a.reducingSamples);
            }
        }
    }
    catch (const std::exception& e)
    {
        // Any failure, such as in loading a model or measuring, ends the tool with exit code 1
        // after the header rows.
        std::fprintf (stderr, "pellucida-model-agreement: %s\n", e.what());
        return 1;
    }
    return tools::standardOutputWritten ("pellucida-model-agreement") ? 0 : 1;
}
