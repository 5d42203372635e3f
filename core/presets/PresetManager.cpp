#include "core/presets/PresetManager.h"

#include "core/processor/PluginStatics.h"
#include "core/presets/StoredNumber.h"
#include "core/presets/StrictXml.h"
#include "core/presets/PresetPaths.h"
#include "platform/FileWriting.h"
#include "platform/RegularFileReading.h"

#include <cmath>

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

size_t utf8Bytes (const juce::String& text)
{
    return text.getNumBytesAsUTF8();
}

/** Why a preset could not be stored under a relative path because a name in it is longer than
    a file system takes; empty when every name fits. */
juce::String nameTooLongReason (const juce::String& relativePath)
{
    const auto parts = juce::StringArray::fromTokens (relativePath, "/", {});
    for (int i = 0; i + 1 < parts.size(); ++i)
        if (utf8Bytes (parts[i]) > maxFileNameBytes)
            return "A folder name may be at most " + juce::String ((int) maxFileNameBytes) + " bytes long.";
    if (! parts.isEmpty() && utf8Bytes (parts[parts.size() - 1]) > PresetManager::maxPresetNameBytes)
        return "A preset name may be at most " + juce::String ((int) PresetManager::maxPresetNameBytes)
               + " bytes long (a character beyond plain ASCII takes 2 to 4 of them).";
    return {};
}

/** Why a preset could not be stored under a relative path because it holds a character that XML
    cannot hold (a control character other than tab, line feed and carriage return, U+FFFE or
    U+FFFF): the file's "presetPath" would hold it, and no load would take the file. Empty when
    every character fits. */
juce::String unstorableCharacterReason (const juce::String& relativePath)
{
    for (auto p = relativePath.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<uint32_t> (p.getAndAdvance());
        if ((c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF)
            return "A preset name may not hold a control character, U+FFFE or U+FFFF: a preset file cannot store it.";
    }
    return {};
}
} // namespace

const char* const PresetManager::temporaryFilePrefix = ".pellucida-preset-";

