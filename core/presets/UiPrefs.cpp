#include "core/presets/UiPrefs.h"

#include "platform/FileLock.h"
#include "platform/FileWriting.h"
#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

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

/** How often a save that found the lock taken is tried again. */
constexpr int retryIntervalMs = 250;

juce::File prefsFileIn (const std::string& baseFolder)
{
    if (baseFolder.empty())
        return {};
    return juce::File (juce::String (baseFolder) + "/Tarquinworks/Pellucida/ui-prefs.json");
}

enum class ReadResult
{
    text,     // read to its end
    missing,  // no such file
    failed,   // a folder, or it cannot be read
};

/** The file's text, read through one descriptor to its end: a file that another process
    replaces meanwhile is read as it was or as it is, whole, never cut off at the other's
    length. */
ReadResult readWholeFile (const juce::File& file, std::string& text)
{
    text.clear();
    if (file == juce::File())
        return ReadResult::missing;
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::failed;

    auto result = ReadResult::text;
    char buffer[4096];
    for (;;)
    {
        const ssize_t got = ::read (fd, buffer, sizeof (buffer));
        if (got > 0)
            text.append (buffer, static_cast<size_t> (got));
        else if (got == 0)
            break;
        else if (errno != EINTR)
        {
            result = ReadResult::failed; // a folder gives EISDIR here
            break;
        }
    }
    ::close (fd);
    return result;
}

/** The text's JSON object, or a void var when it does not hold one. */
juce::var parsePrefsObject (const std::string& text)
{
    auto parsed = juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    // An array is an object to the framework's var, but not a preferences object.
    return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
}

/** The file's JSON object, or a void var when the file is missing, a folder, unreadable, or
    does not hold a JSON object. */
juce::var readPrefsObject (const juce::File& file)
{
    std::string text;
    if (readWholeFile (file, text) != ReadResult::text)
        return {};
    return parsePrefsObject (text);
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

/** The file that `file` names once symbolic links are followed, or an empty File when a link
    cannot be read. */
juce::File linkTarget (const juce::File& file)
{
    std::string error;
    const auto target = platform::resolveSymbolicLinks (file.getFullPathName().toStdString(), error);
    return target.empty() ? juce::File() : juce::File (juce::String (target));
}

/** The user's file as it stands, for a save to change (called with the lock held): its object,
    or a new empty object when the file is missing or empty. A file that holds anything else is
    kept under its name followed by ".unreadable" (the file itself when `file` is a symbolic
    link, so that the link stays and the new file is written where it points). False when the
    path is a folder, the file cannot be read, or it cannot be set aside, so that a save never
    replaces what it could not see. */
bool readForUpdate (const juce::File& file, juce::var& object)
{
    object = juce::var (new juce::DynamicObject());
    std::string text;
    switch (readWholeFile (file, text))
    {
        case ReadResult::missing: return true;
        case ReadResult::failed: return false;
        case ReadResult::text: break;
    }
    if (auto parsed = parsePrefsObject (text); ! parsed.isVoid())
    {
        object = parsed;
        return true;
    }
    if (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())).trim().isEmpty())
        return true; // nothing in it to keep

    const auto target = linkTarget (file);
    if (target == juce::File())
        return false;
    const auto path = target.getFullPathName();
    struct stat info {};
    if (::stat (path.toRawUTF8(), &info) != 0)
        return false;
    const auto keep = target.getSiblingFile (target.getFileName() + ".unreadable");
    if (std::rename (path.toRawUTF8(), keep.getFullPathName().toRawUTF8()) != 0)
        return false;
    // The new file takes the kept one's place with its permissions (the writing keeps those of
    // the file it replaces); should this fail, the new file gets the usual ones.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        ::fchmod (fd, info.st_mode & 07777);
        ::close (fd);
    }
    return true;
}

/** Whether `name` is the name of a temporary file that a save of `file` writes and renames:
    "<file>.<process id>-<n>.tmp" (now), "<file>.<process id>.tmp" and the hidden
    ".<file>.<process id>_temp<hex>.tmp" (earlier versions). */
