#include "core/presets/PresetPaths.h"

#include <filesystem>

namespace Pellucida::Service
{
bool isSafeRelativePresetPath (const juce::String& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWithChar ('/') || relativePath.startsWithChar ('~'))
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

bool isWithinFolder (const juce::String& canonicalPath, const juce::String& rootCanonical)
{
    if (canonicalPath.isEmpty() || rootCanonical.isEmpty())
        return false;
    if (canonicalPath == rootCanonical)
        return true;
    const auto prefix = rootCanonical.endsWithChar ('/') ? rootCanonical : rootCanonical + "/";
    return canonicalPath.startsWith (prefix);
}

juce::String canonicalPathOf (const juce::File& file)
{
    std::error_code error;
    const auto resolved = std::filesystem::canonical (std::filesystem::path (file.getFullPathName().toStdString()), error);
    return error ? juce::String() : juce::String (resolved.string());
}
} // namespace Pellucida::Service
