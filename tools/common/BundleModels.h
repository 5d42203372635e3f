#pragma once

#include <string>
#include <vector>

namespace Pellucida::tools
{
/** The plug-in library a VST3 host loads from the bundle folder `bundle`, by the name the bundle
    is given (a link's name, not the name of the folder it leads to), as the framework names it:
    Contents/<machine>-linux/<the bundle's name without its extension>.so, the extension ".vst3"
    in any case ("Pellucida.VST3" too). Empty for a name that does not end in ".vst3". */
std::string pluginLibraryOf (const std::string& bundle);

/** The largest model file the check reads: the shipped ones are under 3 MB. A larger one is
    refused by its size, before a byte of it is read. */
constexpr long long largestModelFile = 64LL * 1024 * 1024;

/** What is wrong with the libraries of the plug-in in `bundle` that loading them would meet, found
    without loading them (see libraryFileProblem): the plug-in library (see pluginLibraryOf) and
    ONNX Runtime in Contents/Frameworks, each one line ("/x/Contents/x86_64-linux/Pellucida.so is
    a pipe, not a file"). A missing one is skipped: the tool's own loading, or the model check,
    says so. */
std::vector<std::string> bundleLibraryProblems (const std::string& bundle);

/** Why the plug-in in `bundle` (a "Name.vst3" folder) cannot load its models at the host rates
    `rates`, found before any work, in this process and with the plug-in's own loading code: ONNX
    Runtime from the bundle's Contents/Frameworks as the plug-in loads it, each rate family's pair
    from Contents/Resources, the hypernetwork's weights, a chunk of silence through the effect
    network. A model file larger than largestModelFile is refused by its size. One line per family
    that fails ("48 and 24 kHz: /x/Contents/Resources/style.rsc is missing"); empty when every
    pair loads. A rate with no models (one the plug-in passes through at any rate) is skipped, as
    is a folder that holds no plug-in library (see pluginLibraryOf): the tool's own loading says
    what is wrong with it. Call bundleLibraryProblems first: this loads the runtime. */
std::vector<std::string> bundleModelProblems (const std::string& bundle, const std::vector<double>& rates);

/** For a tool, before its work: true when the plug-in in `bundle` can be loaded and can load its
    models at `rates`. Otherwise writes to the standard error stream `prefix` (the tool's name, as
    its other messages begin), that the plug-in cannot be loaded or that it would pass the audio
    through unprocessed, then `consequence` ("nothing is rendered"), then one line per library or
    family that fails, and returns false: the tool then ends with a non-zero status before it
    loads the plug-in or writes any output or figure. */
bool checkBundleModels (const std::string& prefix, const std::string& bundle, const std::vector<double>& rates,
                        const std::string& consequence);
} // namespace Pellucida::tools
