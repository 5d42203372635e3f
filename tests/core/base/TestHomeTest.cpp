// Every test executable runs in a test home of its own (tests/support/TestHome.h): the user's
// and the machine's folders lie in it, and a test process leaves nothing behind, even when it
// is started directly with the real home.
#include "tests/support/TestHome.h"

#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

using Pellucida::test::TestHome;

namespace
{
bool isBelow (const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare (0, folder.size() + 1, folder + "/") == 0;
}

std::string environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? value : "";
}

bool isEmptyFolder (const std::filesystem::path& folder)
{
    return std::filesystem::is_directory (folder) && std::filesystem::is_empty (folder);
}

/** Runs this test executable again with `filter`, with HOME and TMPDIR set as given, and
    returns its exit status; before its tests it writes into its home and reports where that
    was in `output` (ReportingHome). */
int runSelf (const std::string& filter, const std::string& home, const std::string& temporary, const std::string& output)
{
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("TMPDIR=", 0) != 0)
            variables.push_back (entry);
    }
    variables.push_back ("HOME=" + home);
    variables.push_back ("TMPDIR=" + temporary);
    variables.push_back ("PELLUCIDA_REPORT_TEST_HOME=" + output);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);

    std::string self = std::filesystem::read_symlink ("/proc/self/exe");
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = { self.data(), filterArgument.data(), nullptr };
    pid_t child = 0;
    if (posix_spawn (&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid (child, &status, 0) != child || ! WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

/** In a process that runSelf started (only there): before the tests, writes into the home and
    the temporary folder as a test does, and reports where the home was. */
class ReportingHome : public testing::Environment
{
public:
    explicit ReportingHome (std::string reportFile) : report (std::move (reportFile)) {}

    void SetUp() override
    {
        std::ofstream (TestHome::home() + "/.velmora_gpu_disable") << "\n";
        std::filesystem::create_directories (TestHome::userConfig() + "/Tarquinworks/Pellucida");
        std::ofstream (TestHome::temporary() + "/scratch") << "data";
        std::ofstream (report) << TestHome::root();
    }

private:
    std::string report;
};

[[maybe_unused]] const auto* reporting
    = environment ("PELLUCIDA_REPORT_TEST_HOME").empty()
          ? nullptr
          : testing::AddGlobalTestEnvironment (new ReportingHome (environment ("PELLUCIDA_REPORT_TEST_HOME")));
} // namespace

TEST (TestHome, EveryFolderOfTheUserAndTheMachineLiesInIt)
{
    const auto root = TestHome::root();
    ASSERT_FALSE (root.empty());
    EXPECT_TRUE (std::filesystem::is_directory (root));
    for (const char* name : { "HOME", "USERPROFILE", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                              "XDG_CONFIG_DIRS", "TMPDIR" })
        EXPECT_TRUE (isBelow (environment (name), root)) << name << "=" << environment (name);
    EXPECT_EQ (std::getenv ("VELMORA_GPU_DISABLE"), nullptr);

    EXPECT_EQ (Pellucida::platform::homeFolder(), TestHome::home());
    EXPECT_EQ (Pellucida::platform::userConfigFolder(), TestHome::userConfig());
    EXPECT_EQ (Pellucida::platform::machineConfigFolders(), std::vector<std::string> { TestHome::machineConfig() });
    EXPECT_TRUE (isBelow (std::filesystem::temp_directory_path().string(), root));
}

TEST (TestHome, LeavesNothingBehindWhenStartedWithTheRealHome)
{
    // A home and a temporary folder of the "user" that starts the executable directly.
    const std::filesystem::path outside = TestHome::temporary() + "/outside";
    const auto userHome = outside / "home", userTemporary = outside / "tmp";
    std::filesystem::create_directories (userHome);
    std::filesystem::create_directories (userTemporary);
    const auto report = outside / "report";

    struct Case
    {
        const char* name;
        std::filesystem::path temporary; // the user's TMPDIR
        std::string expectedBase;        // where the child's home lies
    };
    // A TMPDIR that does not exist, as a per-user one under /tmp when /tmp is a private one.
    const Case cases[] = { { "TMPDIR a folder", userTemporary, userTemporary.string() },
                           { "TMPDIR missing", userTemporary / "user" / "1000", "/tmp" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::filesystem::remove (report);
        ASSERT_EQ (runSelf ("TestHome.EveryFolderOfTheUserAndTheMachineLiesInIt", userHome, c.temporary, report), 0);

        std::string childRoot;
        std::ifstream (report) >> childRoot;
        ASSERT_TRUE (isBelow (childRoot, c.expectedBase)) << childRoot;
        EXPECT_FALSE (std::filesystem::exists (childRoot)) << "removed at exit";
        EXPECT_TRUE (isEmptyFolder (userHome)) << "the real home is never written";
        EXPECT_TRUE (isEmptyFolder (userTemporary)) << "nothing left in the temporary folder";
    }
    std::filesystem::remove_all (outside);
}
