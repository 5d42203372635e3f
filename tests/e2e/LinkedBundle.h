#pragma once

#include "Artefacts.h"

#include <filesystem>

namespace Pellucida::e2e
{
/** A copy of the built bundle named `name` in `folder`: its folders made anew, its files symbolic
    links to the built ones (the plug-in finds its models and runtime beside the path it is
    loaded by), so that a file can be taken out or replaced by a damaged copy. Returns the
    bundle's path. */
inline std::filesystem::path linkedBundle (const std::filesystem::path& folder, const char* name = "Pellucida.vst3")
{
    namespace fs = std::filesystem;
    const fs::path built = builtBundle().getFullPathName().toStdString();
    const auto bundle = folder / name;
    for (const auto& entry : fs::recursive_directory_iterator (built))
    {
        const auto target = bundle / entry.path().lexically_relative (built);
        if (entry.is_directory())
            fs::create_directories (target);
        else
            fs::create_symlink (entry.path(), target);
    }
    return fs::canonical (bundle);
}
} // namespace Pellucida::e2e
