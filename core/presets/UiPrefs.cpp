#include "core/presets/UiPrefs.h"

#include "platform/FileWriting.h"
#include "platform/UserFolders.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace Pellucida
{
namespace
{
const juce::Identifier uiScaleKey { "uiScale" };
const juce::Identifier alwaysShowValueKey { "alwaysShowValue" };
const juce::Identifier autoGainKey { "autoGain" };
const juce::Identifier rememberEngineKey { "rememberEngine" };
const juce::Identifier eulaAckVersionKey { "eulaAckVersion" };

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

int32_t storedEulaVersion (const juce::File& file, int32_t otherwise)
{
    const auto object = readPrefsObject (file);
    return hasValue (object, eulaAckVersionKey) ? static_cast<int32_t> (static_cast<int> (object[eulaAckVersionKey])) : otherwise;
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

    if (const auto scale = valueOf (uiScaleKey); ! scale.isVoid())
    {
        const float value = static_cast<float> (scale);
        uiScale = std::isfinite (value) && value > 0.0f ? value : 0.0f;
    }
    if (const auto value = valueOf (alwaysShowValueKey); ! value.isVoid())
        alwaysShowValue = static_cast<bool> (value);
    if (const auto value = valueOf (autoGainKey); ! value.isVoid())
        autoGain = static_cast<bool> (value);
    if (const auto value = valueOf (rememberEngineKey); ! value.isVoid())
        rememberEngine = static_cast<bool> (value);

    // The confirmed notice version never goes down: the higher of the two files.
    eulaAckVersion = std::max (storedEulaVersion (commonFile, 0), storedEulaVersion (userFile, 0));

    if (own.getDynamicObject() != nullptr)
        pathInUse = userFile.getFullPathName();
    else if (machine.getDynamicObject() != nullptr)
        pathInUse = commonFile.getFullPathName();
}

bool saveUiPrefs (UiPrefs& prefs)
{
    auto* object = new juce::DynamicObject();
    const juce::var root (object);
    object->setProperty (uiScaleKey, static_cast<double> (prefs.uiScale));
    object->setProperty (alwaysShowValueKey, prefs.alwaysShowValue);
    object->setProperty (autoGainKey, prefs.autoGain);
    object->setProperty (rememberEngineKey, prefs.rememberEngine.load());

    int32_t version = prefs.eulaAckVersion.load();
    for (const auto& candidate : { prefs.commonFile, prefs.userFile })
        version = std::max (version, storedEulaVersion (candidate, version));
    prefs.eulaAckVersion = version;
    object->setProperty (eulaAckVersionKey, static_cast<int> (version));

    // Only the user's own file is ever written: the machine-wide one belongs to the machine's
    // administrator, even when this process could write it.
    if (prefs.userFile == juce::File())
        return false;
    if (! writeThroughStaging (prefs.userFile, withCrLf (juce::JSON::toString (root, false, 15))))
        return false;
    prefs.pathInUse = prefs.userFile.getFullPathName();
    return true;
}
} // namespace Pellucida
