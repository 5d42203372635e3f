#include "core/processor/PluginStatics.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "platform/ModulePath.h"
#include "platform/UserFolders.h"

namespace Pellucida
{
namespace
{
std::string& frameworksFolder()
{
    static std::string folder;
    return folder;
}

// Library-load steps that have no value of their own to keep.
struct FrameworksStep
{
    FrameworksStep() { setFrameworksDllDirectory(); }
};

struct OnnxRuntimeStep
{
    // A missing runtime, or one without the API version we need, leaves the plug-in running
    // without models (dry output); the reason stays with OnnxRuntimeLibrary for diagnostics.
    OnnxRuntimeStep() { OnnxRuntimeLibrary::load (frameworksDllDirectory()); }
};

// The user's documents folder + "Tarquinworks/Pellucida/Presets"; an empty path (presets
// disabled) when there is no documents folder to be found, never one relative to the host's
// working folder.
juce::File makePresetRootFolder()
{
    const auto documents = platform::userDocumentsFolder();
    if (documents.empty())
        return {};
    return juce::File (juce::String (documents)).getChildFile ("Tarquinworks").getChildFile ("Pellucida").getChildFile ("Presets");
}

} // namespace

std::string getPluginModuleDirectory()
{
    const auto path = platform::modulePathContaining (reinterpret_cast<const void*> (&getPluginModuleDirectory));
    platform::pinLoadedModule (path);
    return platform::folderOfPath (path);
}

void setFrameworksDllDirectory()
{
    frameworksFolder() = getPluginModuleDirectory() + "/../Frameworks";
}

const std::string& frameworksDllDirectory()
{
    return frameworksFolder();
}

// Library load, in this order: the Frameworks folder must be known before the runtime is fetched.
static const FrameworksStep frameworksStep;
const std::string pluginModuleDirectory = getPluginModuleDirectory();
const juce::StringArray abExcludedParameterIds { "host_bypass", "autogain", "autogain_mode" };
static const OnnxRuntimeStep onnxRuntimeStep;
const juce::File presetRootFolder = makePresetRootFolder();
const juce::String presetFileExtension = "preset";
const juce::Identifier presetPathProperty = "presetPath";
} // namespace Pellucida
