#pragma once

#include <string>
#include <vector>

namespace Pellucida::tools
{
/** Why the plug-in in `bundle` (a "Name.vst3" folder) cannot load its models at the host rates
    `rates`, found before any work, in this process and with the plug-in's own loading code: ONNX
    Runtime from the bundle's Contents/Frameworks as the plug-in loads it, each rate family's pair
    from Contents/Resources, the hypernetwork's weights, a chunk of silence through the effect
    network. One line per family that fails ("48 and 24 kHz: /x/Contents/Resources/style.rsc is
    missing"); empty when every pair loads. A rate with no models (one the plug-in passes through
    at any rate) is skipped, as is a folder that holds no plug-in library
    (Contents/<machine>-linux/Name.so): the tool's own loading says what is wrong with it. */
std::vector<std::string> bundleModelProblems (const std::string& bundle, const std::vector<double>& rates);

/** For a tool, before its work: true when the plug-in in `bundle` can load its models at `rates`.
    Otherwise writes to the standard error stream `prefix` (the tool's name, as its other
    messages begin), that the plug-in would pass the audio through unprocessed, then `consequence`
    ("nothing is rendered"), then one line per family that fails, and returns false: the tool
    then ends with a non-zero status before it writes any output or figure. */
bool checkBundleModels (const std::string& prefix, const std::string& bundle, const std::vector<double>& rates,
                        const std::string& consequence);
} // namespace Pellucida::tools
