#pragma once

#include <juce_core/juce_core.h>

namespace Pellucida::Service
{
/** Whether a relative preset or folder path stays inside the presets root: not empty, not
    absolute (no leading "/" or "~"), and no part that is empty, "." or "..". */
bool isSafeRelativePresetPath (const juce::String& relativePath);

/** `root` / `relativePath` (also a single name), joined as text so that no part is read as a
    home-folder or absolute path. The caller checks the path with isSafeRelativePresetPath first. */
juce::File childOfRoot (const juce::File& root, const juce::String& relativePath);

/** Whether the canonical form of `path` lies inside (or is) the canonical `rootCanonical`. */
bool isWithinFolder (const juce::String& canonicalPath, const juce::String& rootCanonical);

/** The path with every symbolic link resolved, or empty when it does not resolve. */
juce::String canonicalPathOf (const juce::File& file);
} // namespace Pellucida::Service
