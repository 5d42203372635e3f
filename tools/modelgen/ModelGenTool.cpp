// pellucida-modelgen: writes the eight enciphered model resource files of the plug-in.

#include "tools/modelgen/ModelGenerator.h"

#include "tools/common/StandardOutput.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

namespace
{
const char* const usage =
    "usage: pellucida-modelgen [options] OUTPUT_FOLDER\n"
    "  --model gain|passthrough|random|trained\n"
    "                                    which model pairs to write (default gain)\n"
    "  --weights FOLDER                  trained model: the folder of the weight files\n"
    "                                    (one per family, for example 48000.pcw)\n"
    "  --io-channels 1|2                 audio channels per stream (default 1)\n"
    "  --seed N                          random model: seed of the 44.1 kHz pair; the\n"
    "                                    other families use N+1, N+2, N+3 (default 1)\n"
    "  --variant 0|1                     random model: structure (default 0)\n"
    "  --onnx                            also write the plain models as .onnx files\n";

// Parses base 10 and succeeds only when the text is non-empty and fully consumed. So "12" passes,
// while "12x" and "" fail.
bool parseInt (const std::string& text, long long& value)
{
    char* end = nullptr;
    value = std::strtoll (text.c_str(), &end, 10);
    return ! text.empty() && end != nullptr && *end == '\0';
}
} // namespace

int main (int argc, char** argv)
{
    using namespace Pellucida::modelgen;

    std::string model = "gain", folder, weightFolder;
    long long ioChannels = 1, seed = 1, variant = 0;
    bool writeOnnx = false;

    // Help wins wherever it stands, before any other argument is looked at.
    for (int i = 1; i < argc; ++i)
        if (std::string (argv[i]) == "--help" || std::string (argv[i]) == "-h")
        {
            std::cout << usage;
            // The exit code for help comes from `standardOutputWritten`: 0 when it reports true,
            // otherwise 1.
            return Pellucida::tools::standardOutputWritten ("pellucida-modelgen") ? 0 : 1;
        }

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const auto needsValue = arg == "--model" || arg == "--weights" || arg == "--io-channels" || arg == "--seed" || arg == "--variant";

        // An option that takes a value but is the last argument stops with exit code 2 and the
        // usage text.
        if (needsValue && i + 1 >= argc)
        {
            std::cerr << arg << " needs a value\n" << usage;
            return 2;
        }

        if (arg == "--model")
            model = argv[++i];
        else if (arg == "--weights")
            weightFolder = argv[++i];
        else if (arg == "--io-channels" && parseInt (argv[i + 1], ioChannels))
            ++i;
        else if (arg == "--seed" && parseInt (argv[i + 1], seed) && seed >= 0 && seed <= 0xffffffffLL)
            ++i;
        else if (arg == "--variant" && parseInt (argv[i + 1], variant))
            ++i;
        else if (arg == "--onnx")
            writeOnnx = true;
        else if (! arg.empty() && arg[0] != '-' && folder.empty())
            folder = arg;
        else
        {
            std::cerr << "unexpected argument: " << arg << "\n" << usage;
            return 2;
        }
    }

    // These checks run only after all arguments are read: a folder is required, the model must be
    // one of four names, and a trained model needs `--weights`.
    if (folder.empty() || (model != "gain" && model != "passthrough" && model != "random" && model != "trained")
        || (model == "trained" && weightFolder.empty()))
    {
        std::cerr << usage;
        return 2;
    }

    try
    {
        // There is one pair per resource family, at the same index as `resourceFamilies`.
        std::array<GeneratedPair, 4> pairs;

        if (model == "random")
        {
            // `coverageOptions` throws for variants other than 0 or 1. The catch below turns that
            // into exit code 1.
            auto options = coverageOptions ((int) variant);
            options.ioChannels = (int) ioChannels;
            for (size_t i = 0; i < pairs.size(); ++i)
                pairs[i] = makeRandomPair (options, uint32_t (seed + (long long) i));
        }
        else if (model == "trained")
        {
            for (size_t i = 0; i < pairs.size(); ++i)
                pairs[i] = makeTrainedPair (weightFolder + "/" + trainedWeightFileName (resourceFamilies[i].sampleRate));
        }
        else
        {
            ModelOptions options;
            options.ioChannels = (int) ioChannels;
            const auto pair = model == "gain" ? makeGainPair (options) : makePassthroughPair (options);
            // The gain and passthrough models are built once and copied into all four families.
            pairs = { pair, pair, pair, pair };
        }

        std::string error;
        // The ONNX files are attempted only after the resource set is written. A failure in either
        // step reports the text left in `error`.
        if (! writeResourceSet (folder, pairs, error) || (writeOnnx && ! writeOnnxFiles (folder, pairs, error)))
        {
            std::cerr << "pellucida-modelgen: " << error << "\n";
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        // Failures during generation or writing exit with 1, while argument errors above exit with
        // 2.
        std::cerr << "pellucida-modelgen: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
