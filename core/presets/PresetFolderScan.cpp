// The preset listing: the folder tree under the presets root.
#include "core/processor/PluginStatics.h"
#include "core/presets/PresetManager.h"
#include "core/presets/PresetPaths.h"
#include "core/presets/WellFormedUtf8.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace Pellucida::Service
{
namespace
{
// What one listing may read. Links can show one folder under many paths (two links to the next
// folder at every level double the paths at every level), and a link may lead to a tree the
// size of a whole disk (`/`) or one that the system makes up as it is read (`/proc`): every
// entry read counts, whether it is listed or not (other files, links, names that are not
// UTF-8), and every folder opened counts, as often as links lead to it. Reading stops at either
// bound; what was found by then is listed. Both are far above a preset library and keep one
// listing (each time the preset menu opens) well under a second.
constexpr size_t maximumEntriesRead = 20000;
constexpr size_t maximumFoldersOpened = 2000;

using FolderKey = std::pair<dev_t, ino_t>;

struct Entry
{
    juce::String name;
    FolderKey key;
};

/** What the listing has read so far. */
struct Budget
{
    size_t entriesRead = 0;
    size_t foldersOpened = 0;

    bool spent() const { return entriesRead >= maximumEntriesRead || foldersOpened >= maximumFoldersOpened; }
};

void sortByName (std::vector<Entry>& entries)
{
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.name.compareIgnoreCase (b.name) < 0; });
}

/** The sub-folders and the preset files of `folder`, each sorted by name, case ignored, as far
    as the budget reaches. Symbolic links are followed to see what an entry is: a folder, or a
    regular file named "<name>.preset"; anything else (a pipe, a device, a socket, a link that
    leads nowhere) is left out, so the listing never shows what a load would refuse to open. An
    entry the folder itself marks as a regular file needs no look at the file. */
void readFolder (const juce::String& folder, Budget& budget, std::vector<Entry>& folders, std::vector<Entry>& presets)
{
    if (budget.spent())
        return;
    ++budget.foldersOpened;
    DIR* dir = ::opendir (folder.toRawUTF8());
    if (dir == nullptr)
        return;
    const auto ending = "." + presetFileExtension;
    while (budget.entriesRead < maximumEntriesRead)
    {
        const dirent* entry = ::readdir (dir);
        if (entry == nullptr)
            break;
        ++budget.entriesRead;
        const char* raw = entry->d_name;
        if (std::strcmp (raw, ".") == 0 || std::strcmp (raw, "..") == 0)
            continue;
        // A name that is not well-formed UTF-8 could not be given back as a path: the
        // framework reads an overlong form as the plain character, so "K\xC1\xA9ck" would be
        // listed as a second "Kick" that loads Kick.preset, and "\xC0\xAE\xC0\xAE" as "..".
        const auto length = static_cast<int> (std::strlen (raw));
        if (! isWellFormedUtf8 (std::string_view (raw, static_cast<size_t> (length))))
            continue;
        const auto name = juce::String::fromUTF8 (raw, length);
        const bool presetName = name.endsWith (ending) && name.length() > ending.length();
        if (entry->d_type == DT_REG)
        {
            if (presetName)
                presets.push_back ({ name.dropLastCharacters (ending.length()), {} });
            continue;
        }
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat info {};
        if (::stat ((folder + "/" + name).toRawUTF8(), &info) != 0)
            continue;
        if (S_ISDIR (info.st_mode))
            folders.push_back ({ name, { info.st_dev, info.st_ino } });
        else if (S_ISREG (info.st_mode) && presetName)
            presets.push_back ({ name.dropLastCharacters (ending.length()), {} });
    }
    ::closedir (dir);
    sortByName (folders);
    sortByName (presets);
}

juce::String joined (const juce::String& prefix, const juce::String& name)
{
    return prefix.isEmpty() ? name : prefix + "/" + name;
}
} // namespace

PresetTreeNode PresetManager::getPresetTree()
{
    PresetTreeNode root;
    root.isFolder = true;
    if (presetsRoot != juce::File())
        scanPresetFolder (presetsRoot, {}, root.children);
    return root;
}

void PresetManager::scanPresetFolder (const juce::File& folder, const juce::String& prefix, std::vector<PresetTreeNode>& children)
{
    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return;

    // Folder by folder, without recursion, at any depth. A linked folder is listed like any
    // other, unless it is one of the folders it lies in (a loop): passesThroughAFolderTwice
    // refuses the same paths for the operations. Each folder met is kept once, with the folder
    // it was met in, so a folder's ancestors are found without copying them for every folder.
    constexpr size_t none = std::numeric_limits<size_t>::max();
    struct Met
    {
        FolderKey key;
        size_t parent;
    };
    std::vector<Met> met;
    struct Pending
    {
        juce::String folder, prefix;
        std::vector<PresetTreeNode>* children;
        size_t met; // this folder in `met`
    };
    std::vector<Pending> pending;
    met.push_back ({ { info.st_dev, info.st_ino }, none });
    pending.push_back ({ folder.getFullPathName(), prefix, &children, 0 });

    const auto liesIn = [&met] (const FolderKey& key, size_t folderIndex) {
        for (auto i = folderIndex; i != none; i = met[i].parent)
            if (met[i].key == key)
                return true;
        return false;
    };

    Budget budget;
    while (! pending.empty() && ! budget.spent())
    {
        auto job = std::move (pending.back());
        pending.pop_back();

        std::vector<Entry> folders, presets;
        readFolder (job.folder, budget, folders, presets);
        const auto add = [&] (const Entry& entry, bool isFolder) {
            PresetTreeNode node;
            node.name = entry.name;
            node.path = joined (job.prefix, entry.name);
            node.isFolder = isFolder;
            job.children->push_back (std::move (node));
        };
        std::vector<Entry> listedFolders;
        for (const auto& sub : folders)
        {
            if (liesIn (sub.key, job.met))
                continue;
            add (sub, true);
            listedFolders.push_back (sub);
        }
        for (const auto& preset : presets)
            add (preset, false);

        // This folder's children are complete and stay where they are; the sub-folders are
        // filled next, in order (the last pushed is taken first).
        for (size_t i = listedFolders.size(); i-- > 0;)
        {
            auto& node = (*job.children)[i];
            met.push_back ({ listedFolders[i].key, job.met });
            pending.push_back ({ job.folder + "/" + node.name, node.path, &node.children, met.size() - 1 });
        }
    }
}
} // namespace Pellucida::Service
