// The preset listing: the folder tree under the presets root.
#include "core/processor/PluginStatics.h"
#include "core/presets/PresetManager.h"
#include "core/presets/PresetPaths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Pellucida::Service
{
namespace
{
// Links can show one folder under many paths (two links to the next folder at every level
// double the listing at every level): one listing holds at most this many entries.
constexpr size_t maximumListedEntries = 100000;

using FolderKey = std::pair<dev_t, ino_t>;

struct Entry
{
    juce::String name;
    FolderKey key;
};

void sortByName (std::vector<Entry>& entries)
{
    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.name.compareIgnoreCase (b.name) < 0; });
}

/** The sub-folders and the preset files of `folder`, each sorted by name, case ignored. Symbolic
    links are followed to see what an entry is: a folder, or a regular file named "<name>.preset";
    anything else (a pipe, a device, a socket, a link that leads nowhere) is left out, so the
    listing never shows what a load would refuse to open. */
void readFolder (const juce::String& folder, std::vector<Entry>& folders, std::vector<Entry>& presets)
{
    DIR* dir = ::opendir (folder.toRawUTF8());
    if (dir == nullptr)
        return;
    const auto ending = "." + presetFileExtension;
    while (const dirent* entry = ::readdir (dir))
    {
        const char* raw = entry->d_name;
        if (std::strcmp (raw, ".") == 0 || std::strcmp (raw, "..") == 0)
            continue;
        // A name that is not UTF-8 could not be given back as a path.
        const auto length = static_cast<int> (std::strlen (raw));
        if (! juce::CharPointer_UTF8::isValidString (raw, length))
            continue;
        const auto name = juce::String::fromUTF8 (raw, length);
        struct stat info {};
        if (::stat ((folder + "/" + name).toRawUTF8(), &info) != 0)
            continue;
        if (S_ISDIR (info.st_mode))
            folders.push_back ({ name, { info.st_dev, info.st_ino } });
        else if (S_ISREG (info.st_mode) && name.endsWith (ending) && name.length() > ending.length())
            presets.push_back ({ name.dropLastCharacters (ending.length()), { info.st_dev, info.st_ino } });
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
    // refuses the same paths for the operations.
    struct Pending
    {
        juce::String folder, prefix;
        std::vector<PresetTreeNode>* children;
        std::vector<FolderKey> ancestors;
    };
    std::vector<Pending> pending;
    pending.push_back ({ folder.getFullPathName(), prefix, &children, { { info.st_dev, info.st_ino } } });
    size_t listed = 0;

    while (! pending.empty() && listed < maximumListedEntries)
    {
        auto job = std::move (pending.back());
        pending.pop_back();

        std::vector<Entry> folders, presets;
        readFolder (job.folder, folders, presets);
        const auto add = [&] (const Entry& entry, bool isFolder) {
            PresetTreeNode node;
            node.name = entry.name;
            node.path = joined (job.prefix, entry.name);
            node.isFolder = isFolder;
            job.children->push_back (std::move (node));
            ++listed;
        };
        std::vector<Entry> listedFolders;
        for (const auto& sub : folders)
        {
            if (listed >= maximumListedEntries)
                break;
            if (std::find (job.ancestors.begin(), job.ancestors.end(), sub.key) != job.ancestors.end())
                continue;
            add (sub, true);
            listedFolders.push_back (sub);
        }
        for (const auto& preset : presets)
        {
            if (listed >= maximumListedEntries)
                break;
            add (preset, false);
        }

        // This folder's children are complete and stay where they are; the sub-folders are
        // filled next, in order (the last pushed is taken first).
        for (size_t i = listedFolders.size(); i-- > 0;)
        {
            auto& node = (*job.children)[i];
            auto ancestors = job.ancestors;
            ancestors.push_back (listedFolders[i].key);
            pending.push_back ({ job.folder + "/" + node.name, node.path, &node.children, std::move (ancestors) });
        }
    }
}
} // namespace Pellucida::Service
