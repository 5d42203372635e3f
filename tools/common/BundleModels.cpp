#include "tools/common/BundleModels.h"

#include "core/model/ModelPair.h"
#include "core/model/OnnxRuntimeLibrary.h"
#include "tools/common/LibraryFile.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

std::string machineName()
{
    struct utsname machine {};
    return ::uname (&machine) == 0 ? std::string (machine.machine) : std::string();
}

/** Whether the folder holds the plug-in library a VST3 host loads from it. */
bool holdsPluginLibrary (const std::string& bundle)
{
    const auto library = pluginLibraryOf (bundle);
    struct stat info {};
    return ! library.empty() && ::stat (library.c_str(), &info) == 0;
}

/** A model file larger than any model is refused before it is read. */
std::string sizeProblem (const std::string& file)
{
    struct stat info {};
    if (::stat (file.c_str(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size <= largestModelFile)
        return {};
    return describeModelPath (file) + " is " + std::to_string (info.st_size / (1024 * 1024)) + " MB, larger than any model file ("
         + std::to_string (largestModelFile / (1024 * 1024)) + " MB at most)";
}

/** Loads a family's pair as the engine does; what is wrong otherwise. */
std::string problemOf (const std::string& resources, const ModelFamily& family)
{
    std::string why;
    for (const auto index : { family.fileIndex, family.fileIndex + 1 })
        if (const auto problem = sizeProblem (resources + "/" + modelResourceFiles[index]); ! problem.empty())
            why += (why.empty() ? "" : "; ") + problem;
    if (! why.empty())
        return why;
    ModelPair pair;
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

std::string pluginLibraryOf (const std::string& bundlePath)
{
    const auto bundle = withoutTrailingSlashes (bundlePath);
    const auto slash = bundle.find_last_of ('/');
    const auto name = slash == std::string::npos ? bundle : bundle.substr (slash + 1);
    const std::string extension = ".vst3";
    if (name.size() <= extension.size()
        || ! std::equal (extension.begin(), extension.end(), name.end() - static_cast<std::ptrdiff_t> (extension.size()),
                         [] (char a, char b) { return a == std::tolower (static_cast<unsigned char> (b)); }))
        return {};
    const auto machine = machineName();
    if (machine.empty())
        return {};
    return bundle + "/Contents/" + machine + "-linux/" + name.substr (0, name.size() - extension.size()) + ".so";
}

std::vector<std::string> bundleLibraryProblems (const std::string& bundlePath)
{
    const auto bundle = withoutTrailingSlashes (bundlePath);
    std::vector<std::string> problems;
    for (const auto& library : { pluginLibraryOf (bundle), bundle + "/Contents/Frameworks/" + OnnxRuntimeLibrary::fileName })
    {
        struct stat info {};
        if (library.empty() || (::stat (library.c_str(), &info) != 0 && errno == ENOENT))
            continue;
        if (const auto problem = libraryFileProblem (library); ! problem.empty())
            problems.push_back (describeModelPath (library) + " " + problem);
    }
    return problems;
}

std::vector<std::string> bundleModelProblems (const std::string& bundlePath, const std::vector<double>& rates)
{
    // By the name given, as the framework loads it (a link named like the plug-in, to a folder
    // of another name, holds the library under the link's name); the messages name the files as
    // the system resolves them.
    const auto bundle = withoutTrailingSlashes (bundlePath);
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
    const auto named = describeModelPath (withoutTrailingSlashes (bundle));
    const auto say = [&] (const char* what, const std::vector<std::string>& problems) {
        std::fprintf (stderr, "%sthe plug-in in %s %s; %s:\n", prefix.c_str(), named.c_str(), what, consequence.c_str());
        for (const auto& problem : problems)
            std::fprintf (stderr, "  %s\n", problem.c_str());
        std::fflush (stderr);
        return false;
    };
    // Before anything is loaded: a cut library ends the process when it is mapped, a pipe in its
    // place makes the loader wait for ever.
    if (const auto problems = bundleLibraryProblems (bundle); ! problems.empty())
        return say ("cannot be loaded", problems);
    if (const auto problems = bundleModelProblems (bundle, rates); ! problems.empty())
        return say ("cannot load its models, so it would pass the audio through unprocessed", problems);
    return true;
}
} // namespace Pellucida::tools
