#include "core/presets/UiPrefs.h"

#include "core/presets/BoundedJson.h"
#include "platform/FileLock.h"
#include "platform/FileWriting.h"
#include "platform/RegularFileReading.h"
#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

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

/** A preferences file holds a few short members; a file anywhere near this is not one. */
constexpr JsonLimits prefsLimits { 1024 * 1024, 32 };

/** A preferences file's object: its members as the file holds them, each value the text it is,
    so that a save writes back what it does not change exactly as it was. */
struct StoredObject
{
    bool valid = false; // the file held one JSON object
    std::vector<JsonMember> members;

    const JsonMember* find (const juce::Identifier& key) const
    {
        for (const auto& member : members)
            if (member.name == key.toString().toStdString())
                return &member;
        return nullptr;
    }

    /** The member's value as the framework reads it; void when it is missing, null, or a value
        the framework cannot read. */
    juce::var valueOf (const juce::Identifier& key) const
    {
        const auto* member = find (key);
        if (member == nullptr)
            return {};
        return juce::JSON::fromString (juce::String::fromUTF8 (member->rawValue.data(), static_cast<int> (member->rawValue.size())));
    }
};

/** The file's object when the text is one JSON object within the limits: checked before the
    framework's parser, which recurses as deep as the text nests, ever sees a member. */
StoredObject parsePrefsObject (const std::string& text)
{
    StoredObject object;
    std::string why;
    object.valid = splitJsonObject (text, prefsLimits, object.members, why);
    return object;
}

/** Reads the file when it is a regular file within the size limit: a pipe, a socket or a device
    is never opened in a way that can wait. */
platform::FileReadStatus readPrefsText (const juce::File& file, std::string& text)
{
    std::string reason;
    return platform::readRegularFile (file.getFullPathName().toStdString(), prefsLimits.maxBytes, text, reason);
}

/** The file's object; not valid when the file is missing, not a regular file, too large,
    unreadable, or does not hold one JSON object and nothing else. */
StoredObject readPrefsObject (const juce::File& file)
{
    std::string text;
    if (file == juce::File() || readPrefsText (file, text) != platform::FileReadStatus::read)
        return {};
    return parsePrefsObject (text);
}

/** The object's notice version, or `otherwise` when it holds none. A number this record cannot
    hold (beyond a signed 32-bit integer, or no finite number) counts as none: a version wrapped
    into range could be any other, lower ones included. */
int32_t storedEulaVersion (const StoredObject& object, int32_t otherwise)
{
    const auto value = object.valueOf (eulaAckVersionName);
    if (value.isVoid())
        return otherwise;
    const auto number = static_cast<double> (value);
    if (! (number >= std::numeric_limits<int32_t>::min() && number < std::numeric_limits<int32_t>::max() + 1.0))
        return otherwise;
    return static_cast<int32_t> (static_cast<int> (value));
}

int32_t storedEulaVersion (const juce::File& file, int32_t otherwise)
{
    return storedEulaVersion (readPrefsObject (file), otherwise);
}

/** The object's scale when it holds a usable one, else 0. */
float storedScale (const StoredObject& object)
{
    const auto value = object.valueOf (uiScaleName);
    if (value.isVoid())
        return 0.0f;
    const auto scale = static_cast<float> (value);
    return std::isfinite (scale) && scale > 0.0f ? scale : 0.0f;
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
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
    or a new empty object when the file is missing or empty. A file that holds anything else (or
    is too large to be one) is kept under its name followed by ".unreadable" (the file itself when
    `file` is a symbolic link, so that the link stays and the new file is written where it
    points). False when the path is a folder, a pipe, a socket or a device, the file cannot be
    read, or it cannot be set aside, so that a save never replaces what it could not see. */
bool readForUpdate (const juce::File& file, StoredObject& object)
{
    object = {};
    object.valid = true;
    std::string text;
    switch (readPrefsText (file, text))
    {
        case platform::FileReadStatus::missing: return true;
        case platform::FileReadStatus::notRegular:
        case platform::FileReadStatus::failed: return false;
        case platform::FileReadStatus::tooLarge: break;
        case platform::FileReadStatus::read:
            if (auto parsed = parsePrefsObject (text); parsed.valid)
            {
                object = std::move (parsed);
                return true;
            }
            if (text.find_first_not_of (" \t\r\n\v\f") == std::string::npos)
                return true; // nothing in it to keep
            break;
    }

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

} // namespace

juce::File UiPrefs::defaultCommonFile()
{
    // The configuration folders' order is their precedence: the first that holds a file wins
    // (a regular file: anything else there is passed over, as reading it would be).
    const auto folders = platform::machineConfigFolders();
    for (const auto& folder : folders)
        if (const auto file = prefsFileIn (folder); isRegularFile (file))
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
        if (auto value = own.valueOf (key); ! value.isVoid())
            return value;
        return machine.valueOf (key);
    };

    // A scale of 0 (or anything that is no usable scale) means none, also in the user's file
    // (earlier versions wrote 0 there): it never hides the machine-wide scale.
    for (const auto* object : { &own, &machine })
        if (const auto value = storedScale (*object); value > 0.0f)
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

    if (own.valid)
        pathInUse = userFile.getFullPathName();
    else if (machine.valid)
        pathInUse = commonFile.getFullPathName();
}

UiPrefs::~UiPrefs() = default;

namespace
{
enum class SaveResult
{
    saved,
    lockUnavailable, // another process is saving, or the lock file is no file: worth trying again soon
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
        return lock.wasBusy() || lock.wasNotAFile() ? SaveResult::lockUnavailable : SaveResult::failed;

    // No save is writing now: a temporary file of the user's file is one a save cut short left.
    const auto target = linkTarget (prefs.userFile);
    removeStaleTemporaries (prefs.userFile);
    if (target != juce::File() && target != prefs.userFile)
        removeStaleTemporaries (target);

    StoredObject stored;
    if (! readForUpdate (prefs.userFile, stored))
        return SaveResult::failed;

    // The known members first, in their order, then the others as the file holds them. A member
    // this process set is written as the framework writes its value; every other member keeps
    // its text, name and value, exactly as the file holds it.
    std::string text = "{";
    auto addMember = [&text, first = true] (const std::string& name, const std::string& value) mutable {
        text += first ? "\r\n  " : ",\r\n  ";
        text.append (name).append (": ").append (value);
        first = false;
    };
    for (const auto& member : members)
    {
        const auto name = ('"' + member.name.toString() + '"').toStdString();
        if ((prefs.unsaved & member.key) == 0)
        {
            if (const auto* kept = stored.find (member.name))
                addMember (name, kept->rawValue);
            continue;
        }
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
        if (! value.isVoid()) // a scale of none removes the member
            addMember (name, juce::JSON::toString (value, true, 15).toStdString());
    }
    for (const auto& member : stored.members)
        if (std::none_of (std::begin (members), std::end (members),
                          [&member] (const Member& known) { return member.name == known.name.toString().toStdString(); }))
            addMember (member.rawName, member.rawValue);
    text += "\r\n}";

    std::string error;
    if (! platform::replaceFileContents (prefs.userFile.getFullPathName().toStdString(), text.data(), text.size(), error))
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
    if (result == SaveResult::lockUnavailable)
    {
        // Another process is saving, for a few milliseconds: try again shortly, without holding
        // up the message thread meanwhile. (A lock file replaced by something else is retried
        // the same way, until it is a file again.)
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
