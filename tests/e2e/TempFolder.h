#pragma once

#include <juce_core/juce_core.h>

namespace Pellucida::e2e
{
/** A fresh folder under the system's temporary folder, deleted with everything in it when the
    object goes away. */
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("pellucida-e2e-" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};
} // namespace Pellucida::e2e
