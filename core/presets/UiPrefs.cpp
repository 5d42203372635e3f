#include "core/presets/UiPrefs.h"

#include "platform/FileLock.h"
#include "platform/FileWriting.h"
#include "platform/UserFolders.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Pellucida
{
namespace
{
const juce::Identifier uiScaleName { "uiScale" };
const juce::Identifier alwaysShowValueName { "alwaysShowValue" };
const juce::Identifier autoGainName { "autoGain" };
const juce::Identifier rememberEngineName { "rememberEngine" };
const juce::Identifier eulaAckVersionName { "eulaAckVersion" };

/** The members in the order the file lists them. */
struct Member
{
    UiPrefs::Key key;
    const juce::Identifier& name;
};
const Member members[] = {
    { UiPrefs::uiScaleKey, uiScaleName },
    { UiPrefs::alwaysShowValueKey, alwaysShowValueName },
    { UiPrefs::autoGainKey, autoGainName },
    { UiPrefs::rememberEngineKey, rememberEngineName },
    { UiPrefs::eulaAckVersionKey, eulaAckVersionName },
};
constexpr unsigned allKeys = UiPrefs::uiScaleKey | UiPrefs::alwaysShowValueKey | UiPrefs::autoGainKey | UiPrefs::rememberEngineKey
                             | UiPrefs::eulaAckVersionKey;

/** How long a save waits for another process's save to finish. */
constexpr std::chrono::milliseconds lockWait { 2000 };

juce::File prefsFileIn (const std::string& baseFolder)
{
    if (baseFolder.empty())
        return {};
    return juce::File (juce::String (baseFolder) + "/Tarquinworks/Pellucida/ui-prefs.json");
}

/** The file's JSON object, or a void var when the file is missing, a folder, unreadable, or
    does not hold a JSON object. */
juce::var readPrefsObject (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return {};
    auto parsed = juce::JSON::parse (file.loadFileAsString());
    // An array is an object to the framework's var, but not a preferences object.
    return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
}

bool hasValue (const juce::var& object, const juce::Identifier& key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && dynamic->hasProperty (key) && ! dynamic->getProperty (key).isVoid();
}

int32_t storedEulaVersion (const juce::var& object, int32_t otherwise)
{
    return hasValue (object, eulaAckVersionName) ? static_cast<int32_t> (static_cast<int> (object[eulaAckVersionName])) : otherwise;
}

int32_t storedEulaVersion (const juce::File& file, int32_t otherwise)
{
    return storedEulaVersion (readPrefsObject (file), otherwise);
}

/** The object's scale when it holds a usable one, else 0. */
float storedScale (const juce::var& object)
{
    if (! hasValue (object, uiScaleName))
        return 0.0f;
    const auto value = static_cast<float> (object[uiScaleName]);
    return std::isfinite (value) && value > 0.0f ? value : 0.0f;
}

/** The user's file as it stands, for a save to change: its object, or a new empty object when
    the file is missing or holds no preferences object. False when the path is a folder or the
    file cannot be read, so that a save never replaces members it could not see. */
bool readForUpdate (const juce::File& file, juce::var& object)
{
    object = juce::var (new juce::DynamicObject());
    if (file.isDirectory())
        return false;
    if (! file.exists())
        return true;
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return false;
    const auto parsed = juce::JSON::parse (stream.readEntireStreamAsString());
    if (parsed.getDynamicObject() != nullptr)
        object = parsed;
    return true;
}

// CR LF for every line end: a CR LF pair stays, a lone LF gets its CR.
juce::String withCrLf (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (static_cast<size_t> (text.getNumBytesAsUTF8()) + 64);
    auto p = text.getCharPointer();
    juce::juce_wchar previous = 0;
    while (! p.isEmpty())
    {
        const auto c = p.getAndAdvance();
        if (c == '\n' && previous != '\r')
            result << '\r';
        result << juce::String::charToString (c);
        previous = c;
    }
    return result;
}

/** Writes `text` to `target` through a hidden temporary file and this process's staging file. */
bool writeThroughStaging (const juce::File& target, const juce::String& text)
{
    const auto folder = target.getParentDirectory();
    folder.createDirectory(); // a failure shows up below

    const auto staging = folder.getChildFile (target.getFileName() + "." + juce::String (static_cast<int> (getpid())) + ".tmp");
    if (staging.isDirectory())
        return false; // not ours to remove

    bool replaced = false;
    {
        juce::TemporaryFile temporary (staging, juce::TemporaryFile::useHiddenFile);
        const auto utf8 = text.toUTF8();
        if (platform::writeFileCompletely (temporary.getFile().getFullPathName().toStdString(), utf8.getAddress(),
                                           utf8.sizeInBytes() - 1))
            replaced = temporary.overwriteTargetFileWithTemporary() && staging.replaceFileIn (target);
    } // the temporary file is gone here in every case

    if (! replaced && staging.existsAsFile())
        staging.deleteFile();
    return replaced;
}
} // namespace

juce::File UiPrefs::defaultCommonFile()
{
    return prefsFileIn (platform::machineConfigFolder());
}

juce::File UiPrefs::defaultUserFile()
{
    return prefsFileIn (platform::userConfigFolder());
}

UiPrefs::UiPrefs (const juce::File& common, const juce::File& user)
    : commonFile (common), userFile (user)
{
    const auto machine = readPrefsObject (commonFile);
    const auto own = readPrefsObject (userFile);

    // The user's value where the user's file has one, else the machine-wide default.
    auto valueOf = [&] (const juce::Identifier& key) -> juce::var {
        if (hasValue (own, key))
            return own[key];
        if (hasValue (machine, key))
            return machine[key];
        return {};
    };

    // A scale of 0 (or anything that is no usable scale) means none, also in the user's file
    // (earlier versions wrote 0 there): it never hides the machine-wide scale.
    for (const auto& object : { own, machine })
        if (const auto value = storedScale (object); value > 0.0f)
        {
            uiScale = value;
            break;
        }
    if (const auto value = valueOf (alwaysShowValueName); ! value.isVoid())
        alwaysShowValue = static_cast<bool> (value);
    if (const auto value = valueOf (autoGainName); ! value.isVoid())
        autoGain = static_cast<bool> (value);
    if (const auto value = valueOf (rememberEngineName); ! value.isVoid())
        rememberEngine = static_cast<bool> (value);

    // The confirmed notice version never goes down: the higher of the two files.
    eulaAckVersion = std::max (storedEulaVersion (commonFile, 0), storedEulaVersion (userFile, 0));

    if (own.getDynamicObject() != nullptr)
        pathInUse = userFile.getFullPathName();
    else if (machine.getDynamicObject() != nullptr)
        pathInUse = commonFile.getFullPathName();
}

bool saveUiPrefs (UiPrefs& prefs, unsigned changed)
{
    prefs.unsaved |= changed & allKeys;

    // The record's notice version never goes down, and takes up a confirmation that another
    // process has saved meanwhile.
    int32_t version = prefs.eulaAckVersion.load();
    for (const auto& candidate : { prefs.commonFile, prefs.userFile })
        version = std::max (version, storedEulaVersion (candidate, version));
    prefs.eulaAckVersion = version;

    // Only the user's own file is ever written: the machine-wide one belongs to the machine's
    // administrator, even when this process could write it.
    if (prefs.userFile == juce::File())
        return false;
    if (prefs.unsaved == 0)
        return true;

    prefs.userFile.getParentDirectory().createDirectory(); // a failure shows up below
    // Reading, changing and replacing the file is one step for every process that saves it:
    // otherwise a process could replace the file with a copy read before another's change.
    const platform::ExclusiveFileLock lock ((prefs.userFile.getFullPathName() + ".lock").toStdString(), lockWait);
    if (! lock.isHeld())
        return false;

    juce::var stored;
    if (! readForUpdate (prefs.userFile, stored))
        return false;

    auto* storedObject = stored.getDynamicObject();
    for (const auto& member : members)
    {
        if ((prefs.unsaved & member.key) == 0)
            continue;
        juce::var value;
        switch (member.key)
        {
            case UiPrefs::uiScaleKey:
                if (std::isfinite (prefs.uiScale) && prefs.uiScale > 0.0f)
                    value = static_cast<double> (prefs.uiScale);
                break;
            case UiPrefs::alwaysShowValueKey: value = prefs.alwaysShowValue; break;
            case UiPrefs::autoGainKey: value = prefs.autoGain; break;
            case UiPrefs::rememberEngineKey: value = prefs.rememberEngine.load(); break;
            case UiPrefs::eulaAckVersionKey:
                value = static_cast<int> (std::max (version, storedEulaVersion (stored, version)));
                break;
        }
        if (value.isVoid())
            storedObject->removeProperty (member.name);
        else
            storedObject->setProperty (member.name, value);
    }

    // The known members first, in their order, then whatever else the file holds as it was.
    auto* object = new juce::DynamicObject();
    const juce::var root (object);
    for (const auto& member : members)
        if (storedObject->hasProperty (member.name))
            object->setProperty (member.name, storedObject->getProperty (member.name));
    for (const auto& property : storedObject->getProperties())
        if (! object->hasProperty (property.name))
            object->setProperty (property.name, property.value);

    if (! writeThroughStaging (prefs.userFile, withCrLf (juce::JSON::toString (root, false, 15))))
        return false;
    prefs.unsaved = 0;
    prefs.pathInUse = prefs.userFile.getFullPathName();
    return true;
}
} // namespace Pellucida
