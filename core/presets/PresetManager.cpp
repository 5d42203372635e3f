#include "core/presets/PresetManager.h"

#include "core/processor/PluginStatics.h"
#include "core/presets/PresetPaths.h"
#include "platform/FileWriting.h"

namespace Pellucida::Service
{
namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier stateType { "PARAMETERS" };

void showFrameworkAlert (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, title, message, "OK");
}

juce::String presetFileName (const juce::String& base)
{
    return base + "." + presetFileExtension;
}
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, const juce::StringArray& excluded,
                              juce::CriticalSection& lockForState, const juce::File& root)
    : showStyledAlert (showFrameworkAlert),
      parameterState (state),
      excludedIds (excluded),
      stateLock (lockForState),
      presetsRoot (root)
{
    if (presetsRoot != juce::File() && ! presetsRoot.exists())
        presetsRoot.createDirectory();
    const juce::ScopedLock lock (stateLock);
    parameterState.state.addListener (this);
    bindCurrentPresetPath();
}

PresetManager::~PresetManager()
{
    cancelPendingUpdate();
    parameterState.state.removeListener (this);
}

void PresetManager::bindCurrentPresetPath()
{
    currentPresetPath.referTo (parameterState.state.getPropertyAsValue (presetPathProperty, nullptr));
}

void PresetManager::valueTreeRedirected (juce::ValueTree&)
{
    // Called while the state is being replaced, with the parameter state's lock held: no lock
    // of ours is taken here. The value and its listeners belong to the message thread; a host
    // may restore its state from another one.
    if (juce::MessageManager::existsAndIsCurrentThread())
        bindCurrentPresetPath();
    else
        triggerAsyncUpdate();
}

void PresetManager::handleAsyncUpdate()
{
    // A host thread may be replacing the state again meanwhile.
    const juce::ScopedLock lock (stateLock);
    bindCurrentPresetPath();
}

void PresetManager::setCurrentPresetPath (const juce::String& path)
{
    const juce::ScopedLock lock (stateLock);
    // No current preset: no "presetPath" at all, as in a state that never had one.
    if (path.isEmpty())
        parameterState.state.removeProperty (presetPathProperty, nullptr);
    else
        currentPresetPath = path;
}

juce::ValueTree PresetManager::copyLiveState() const
{
    return parameterState.copyState();
}

void PresetManager::removeExcludedChildren (juce::ValueTree& tree) const
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (excludedIds.contains (tree.getChild (i).getProperty (idProperty).toString()))
            tree.removeChild (i, nullptr);
}

juce::File PresetManager::getPresetFile (const juce::String& relativePath) const
{
    if (presetsRoot == juce::File() || ! isSafeRelativePresetPath (relativePath))
        return {};
    return childOfRoot (presetsRoot, presetFileName (relativePath));
}

bool PresetManager::loadPresetFile (const juce::String& relativePath)
{
    const auto file = getPresetFile (relativePath);
    if (file == juce::File() || ! file.existsAsFile())
        return false;
    auto xml = juce::parseXML (file);
    // Another root type would replace the type of the live state, and every later project
    // restore (which checks it) would fail.
    if (xml == nullptr || ! xml->hasTagName (stateType.toString()))
        return false;
    applyPresetState (juce::ValueTree::fromXml (*xml), relativePath);
    return true;
}

void PresetManager::applyPresetState (juce::ValueTree tree, const juce::String& relativePath)
{
    removeExcludedChildren (tree);

    const auto live = copyLiveState();
    for (const auto& id : excludedIds)
    {
        const auto liveChild = live.getChildWithProperty (idProperty, id);
        if (liveChild.isValid())
            tree.appendChild (liveChild.createCopy(), nullptr);
    }

    for (auto* parameter : parameterState.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || excludedIds.contains (ranged->paramID)
            || tree.getChildWithProperty (idProperty, ranged->paramID).isValid())
            continue;
        const float normalisedDefault = juce::jlimit (0.0f, 1.0f, ranged->getDefaultValue());
        juce::ValueTree child (paramType);
        child.setProperty (idProperty, ranged->paramID, nullptr);
        child.setProperty (valueProperty, ranged->convertFrom0to1 (normalisedDefault), nullptr);
        tree.appendChild (child, nullptr);
    }

    {
        const juce::ScopedLock lock (stateLock);
        parameterState.replaceState (tree);
    }
    if (parameterState.undoManager != nullptr)
        parameterState.undoManager->clearUndoHistory();
    setCurrentPresetPath (relativePath);
    loadedState = copyLiveState();
}

