/*
 * Keeps preset paths inside the presets root and decides where a save may write. A relative path
 * is first checked as text, then joined to the root as text, and its folders can be followed with
 * stat to catch a symbolic link that loops back. For a save, a preset that is a link is resolved
 * and canonicalised, and it is accepted only when it ends at an existing regular ".preset" file;
 * otherwise a reason for the user is built.
 */
#include "core/presets/PresetPaths.h"

#include "core/processor/PluginStatics.h"
#include "platform/FileWriting.h"
#include "platform/RegularFileReading.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace Pellucida::Service
{
bool isSafeRelativePresetPath (const juce::String& relativePath)
{
    if (relativePath.isEmpty() || relativePath.startsWithChar ('/'))
        return false;
    // Each "/"-separated part is checked; for example "Pads/../x" fails on "..".
    for (const auto& part : juce::StringArray::fromTokens (relativePath, "/", {}))
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    return true;
}

juce::String legalFolderName (const juce::String& typed)
{
    const auto name = juce::File::createLegalFileName (typed).trim();
    // A name that trims to "." or ".." would mean the folder itself or its parent, so it gives an
    // empty name.
    return name == "." || name == ".." ? juce::String() : name;
}

juce::File childOfRoot (const juce::File& root, const juce::String& relativePath)
{
    return juce::File (root.getFullPathName() + "/" + relativePath);
}

bool passesThroughAFolderTwice (const juce::File& root, const juce::String& relativePath)
{
    // Folders are told apart by device and inode, so a folder reached again through a link matches
    // the entry already seen.
    std::set<std::pair<dev_t, ino_t>> seen;
    auto path = root.getFullPathName();
    struct stat info {};
    // A root that cannot be stat'd ends the check with no loop found.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return false;
    seen.insert ({ info.st_dev, info.st_ino });
    const auto parts = juce::StringArray::fromTokens (relativePath, "/", {});
    // The last part is the preset or new folder itself, so only the parts before it are followed:
    // "A/B/x" stats root/A, then root/A/B.
    for (int i = 0; i + 1 < parts.size(); ++i)
    {
        path += "/" + parts[i];
        // A part that is missing or is not a folder ends the check with false.
        if (::stat (path.toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return false;
        if (! seen.insert ({ info.st_dev, info.st_ino }).second)
            return true;
    }
    return false;
}

bool findPresetSaveTarget (const juce::File& presetFile, juce::File& target, juce::String& reason)
{
    const auto path = presetFile.getFullPathName().toStdString();
    struct stat info {};
    // lstat looks at the entry itself without following it, so only a link goes on to resolution.
    if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
    {
        // A new preset, or one that is no link: the writer itself refuses what is no regular file.
        target = presetFile;
        return true;
    }

    const auto rule = ". A link is saved through only to a regular file whose name ends in \"." + presetFileExtension
                      + "\"; nothing was written.";
    std::string error;
    const auto resolved = platform::resolveSymbolicLinks (path, error);
    if (resolved.empty())
    {
        reason = juce::String::fromUTF8 (error.c_str()) + rule;
        return false;
    }

    // Where the link leads, without links and without "..": the path the message shows and the
    // write uses (a ".." after a linked folder means something else once shortened as text).
    auto where = juce::String::fromUTF8 (resolved.c_str());
    int code = 0;
    if (char* canonical = ::realpath (resolved.c_str(), nullptr))
    {
        where = juce::String::fromUTF8 (canonical);
        std::free (canonical);
    }
    else
    {
        // errno is kept at once, since the calls that follow may change it.
        code = errno;
    }

    const auto linkName = presetFile.getFileName();
    // stat follows the canonical path again, so a target that is missing or cannot be reached is
    // reported with its errno.
    if (code != 0 || ::stat (where.toRawUTF8(), &info) != 0)
    {
        if (code == 0)
            code = errno;
        reason = where + ": " + linkName + " is a link to this path, "
                 + (code == ENOENT || code == ENOTDIR ? juce::String ("where there is no file")
                                                      : "which cannot be reached (" + juce::String::fromUTF8 (std::strerror (code)) + ")")
                 + rule;
        return false;
    }
    if (! S_ISREG (info.st_mode))
    {
        reason = where + ": " + linkName + " is a link to this path, which is "
                 + juce::String::fromUTF8 (platform::describeFileKind (info.st_mode).c_str()) + rule;
        return false;
    }
    const auto ending = "." + presetFileExtension;
    const auto name = where.fromLastOccurrenceOf ("/", false, false);
    // The length test refuses a file named only ".preset", which would give an empty preset name.
    if (! name.endsWith (ending) || name.length() <= ending.length())
    {
        reason = where + ": " + linkName + " is a link to this file, which is not a preset file" + rule;
        return false;
    }
    target = juce::File (where);
    return true;
}
} // namespace Pellucida::Service
