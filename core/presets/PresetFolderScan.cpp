// The preset listing: the folder tree under the presets root.
#include "core/processor/PluginStatics.h"
#include "core/presets/PresetManager.h"
#include "core/presets/PresetPaths.h"

namespace Pellucida::Service
{
namespace
{
// Deeper folders are not listed: a mount that loops back on itself must not hang the listing.
constexpr int maximumFolderDepth = 16;

juce::Array<juce::File> sortedChildren (const juce::File& folder, int whatToLookFor, const juce::String& wildcard)
{
    auto found = folder.findChildFiles (whatToLookFor, false, wildcard, juce::File::FollowSymlinks::no);
    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
    });
    return found;
}

/** A symbolic link is listed only when it leads to a file inside the root: a link out of the
    root, or to a folder back inside it (which can loop), is passed over. */
bool isListable (const juce::File& entry, const juce::String& rootCanonical)
{
    if (! entry.isSymbolicLink())
        return true;
    const auto target = canonicalPathOf (entry);
    if (! isWithinFolder (target, rootCanonical))
        return false;
    return ! juce::File (target).isDirectory();
}

juce::String joined (const juce::String& prefix, const juce::String& name)
{
    return prefix.isEmpty() ? name : prefix + "/" + name;
}
} // namespace

PresetTreeNode PresetManager::getPresetTree()
{
    PresetTreeNode root;
    root.isFolder = true;
    if (presetsRoot != juce::File())
        scanPresetFolder (presetsRoot, {}, root.children);
    return root;
}

void PresetManager::scanPresetFolder (const juce::File& folder, const juce::String& prefix, std::vector<PresetTreeNode>& children)
{
    const auto rootCanonical = canonicalPathOf (presetsRoot);
    if (rootCanonical.isEmpty())
        return;
    scanFolder (folder, prefix, children, rootCanonical, 0);
}

void PresetManager::scanFolder (const juce::File& folder, const juce::String& prefix, std::vector<PresetTreeNode>& children,
                                const juce::String& rootCanonical, int depth)
{
    for (const auto& sub : sortedChildren (folder, juce::File::findDirectories, "*"))
    {
        if (! isListable (sub, rootCanonical))
            continue;
        PresetTreeNode node;
        node.name = sub.getFileName();
        node.path = joined (prefix, node.name);
        node.isFolder = true;
        if (depth + 1 < maximumFolderDepth)
            scanFolder (sub, node.path, node.children, rootCanonical, depth + 1);
        children.push_back (std::move (node));
    }

    for (const auto& file : sortedChildren (folder, juce::File::findFiles, "*." + presetFileExtension))
    {
        if (! isListable (file, rootCanonical))
            continue;
        PresetTreeNode node;
        const auto fileName = file.getFileName();
        const int lastDot = fileName.lastIndexOfChar ('.');
        node.name = lastDot > 0 ? fileName.substring (0, lastDot) : fileName;
        node.path = joined (prefix, node.name);
        node.isFolder = false;
        children.push_back (std::move (node));
    }
}
} // namespace Pellucida::Service
