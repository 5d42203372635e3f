#include "core/presets/PresetPaths.h"

#include <sys/stat.h>

#include <set>
#include <utility>

namespace Pellucida::Service
{
bool isSafeRelativePresetPath (const juce::String& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWithChar ('/'))
        return false;
    for (const auto& part : juce::StringArray::fromTokens (relativePath, "/", {}))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

juce::File childOfRoot (const juce::File& root, const juce::String& relativePath)
{
    return juce::File (root.getFullPathName() + "/" + relativePath);
}

bool passesThroughAFolderTwice (const juce::File& root, const juce::String& relativePath)
{
    std::set<std::pair<dev_t, ino_t>> seen;
    auto path = root.getFullPathName();
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return false;
    seen.insert ({ info.st_dev, info.st_ino });
    const auto parts = juce::StringArray::fromTokens (relativePath, "/", {});
    for (int i = 0; i + 1 < parts.size(); ++i)
    {
        path += "/" + parts[i];
        if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return false;
        if (! seen.insert ({ info.st_dev, info.st_ino }).second)
            return true;
    }
    return false;
}
} // namespace Pellucida::Service
