// A file is written completely or the write reports failure.
#include "platform/FileWriting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Pellucida::platform;

// Writing over an existing file must leave exactly the 100000 new bytes.
TEST (FileWriting, WritesEveryByte)
{
    const auto path = std::filesystem::temp_directory_path() / ("pellucida-write-" + std::to_string (::getpid()));
    const std::string text (100000, 'x');
    {
        std::ofstream (path) << "old content that is longer than nothing";
    }
    ASSERT_TRUE (writeFileCompletely (path.string(), text.data(), text.size()));
    std::ifstream in (path);
    const std::string back ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    EXPECT_EQ (back, text);
    std::filesystem::remove (path);
}

TEST (FileWriting, FullDiskAndMissingFolderAreFailures)
{
    const std::string text (4096, 'x');
    // /dev/full opens but fails every write with no space left, so a failed write must be
    // reported, not only a failed open.
    EXPECT_FALSE (writeFileCompletely ("/dev/full", text.data(), text.size())) << "no space left";
    EXPECT_FALSE (writeFileCompletely ("/nonexistent-folder/file", text.data(), text.size()));
}

namespace
{
namespace fs = std::filesystem;

// Named by process id alone, so only one instance at a time works. It is removed with its contents
// on destruction.
struct ScratchFolder
{
    fs::path path = fs::temp_directory_path() / ("pellucida-replace-" + std::to_string (::getpid()));
    ScratchFolder() { fs::create_directories (path); }
    ~ScratchFolder() { fs::remove_all (path); }
};

std::string contentsOf (const fs::path& path)
{
    std::ifstream in (path);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

// On failure, replaceFileContents leaves a message in `error`.
bool replace (const fs::path& path, const std::string& text, std::string& error)
{
    return replaceFileContents (path.string(), text.data(), text.size(), error);
}

// Sorted, so the comparison does not depend on directory order.
std::vector<std::string> namesIn (const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace

// The 0600 mode must survive replacement, and the folder must hold only prefs.json afterwards, so
// no extra entry such as a temporary file is left. A missing file is created.
TEST (FileWriting, ReplacingKeepsTheFilesPermissionsAndLeavesNoTemporaryFile)
{
    ScratchFolder folder;
    const auto file = folder.path / "prefs.json";
    std::ofstream (file) << "old";
    fs::permissions (file, fs::perms::owner_read | fs::perms::owner_write);

    std::string error;
    ASSERT_TRUE (replace (file, "new", error)) << error;
    EXPECT_EQ (contentsOf (file), "new");
    EXPECT_EQ (fs::status (file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ (namesIn (folder.path), std::vector<std::string> { "prefs.json" });

    const auto created = folder.path / "created.json";
    ASSERT_TRUE (replace (created, "fresh", error)) << error;
    EXPECT_EQ (contentsOf (created), "fresh");
}

// The chain is again.json, then an absolute link to prefs.json, then a relative link to
// dotfiles/prefs.json. The relative target must resolve against its link's folder. Both links stay
// links, so the content lands in the final target, not in place of a link.
TEST (FileWriting, ReplacingWritesThroughSymbolicLinksAndKeepsThem)
{
    ScratchFolder folder;
    fs::create_directories (folder.path / "dotfiles");
    const auto target = folder.path / "dotfiles" / "prefs.json";
    std::ofstream (target) << "old";
    const auto link = folder.path / "prefs.json";
    fs::create_symlink ("dotfiles/prefs.json", link); // relative to the link's folder
    const auto linkToLink = folder.path / "again.json";
    fs::create_symlink (link, linkToLink);

    std::string error;
    ASSERT_TRUE (replace (linkToLink, "through two links", error)) << error;
    EXPECT_TRUE (fs::is_symlink (linkToLink));
    EXPECT_TRUE (fs::is_symlink (link));
    EXPECT_EQ (contentsOf (target), "through two links");

    // A dangling link: writing through it creates the file it names.
    const auto dangling = folder.path / "dangling.json";
    fs::create_symlink ("dotfiles/not-yet.json", dangling);
    ASSERT_TRUE (replace (dangling, "now here", error)) << error;
    EXPECT_TRUE (fs::is_symlink (dangling));
    EXPECT_EQ (contentsOf (folder.path / "dotfiles" / "not-yet.json"), "now here");

    // A loop of links is refused.
    fs::create_symlink ("loop-b", folder.path / "loop-a");
    fs::create_symlink ("loop-a", folder.path / "loop-b");
    // The error names the path that was given.
    EXPECT_FALSE (replace (folder.path / "loop-a", "x", error));
    EXPECT_NE (error.find ("loop-a"), std::string::npos) << error;
}

TEST (FileWriting, ReplacingRefusesWhatIsNotARegularFileAndChangesNothing)
{
    ScratchFolder folder;
    const auto emptyFolder = folder.path / "out.wav";
    fs::create_directories (emptyFolder);
    const auto fifo = folder.path / "pipe";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto linkToFolder = folder.path / "link-to-folder";
    fs::create_symlink (emptyFolder, linkToFolder);

    struct Case
    {
        fs::path path;
        const char* what;
    };
    // Each target is refused with a non-empty error. The checks that follow show the folder, pipe
    // and device unchanged, and no new entry in the folder: no "missing" folder and no temporary
    // file.
    for (const Case& c : { Case { emptyFolder, "an empty folder" }, Case { fifo, "a pipe" }, Case { linkToFolder, "a link to a folder" },
                           Case { "/dev/null", "a device" }, Case { folder.path / "missing" / "file", "a file in a missing folder" } })
    {
        std::string error;
        EXPECT_FALSE (replace (c.path, "x", error)) << c.what;
        EXPECT_FALSE (error.empty()) << c.what;
    }
    EXPECT_TRUE (fs::is_directory (emptyFolder));
    EXPECT_TRUE (fs::is_fifo (fifo));
    EXPECT_TRUE (fs::is_character_file ("/dev/null"));
    EXPECT_EQ (namesIn (folder.path), (std::vector<std::string> { "link-to-folder", "out.wav", "pipe" }));
}
