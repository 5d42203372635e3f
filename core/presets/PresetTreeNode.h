#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace Pellucida::Service
{
/** One folder or preset of the preset listing. */
struct PresetTreeNode
{
    juce::String name;  // folder name, or file name without its extension
    juce::String path;  // relative to the presets root, parts joined with "/", no extension; empty for the root
    bool isFolder = false;
    std::vector<PresetTreeNode> children;  // sub-folders first, then presets
};
} // namespace Pellucida::Service