namespace
{
/** What a preset file may hold, as a load reads it. */
XmlLimits presetLimits()
{
    XmlLimits limits;
    limits.maxBytes = PresetManager::maxPresetFileBytes;
    limits.maxDepth = PresetManager::maxPresetDepth;
    limits.maxNames = PresetManager::maxPresetNames;
    return limits;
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

juce::ValueTree PresetManager::liveParameterValues() const
{
    // Read from the parameters themselves rather than from a copy of the whole tree, which may
    // hold a project's unknown content of some megabytes: the modified marker asks for this every
    // 50 ms.
    juce::ValueTree tree (stateType);
    {
        const juce::ScopedLock lock (stateLock);
        if (parameterState.state.hasProperty (presetPathProperty))
            tree.setProperty (presetPathProperty, parameterState.state.getProperty (presetPathProperty), nullptr);
    }
    for (auto* parameter : parameterState.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || ranged->paramID.isEmpty())
            continue;
        juce::ValueTree child (paramType);
        child.setProperty (idProperty, ranged->paramID, nullptr);
        child.setProperty (valueProperty, ranged->convertFrom0to1 (ranged->getValue()), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

void PresetManager::removeExcludedChildren (juce::ValueTree& tree) const
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (excludedIds.contains (tree.getChild (i).getProperty (idProperty).toString()))
            tree.removeChild (i, nullptr);
}

juce::File PresetManager::getPresetFile (const juce::String& relativePath) const
{
    if (presetsRoot == juce::File() || ! isSafeRelativePresetPath (relativePath) || passesThroughAFolderTwice (presetsRoot, relativePath))
        return {};
    return childOfRoot (presetsRoot, presetFileName (relativePath));
}

void PresetManager::showLoadFailure (const juce::String& where, const juce::String& reason)
{
    showStyledAlert ("Error", "Preset loading process failed.\n" + where + ": " + reason);
}

bool PresetManager::loadPresetFile (const juce::String& relativePath)
{
    if (relativePath.isEmpty())
        return false;
    const auto file = getPresetFile (relativePath);
    if (file == juce::File())
    {
        showLoadFailure (relativePath, "it is not a preset in the presets folder");
        return false;
    }

    // Read as text first, then parsed from memory: the parser never opens a file, so nothing a
    // preset names (a document type, an entity) is ever read, and a pipe or a device in a
    // preset's place is never opened in a way that waits.
    const auto path = file.getFullPathName();
    std::string text, reason;
    if (platform::readRegularFile (path.toStdString(), maxPresetFileBytes, text, reason) != platform::FileReadStatus::read)
    {
        showLoadFailure (path, juce::String::fromUTF8 (reason.c_str()));
        return false;
    }
    const auto limits = presetLimits();
    juce::String why;
    auto xml = parseStrictXml (text.data(), text.size(), limits, why);
    if (xml == nullptr)
    {
        showLoadFailure (path, why);
        return false;
    }
    // Another root type would replace the type of the live state, and every later project
    // restore (which checks it) would fail.
    if (! xml->hasTagName (stateType.toString()))
    {
        showLoadFailure (path, "it is not a preset: its document element is <" + xml->getTagName() + ">, not <"
                                   + stateType.toString() + ">");
        return false;
    }
    applyPresetState (parameterValuesOf (*xml), relativePath);
    return true;
}

juce::ValueTree PresetManager::parameterValuesOf (const juce::XmlElement& preset) const
{
    // Parameter values and nothing else: the file's other attributes and children (a project's
    // A/B slot, its window scale, Snap value or engine, anything unknown) never enter the state.
    juce::ValueTree tree (stateType);
    const auto live = liveParameterValues();
    // The same elements a state's restore reads: the first child with each parameter's "id".
    const auto stored = storedParameterElements (preset, [this] (const juce::String& id) { return parameterState.getParameter (id) != nullptr; });
    for (auto* parameter : parameterState.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto& id = ranged->paramID;
        if (excludedIds.contains (id))
        {
            // The live values of the excluded parameters are kept.
            const auto liveChild = live.getChildWithProperty (idProperty, id);
            if (liveChild.isValid())
                tree.appendChild (liveChild.createCopy(), nullptr);
            continue;
        }

        const double defaultValue = ranged->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, ranged->getDefaultValue()));
        double plain = defaultValue;
        const auto element = stored.find (id);
        if (element != stored.end() && element->second->hasAttribute (valueProperty.toString()))
        {
            if (const auto number = readStoredNumber (element->second->getStringAttribute (valueProperty.toString())))
            {
                plain = *number;
            }
            else
            {
                // Not a finite number: the parameter keeps its value.
                plain = ranged->convertFrom0to1 (ranged->getValue());
                if (! std::isfinite (plain))
                    plain = defaultValue;
            }
        }
        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, plain, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

void PresetManager::applyPresetState (juce::ValueTree tree, const juce::String& relativePath)
{
    {
        const juce::ScopedLock lock (stateLock);
        parameterState.replaceState (tree);
    }
    if (parameterState.undoManager != nullptr)
        parameterState.undoManager->clearUndoHistory();
    setCurrentPresetPath (relativePath);
    loadedState = liveParameterValues();
}

bool PresetManager::savePreset (const juce::String& relativePath)
{
    if (relativePath.isEmpty())
        return false;

    const auto file = getPresetFile (relativePath);
    juce::File target;
    if (file != juce::File())
    {
        auto refusedName = nameTooLongReason (relativePath);
        if (refusedName.isEmpty())
            refusedName = unstorableCharacterReason (relativePath);
        if (refusedName.isNotEmpty())
        {
            showStyledAlert ("Error", "Preset saving process failed.\n" + refusedName);
            return false;
        }
        // A preset that is a link is written through only to another preset file: a pack's
        // "Pad.preset" that leads to the user's notes is never replaced by XML.
        juce::String refusal;
        if (! findPresetSaveTarget (file, target, refusal))
        {
            showStyledAlert ("Error", "Preset saving process failed.\n" + refusal);
            return false;
        }
    }
    bool saved = false;
    if (file != juce::File())
    {
        const auto previousPath = currentPresetPath.toString();
        setCurrentPresetPath (relativePath);

        // The parameter values and the preset's own path, nothing else the live state may hold
        // (a project's unknown content would make a preset too large to load again).
        auto values = liveParameterValues();
        removeExcludedChildren (values);
        if (auto xml = values.createXml())
            saved = writePresetXml (target, *xml);

        if (! saved)
            setCurrentPresetPath (previousPath);
    }

    if (saved)
    {
        showStyledAlert ("Preset Saved", "Preset Name : " + relativePath);
        loadedState = liveParameterValues();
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
    const auto text = xml.toString(); // default XML declaration, CR LF, lines wrapped at 60
    const auto utf8 = text.toUTF8();
    // Only a file the next load takes is written: checked by the reader a load uses.
    const auto limits = presetLimits();
    juce::String why;
    if (parseStrictXml (utf8.getAddress(), utf8.sizeInBytes() - 1, limits, why) == nullptr)
        return false;
    // Complete on the disk before it replaces the old file (a short write, a full disk, leaves
    // the old preset as it was), with the file's permissions kept. `file` is the one a linked
    // preset leads to (findPresetSaveTarget): the link stays as it is.
    platform::ReplaceOptions options;
    options.temporaryPrefix = temporaryFilePrefix;
    std::string error;
    return platform::replaceFileContents (file.getFullPathName().toStdString(), utf8.getAddress(), utf8.sizeInBytes() - 1,
                                          error, options);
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

    if (utf8Bytes (base) > maxPresetNameBytes)
    {
        showStyledAlert ("Error", "Preset rename failed.\n" + nameTooLongReason (base));
        return {};
    }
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
    const auto folderName = legalFolderName (name);
    if (presetsRoot == juce::File() || folderName.isEmpty())
        return false;
    if (parentPath.isNotEmpty()
        && (! isSafeRelativePresetPath (parentPath) || passesThroughAFolderTwice (presetsRoot, parentPath + "/" + folderName)))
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
    // The live values always exist: with no preset loaded or saved yet, they count as modified.
    const auto loaded = makeComparableState (loadedState);
    if (! loaded.isValid())
        return true;
    return ! loaded.isEquivalentTo (makeComparableState (liveParameterValues()));
}
} // namespace Pellucida::Service
