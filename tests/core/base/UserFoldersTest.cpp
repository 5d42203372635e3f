// Where the user's and the machine's folders are found, and that none is ever a relative path.
#include "platform/UserFolders.h"
#include "tests/support/PipeWatchdog.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace Pellucida::platform;

namespace
{
using Pellucida::test::ScopedEnvironment;

// Gives each test a private home folder containing .config, and removes the whole tree when the
// test ends.
struct TempHome
{
    // The name combines the process id with a per-process counter that rises on every
    // construction, so the second TempHome in process 1234 is pellucida-home-1234-1 and never
    // collides with the first.
    std::filesystem::path path = std::filesystem::temp_directory_path()
                                 / ("pellucida-home-" + std::to_string (::getpid()) + "-" + std::to_string (counter++));
    TempHome() { std::filesystem::create_directories (path / ".config"); }
    ~TempHome() { std::filesystem::remove_all (path); }
    // Each call truncates the file, so it holds only the new line. The leading comment line means
    // the reader has to skip comments to reach the entry.
    void writeUserDirs (const std::string& line) const { std::ofstream (path / ".config" / "user-dirs.dirs") << "# comment\n" << line << "\n"; }
    static inline int counter = 0;
};
} // namespace

TEST (UserFolders, HomeIsAlwaysAbsoluteOrEmpty)
{
    // Covers a relative value, an empty value and an empty optional; each folder must come out
    // either empty or absolute.
    for (const auto& value : { std::optional<std::string> ("relative/home"), std::optional<std::string> (""), std::optional<std::string>() })
    {
        ScopedEnvironment home ("HOME", value);
        const auto folder = homeFolder();
        EXPECT_TRUE (folder.empty() || folder.front() == '/') << folder;
        const auto config = userConfigFolder();
        EXPECT_TRUE (config.empty() || config.front() == '/') << config;
        const auto documents = userDocumentsFolder();
        EXPECT_TRUE (documents.empty() || documents.front() == '/') << documents;
    }
    ScopedEnvironment home ("HOME", "/home/someone/");
    // A trailing slash on HOME is dropped.
    EXPECT_EQ (homeFolder(), "/home/someone");
}

TEST (UserFolders, UserConfigFolder)
{
    ScopedEnvironment home ("HOME", "/home/u");
    {
        ScopedEnvironment config ("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ (userConfigFolder(), "/cfg");
    }
    {
        ScopedEnvironment config ("XDG_CONFIG_HOME", "relative/cfg"); // not a usable value
        EXPECT_EQ (userConfigFolder(), "/home/u/.config");
    }
    // With no XDG_CONFIG_HOME, the folder falls back to HOME plus "/.config".
    ScopedEnvironment config ("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ (userConfigFolder(), "/home/u/.config");
}

TEST (UserFolders, MachineConfigFolders)
{
    using Folders = std::vector<std::string>;
    struct Case { std::optional<std::string> dirs; Folders expected; };
    // Trailing slashes are trimmed, and /etc/xdg is the result whenever no entry is usable.
    const Case cases[] = {
        { std::nullopt, { "/etc/xdg" } },
        { "", { "/etc/xdg" } },
        { "/opt/xdg:/etc/xdg", { "/opt/xdg", "/etc/xdg" } },
        { "/etc/xdg/xdg-ubuntu:/etc/xdg/", { "/etc/xdg/xdg-ubuntu", "/etc/xdg" } },
        { ":/first::relative:/second/:", { "/first", "/second" } }, // empty and relative entries are passed over
        { "relative", { "/etc/xdg" } },
    };
    for (const auto& c : cases)
    {
        ScopedEnvironment dirs ("XDG_CONFIG_DIRS", c.dirs);
        // value_or gives the unset case a readable label in failure messages.
        EXPECT_EQ (machineConfigFolders(), c.expected) << c.dirs.value_or ("(unset)");
    }
}

TEST (UserFolders, DocumentsFolder)
{
    TempHome home;
    const std::string h = home.path.string();
    ScopedEnvironment homeVariable ("HOME", h);
    // Clearing XDG_CONFIG_HOME makes the lookup read user-dirs.dirs from the temporary home's
    // .config.
    ScopedEnvironment config ("XDG_CONFIG_HOME", std::nullopt);

    struct Case { const char* line; std::string expected; };
    // $HOME is expanded. An unknown variable, a relative path, or a value that is just the home
    // gives the default Documents folder.
    const Case cases[] = {
        { "", h + "/Documents" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", h + "/Dokumente" },
        { "XDG_DOCUMENTS_DIR=\"/data/docs/\"", "/data/docs" },
        { "XDG_DOCUMENTS_DIR=\"$HOME/\"", h + "/Documents" },        // switched off: the default
        { "XDG_DOCUMENTS_DIR=\"docs\"", h + "/Documents" },          // relative: not used
        { "XDG_DOCUMENTS_DIR=\"$XDG_OTHER/docs\"", h + "/Documents" },
    };
    for (const auto& c : cases)
    {
        home.writeUserDirs (c.line);
        EXPECT_EQ (userDocumentsFolder(), c.expected) << c.line;
    }
}

// A user-dirs.dirs that is no file (a pipe) or far too large for one is passed over, and nothing
// waits on it.
TEST (UserFolders, AUserDirsFileThatIsNoFileOrTooLargeIsPassedOver)
{
    TempHome home;
    const std::string h = home.path.string();
    ScopedEnvironment homeVariable ("HOME", h);
    ScopedEnvironment config ("XDG_CONFIG_HOME", std::nullopt);
    const auto file = home.path / ".config" / "user-dirs.dirs";

    // The 65536 '#' characters alone exceed 64 KB, so the valid entry at the end is ignored and
    // the default is returned.
    home.writeUserDirs (std::string (64 * 1024, '#') + "\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"");
    EXPECT_EQ (userDocumentsFolder(), h + "/Documents") << "larger than 64 KB";

    // mkfifo fails if the path already exists, so the regular file is removed first.
    std::filesystem::remove (file);
    // A pipe opened for reading blocks until a writer opens it. The ASSERT stops the test if the
    // pipe could not be made.
    ASSERT_EQ (mkfifo (file.c_str(), 0600), 0);
    const Pellucida::test::PipeWatchdog watchdog (file.string());
    EXPECT_EQ (userDocumentsFolder(), h + "/Documents");
    EXPECT_FALSE (watchdog.fired()) << "held up until the pipe was opened for writing";
}
