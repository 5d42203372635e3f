#include "core/presets/UiPrefs.h"

#include "core/presets/BoundedJson.h"
#include "core/presets/StoredNumber.h"
#include "platform/FileLock.h"
#include "platform/FileWriting.h"
#include "platform/RegularFileReading.h"
#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
const Member knownMembers[] = {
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

/** The place in `knownMembers` of the member of that name (its escapes decoded), or SIZE_MAX. */
size_t knownIndex (const std::string& name)
{
    static const auto names = [] {
        std::array<std::string, std::size (knownMembers)> texts;
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i] = knownMembers[i].name.toString().toStdString();
        return texts;
    }();
    for (size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return i;
    return std::numeric_limits<size_t>::max();
}

/** A preferences file holds a few short members; a file anywhere near this is not one. */
constexpr JsonLimits prefsLimits { 1024 * 1024, 32 };

/** A preferences file's object: its members as the file holds them, each value the text it is,
    so that a save writes back what it does not change exactly as it was. */
struct StoredObject
{
    bool valid = false; // the file held one JSON object
    std::vector<JsonMember> members;
    std::array<size_t, std::size (knownMembers)> known = noneKnown(); // where each known member is in `members`, or `none`

    static constexpr size_t none = std::numeric_limits<size_t>::max();
    static std::array<size_t, std::size (knownMembers)> noneKnown()
    {
        std::array<size_t, std::size (knownMembers)> places;
        places.fill (none);
        return places;
    }

    const JsonMember* find (const juce::Identifier& key) const
    {
        for (size_t i = 0; i < std::size (knownMembers); ++i)
            if (knownMembers[i].name == key)
                return known[i] == none ? nullptr : &members[known[i]];
        return nullptr;
    }

    /** The member's value as the framework reads it, but for a number: that is read from its
        text once, exactly (the framework's reader wraps an integer of 2^63 or more around, so
        18446744073709551621 would be 5). Void when the member is missing, null, a number beyond
        a double's range, or a value the framework cannot read. */
    juce::var valueOf (const juce::Identifier& key) const
    {
        const auto* member = find (key);
        if (member == nullptr)
            return {};
        const auto& raw = member->rawValue;
        if (! raw.empty() && (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')))
        {
            // splitJsonObject has checked the JSON number's form; the stored-number reader takes
            // it whole, or counts it as none beyond a double's range.
            if (const auto number = readStoredNumber (juce::String::fromUTF8 (raw.data(), static_cast<int> (raw.size()))))
                return *number;
            return {};
        }
        return juce::JSON::fromString (juce::String::fromUTF8 (raw.data(), static_cast<int> (raw.size())));
    }
};

/** The file's object when the text is one JSON object within the limits: checked before the
    framework's parser, which recurses as deep as the text nests, ever sees a member. One pass
    finds the known members: the object costs time in proportion to the text. */
StoredObject parsePrefsObject (const std::string& text)
{
    StoredObject object;
    std::string why;
    object.valid = splitJsonObject (text, prefsLimits, object.members, why);
    for (size_t place = 0; place < object.members.size(); ++place)
        if (const auto index = knownIndex (object.members[place].name); index != StoredObject::none)
            object.known[index] = place;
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

/** One member as a save writes it: its name and its value, each as JSON text. */
struct WrittenMember
{
    std::string_view name;
    std::string_view value;
    bool required; // set by this process: always written
};

/** The object's text: over several lines with CR LF line ends, two spaces before each member and
    one after its colon; or, when `compact`, on one line without spaces (never longer than the
    file the members were read from, whatever its layout, apart from the members this process
    set). */
std::string layOut (const std::vector<WrittenMember>& written, bool compact)
{
    size_t size = 4;
    for (const auto& member : written)
        size += member.name.size() + member.value.size() + 7;
    std::string text;
    text.reserve (size);
    text += '{';
    bool first = true;
    for (const auto& member : written)
    {
        if (! first)
            text += ',';
        if (! compact)
            text += "\r\n  ";
        text.append (member.name).append (compact ? ":" : ": ").append (member.value);
        first = false;
    }
    text += compact ? "}" : "\r\n}";
    return text;
}

/** Keeps the members that do not fit within the read limit out of the written file: those this
    process set always stay, the others in their order until the first that would take the
    compact text past the limit (that one and every other after it are left out). */
void fitWithinTheLimit (std::vector<WrittenMember>& written)
{
    // Each member costs its name, its value, a colon and a comma, in the compact layout.
    auto cost = [] (const WrittenMember& member) { return member.name.size() + member.value.size() + 2; };
    size_t required = 0;
    for (const auto& member : written)
        if (member.required)
            required += cost (member);
    size_t size = 2 + required; // the braces
    bool full = false;
    std::vector<WrittenMember> kept;
    kept.reserve (written.size());
    for (const auto& member : written)
    {
        if (! member.required)
        {
            full = full || size + cost (member) > prefsLimits.maxBytes;
            if (full)
                continue;
            size += cost (member);
        }
        kept.push_back (member);
    }
    written = std::move (kept);
}

/** Keeps the user's file as it stands under its name followed by ".unreadable" (beside the file a
    symbolic link names), replacing an older one, as a second name of the same file: the save
    that follows replaces the user's file with a new one and this name keeps the old one, with
    its permissions. False when that cannot be done. Called with the lock held. */
bool keepAsItStands (const juce::File& file)
{
    const auto target = linkTarget (file);
    if (target == juce::File())
        return false;
    const auto keep = target.getSiblingFile (target.getFileName() + ".unreadable");
    const auto keepPath = keep.getFullPathName();
    struct stat info {};
    if (::lstat (keepPath.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode) && ::unlink (keepPath.toRawUTF8()) != 0)
        return false;
    return ::link (target.getFullPathName().toRawUTF8(), keepPath.toRawUTF8()) == 0;
}

SaveResult trySave (UiPrefs& prefs, std::chrono::milliseconds lockWait)
{
    // The record's notice version never goes down, and takes up a confirmation that another
    // process has saved meanwhile. Each file is read once a save: the user's below, with the
    // lock held, when there is something to write.
    int32_t version = std::max (prefs.eulaAckVersion.load(), storedEulaVersion (prefs.commonFile, prefs.eulaAckVersion.load()));
    auto takeUpUsersVersion = [&prefs, &version] (const StoredObject& own) {
        version = std::max (version, storedEulaVersion (own, version));
        prefs.eulaAckVersion = version;
    };

    // Only the user's own file is ever written: the machine-wide one belongs to the machine's
    // administrator, even when this process could write it.
    if (prefs.userFile == juce::File())
    {
        prefs.eulaAckVersion = version;
        return SaveResult::failed;
    }
    if (prefs.unsaved == 0)
    {
        takeUpUsersVersion (readPrefsObject (prefs.userFile));
        return SaveResult::saved;
    }

    prefs.userFile.getParentDirectory().createDirectory(); // a failure shows up below
    // Reading, changing and replacing the file is one step for every process that saves it:
    // otherwise a process could replace the file with a copy read before another's change.
    const platform::ExclusiveFileLock lock ((prefs.userFile.getFullPathName() + ".lock").toStdString(), lockWait);
    if (! lock.isHeld())
    {
        takeUpUsersVersion (readPrefsObject (prefs.userFile));
        return lock.wasBusy() || lock.wasNotAFile() ? SaveResult::lockUnavailable : SaveResult::failed;
    }

    // No save is writing now: a temporary file of the user's file is one a save cut short left.
    const auto target = linkTarget (prefs.userFile);
    removeStaleTemporaries (prefs.userFile);
    if (target != juce::File() && target != prefs.userFile)
        removeStaleTemporaries (target);

    StoredObject stored;
    const bool readable = readForUpdate (prefs.userFile, stored);
    takeUpUsersVersion (stored);
    if (! readable)
        return SaveResult::failed;

    // The known members first, in their order, then the others as the file holds them. A member
    // this process set is written as the framework writes its value; every other member keeps
    // its text, name and value, exactly as the file holds it.
    std::array<std::string, std::size (knownMembers)> names, values; // the text of each known member written
    std::vector<WrittenMember> written;
    written.reserve (stored.members.size() + std::size (knownMembers));
    for (size_t i = 0; i < std::size (knownMembers); ++i)
    {
        const auto& member = knownMembers[i];
        names[i] = ('"' + member.name.toString() + '"').toStdString();
        if ((prefs.unsaved & member.key) == 0)
        {
            if (const auto* kept = stored.find (member.name))
                written.push_back ({ names[i], kept->rawValue, false });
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
            case UiPrefs::eulaAckVersionKey: value = static_cast<int> (version); break;
        }
        if (value.isVoid()) // a scale of none removes the member
            continue;
        values[i] = juce::JSON::toString (value, true, 15).toStdString();
        written.push_back ({ names[i], values[i], true });
    }
    for (const auto& member : stored.members)
        if (knownIndex (member.name) == StoredObject::none)
            written.push_back ({ member.rawName, member.rawValue, false });

    // The file is written only as its reader will take it: in the usual layout, else (a file
    // of very many small members) in the compact one, else without the members that do not fit,
    // which the user's file as it stands keeps aside.
    auto text = layOut (written, false);
    if (text.size() > prefsLimits.maxBytes)
        text = layOut (written, true);
    if (text.size() > prefsLimits.maxBytes)
    {
        fitWithinTheLimit (written);
        text = layOut (written, true);
        if (! keepAsItStands (prefs.userFile))
            return SaveResult::failed;
    }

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
