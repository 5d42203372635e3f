#include "tools/common/BundleModels.h"

#include "core/model/ModelPair.h"
#include "core/model/OnnxRuntimeLibrary.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace Pellucida::tools
{
namespace
{
std::string withoutTrailingSlashes (std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

/** Whether the folder holds the plug-in library a VST3 host loads from it. */
bool holdsPluginLibrary (const std::string& bundle)
{
    const auto slash = bundle.find_last_of ('/');
    const auto name = slash == std::string::npos ? bundle : bundle.substr (slash + 1);
    const std::string extension = ".vst3";
    if (name.size() <= extension.size() || name.compare (name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    struct utsname machine {};
    if (::uname (&machine) != 0)
        return false;
    const auto library = bundle + "/Contents/" + machine.machine + "-linux/" + name.substr (0, name.size() - extension.size()) + ".so";
    struct stat info {};
    return ::stat (library.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

/** Loads a family's pair as the engine does; what is wrong otherwise. */
std::string problemOf (const std::string& resources, const ModelFamily& family)
{
    ModelPair pair;
    std::string why;
    if (! loadModelPair (resources + "/" + modelResourceFiles[family.fileIndex],
                         resources + "/" + modelResourceFiles[family.fileIndex + 1], pair, why))
        return why;
    try
    {
        computeModelWeights (*pair.hyper, 0.0f, 0.6f);
        runModelOnSilence (*pair.audio, pair.hyper->getWeightTensors(), 1, 256, 1);
    }
    catch (const std::exception& e)
    {
        return modelRunFailure (e);
    }
    return {};
}
} // namespace

std::vector<std::string> bundleModelProblems (const std::string& bundlePath, const std::vector<double>& rates)
{
    // Named as the system resolves it, as the messages name the files in it.
    const auto bundle = describeModelPath (withoutTrailingSlashes (bundlePath));
    std::vector<std::string> problems;
    if (! holdsPluginLibrary (bundle))
        return problems;

    // The plug-in loads the runtime from Contents/Frameworks, else from the loader's search path.
    OnnxRuntimeLibrary::load (bundle + "/Contents/Frameworks");

    std::vector<const ModelFamily*> checked;
    for (const double rate : rates)
    {
        if (! (rate >= 1.0 && rate <= 1.0e6) || rate != std::floor (rate))
            continue;
        const auto* family = modelFamilyOf (static_cast<int32_t> (rate));
        if (family == nullptr || std::find (checked.begin(), checked.end(), family) != checked.end())
            continue;
        checked.push_back (family);
        if (const auto problem = problemOf (bundle + "/Contents/Resources", *family); ! problem.empty())
            problems.push_back (std::string (family->rates) + ": " + problem);
    }
    return problems;
}

bool checkBundleModels (const std::string& prefix, const std::string& bundle, const std::vector<double>& rates,
                        const std::string& consequence)
{
    const auto problems = bundleModelProblems (bundle, rates);
    if (problems.empty())
        return true;
    std::fprintf (stderr, "%sthe plug-in in %s cannot load its models, so it would pass the audio through unprocessed; %s:\n",
                  prefix.c_str(), describeModelPath (withoutTrailingSlashes (bundle)).c_str(), consequence.c_str());
    for (const auto& problem : problems)
        std::fprintf (stderr, "  %s\n", problem.c_str());
    std::fflush (stderr);
    return false;
}
} // namespace Pellucida::tools
