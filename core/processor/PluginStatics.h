#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace Pellucida
{
/** Process-wide values made once when the plug-in library is loaded. */

/** Folder that holds the plug-in module file, without a trailing '/'. */
extern const std::string pluginModuleDirectory;

/** "host_bypass", "autogain", "autogain_mode": kept out of A/B snapshots and preset files. */
extern const juce::StringArray abExcludedParameterIds;

/** The user's Documents folder, then "Tarquinworks", "Pellucida", "Presets" (not created here);
    an empty path when the user has no documents folder to be found (presets are then off). */
extern const juce::File presetRootFolder;

/** "preset", without the dot. */
extern const juce::String presetFileExtension;

/** Name of the parameter-state property that holds the current preset's path. */
extern const juce::Identifier presetPathProperty;

/** The module folder, asked of the dynamic loader for an address inside this module; every call
    also pins the module, so it stays loaded until the process ends. */
std::string getPluginModuleDirectory();

/** Remembers the module folder + "/../Frameworks" as the folder run-time libraries are loaded
    from (the dynamic loader has no search-path call of its own for that). */
void setFrameworksDllDirectory();

/** The folder set by setFrameworksDllDirectory. */
const std::string& frameworksDllDirectory();
} // namespace Pellucida