bool isSavesTemporaryName (const std::string& name, const std::string& file)
{
    auto allOf = [] (const std::string& text, auto&& accepted) {
        return ! text.empty() && std::all_of (text.begin(), text.end(), [&] (char c) { return accepted (static_cast<unsigned char> (c)); });
    };
    auto isDigit = [] (unsigned char c) { return c >= '0' && c <= '9'; };
    auto isHexDigit = [isDigit] (unsigned char c) { return isDigit (c) || (c >= 'a' && c <= 'f'); };
    const std::string suffix = ".tmp";
    if (name.size() <= suffix.size() || name.compare (name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string stem = name.substr (0, name.size() - suffix.size());

    if (stem.compare (0, file.size() + 1, file + ".") == 0)
    {
        const std::string rest = stem.substr (file.size() + 1); // "<pid>" or "<pid>-<n>"
        const auto dash = rest.find ('-');
        if (dash == std::string::npos)
            return allOf (rest, isDigit);
        return allOf (rest.substr (0, dash), isDigit) && allOf (rest.substr (dash + 1), isDigit);
    }
    if (stem.compare (0, file.size() + 2, "." + file + ".") == 0)
    {
        const std::string rest = stem.substr (file.size() + 2); // "<pid>_temp<hex>"
        const auto mark = rest.find ("_temp");
        return mark != std::string::npos && allOf (rest.substr (0, mark), isDigit) && allOf (rest.substr (mark + 5), isHexDigit);
    }
    return false;
}

/** Removes the temporary files beside `file` that a save cut short (a crash, a kill) left
    behind. Called with the lock held: no save is writing one now. Only regular files whose names
    match exactly are removed. */
void removeStaleTemporaries (const juce::File& file)
{
    namespace fs = std::filesystem;
    const std::string name = file.getFileName().toStdString();
    std::error_code error;
    for (fs::directory_iterator entry (file.getParentDirectory().getFullPathName().toStdString(), error), end;
         ! error && entry != end; entry.increment (error))
        if (isSavesTemporaryName (entry->path().filename().string(), name) && entry->is_regular_file (error)
            && ! entry->is_symlink (error))
            fs::remove (entry->path(), error);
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

} // namespace

juce::File UiPrefs::defaultCommonFile()
{
    // The configuration folders' order is their precedence: the first that holds a file wins.
    const auto folders = platform::machineConfigFolders();
    for (const auto& folder : folders)
        if (const auto file = prefsFileIn (folder); file.existsAsFile())
            return file;
    return prefsFileIn (folders.front());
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
    eulaAckVersion = std::max (storedEulaVersion (machine, 0), storedEulaVersion (own, 0));

    if (own.getDynamicObject() != nullptr)
        pathInUse = userFile.getFullPathName();
    else if (machine.getDynamicObject() != nullptr)
        pathInUse = commonFile.getFullPathName();
}

UiPrefs::~UiPrefs() = default;

namespace
{
enum class SaveResult
{
    saved,
    lockTaken, // another process is saving: worth trying again soon
    failed,
};

SaveResult trySave (UiPrefs& prefs, std::chrono::milliseconds lockWait)
{
    // The record's notice version never goes down, and takes up a confirmation that another
    // process has saved meanwhile.
    int32_t version = prefs.eulaAckVersion.load();
    for (const auto& candidate : { prefs.commonFile, prefs.userFile })
        version = std::max (version, storedEulaVersion (candidate, version));
    prefs.eulaAckVersion = version;

    // Only the user's own file is ever written: the machine-wide one belongs to the machine's
    // administrator, even when this process could write it.
    if (prefs.userFile == juce::File())
        return SaveResult::failed;
    if (prefs.unsaved == 0)
        return SaveResult::saved;

    prefs.userFile.getParentDirectory().createDirectory(); // a failure shows up below
    // Reading, changing and replacing the file is one step for every process that saves it:
    // otherwise a process could replace the file with a copy read before another's change.
    const platform::ExclusiveFileLock lock ((prefs.userFile.getFullPathName() + ".lock").toStdString(), lockWait);
    if (! lock.isHeld())
        return lock.wasBusy() ? SaveResult::lockTaken : SaveResult::failed;

    // No save is writing now: a temporary file of the user's file is one a save cut short left.
    const auto target = linkTarget (prefs.userFile);
    removeStaleTemporaries (prefs.userFile);
    if (target != juce::File() && target != prefs.userFile)
        removeStaleTemporaries (target);

    juce::var stored;
    if (! readForUpdate (prefs.userFile, stored))
        return SaveResult::failed;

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

    const auto text = withCrLf (juce::JSON::toString (root, false, 15));
    const auto utf8 = text.toUTF8();
    std::string error;
    if (! platform::replaceFileContents (prefs.userFile.getFullPathName().toStdString(), utf8.getAddress(), utf8.sizeInBytes() - 1,
                                         error))
        return SaveResult::failed;
    prefs.unsaved = 0;
    prefs.pathInUse = prefs.userFile.getFullPathName();
    return SaveResult::saved;
}

class RetryTimer final : public juce::Timer
{
public:
    explicit RetryTimer (UiPrefs& prefsIn) : prefs (prefsIn) {}
    ~RetryTimer() override { stopTimer(); }
    void timerCallback() override { saveUiPrefs (prefs, 0); }

private:
    UiPrefs& prefs;
};
} // namespace

bool saveUiPrefs (UiPrefs& prefs, unsigned changed)
{
    prefs.unsaved |= changed & allKeys;
    const auto result = trySave (prefs, std::chrono::milliseconds (0));
    if (result == SaveResult::lockTaken)
    {
        // Another process is saving, for a few milliseconds: try again shortly, without holding
        // up the message thread meanwhile.
        if (prefs.retry == nullptr)
            prefs.retry = std::make_unique<RetryTimer> (prefs);
        if (! prefs.retry->isTimerRunning())
            prefs.retry->startTimer (retryIntervalMs);
    }
    else if (prefs.retry != nullptr)
    {
        prefs.retry->stopTimer();
    }
    return result == SaveResult::saved;
}

bool saveUiPrefsWaiting (UiPrefs& prefs, std::chrono::milliseconds lockWait)
{
    if (prefs.retry != nullptr)
        prefs.retry->stopTimer();
    return trySave (prefs, lockWait) == SaveResult::saved;
}
} // namespace Pellucida