bool PresetManager::savePreset (const juce::String& relativePath)
{
    if (relativePath.isEmpty())
        return false;

    const auto file = getPresetFile (relativePath);
    bool saved = false;
    if (file != juce::File())
    {
        const auto previousPath = currentPresetPath.toString();
        setCurrentPresetPath (relativePath);

        auto copy = copyLiveState();
        removeExcludedChildren (copy);
        if (auto xml = copy.createXml())
            saved = writePresetXml (file, *xml);

        if (! saved)
            setCurrentPresetPath (previousPath);
    }

    if (saved)
    {
        showStyledAlert ("Preset Saved", "Preset Name : " + relativePath);
        loadedState = copyLiveState();
    }
    else
    {
        showStyledAlert ("Error", "Preset saving process failed.");
    }
    return saved;
}

bool PresetManager::writePresetXml (const juce::File& file, const juce::XmlElement& xml) const
{
    file.getParentDirectory().createDirectory();
    if (file.isDirectory())
        return false;

    juce::TemporaryFile temporary (file);
    const auto text = xml.toString(); // default XML declaration, CR LF, lines wrapped at 60
    const auto utf8 = text.toUTF8();
    // Every byte must reach the disk before the file replaces the old one: a short write (disk
    // full) leaves the old preset as it was.
    if (! platform::writeFileCompletely (temporary.getFile().getFullPathName().toStdString(), utf8.getAddress(),
                                         utf8.sizeInBytes() - 1))
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}

bool PresetManager::deletePreset (const juce::String& relativePath)
{
    if (relativePath.isEmpty())
        return false;

    const auto file = getPresetFile (relativePath);
    if (file != juce::File() && file.existsAsFile() && file.deleteFile())
    {
        showStyledAlert ("Preset Deleted", "Preset Name : " + relativePath);
        if (currentPresetPath.toString() == relativePath)
            setCurrentPresetPath ({});
        return true;
    }
    showStyledAlert ("Error", "Preset deleting process failed.");
    return false;
}

juce::String PresetManager::renamePreset (const juce::String& relativePath, const juce::String& newName)
{
    if (relativePath.isEmpty() || newName.isEmpty())
        return {};

    const auto base = juce::File::createLegalFileName (newName).trim();
    if (base.isEmpty())
        return {};

    const auto oldFile = getPresetFile (relativePath);
    if (oldFile == juce::File())
    {
        showStyledAlert ("Error", "Preset rename failed.");
        return {};
    }
    if (! oldFile.existsAsFile())
        return {};

    const auto target = childOfRoot (oldFile.getParentDirectory(), presetFileName (base));
    if (target == oldFile)
        return relativePath;
    if (target.existsAsFile())
    {
        showStyledAlert ("Error", "A preset with that name already exists.");
        return {};
    }
    if (target.exists() || ! oldFile.moveFileTo (target))
    {
        showStyledAlert ("Error", "Preset rename failed.");
        return {};
    }

    const int lastSlash = relativePath.lastIndexOfChar ('/');
    const auto newPath = lastSlash < 0 ? base : relativePath.substring (0, lastSlash + 1) + base;
    if (currentPresetPath.toString() == relativePath)
        setCurrentPresetPath (newPath);
    return newPath;
}

bool PresetManager::createFolder (const juce::String& parentPath, const juce::String& name)
{
    const auto folderName = juce::File::createLegalFileName (name).trim();
    if (presetsRoot == juce::File() || folderName.isEmpty() || folderName == "." || folderName == "..")
        return false;
    if (parentPath.isNotEmpty() && ! isSafeRelativePresetPath (parentPath))
        return false;

    const auto base = parentPath.isEmpty() ? presetsRoot : childOfRoot (presetsRoot, parentPath);
    const auto folder = childOfRoot (base, folderName);
    if (folder.isDirectory())
        return true;
    return folder.createDirectory().wasOk() && folder.isDirectory();
}

juce::ValueTree PresetManager::makeComparableState (const juce::ValueTree& tree) const
{
    if (! tree.isValid())
        return {};
    auto copy = tree.createCopy();
    removeExcludedChildren (copy);
    copy.removeProperty (presetPathProperty, nullptr);
    return copy;
}

bool PresetManager::isCurrentPresetModified() const
{
    const auto loaded = makeComparableState (loadedState);
    const auto live = makeComparableState (copyLiveState());
    if (! loaded.isValid() && ! live.isValid())
        return false;
    if (loaded.isValid() != live.isValid())
        return true;
    return ! loaded.isEquivalentTo (live);
}
} // namespace Pellucida::Service
