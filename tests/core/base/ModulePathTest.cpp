#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace Pellucida::platform;

TEST (ModulePath, FolderIsThePathUpToTheLastSlash)
{
    struct Case { const char* path; const char* folder; };
    const Case cases[] = {
        { "/home/u/.vst3/Pellucida.vst3/Contents/x86_64-linux/Pellucida.so", "/home/u/.vst3/Pellucida.vst3/Contents/x86_64-linux" },
        { "/Plug/Pellucida.so", "/Plug" },
        { "/Pellucida.so", "" },
        { "Pellucida.so", "Pellucida.so" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (folderOfPath (c.path), c.folder) << c.path;
}

TEST (ModulePath, TheLoaderNamesTheFileThatHoldsAnAddress)
{
    // This test's own code lives in the test executable.
    const auto path = modulePathContaining (reinterpret_cast<const void*> (&folderOfPath));
    EXPECT_EQ (std::filesystem::canonical (path), std::filesystem::canonical ("/proc/self/exe"));

    // A shared library that is loaded can be pinned; a path that is not loaded cannot.
    const auto libc = modulePathContaining (reinterpret_cast<const void*> (&::getpid));
    EXPECT_NE (libc.find ("libc"), std::string::npos) << libc;
    EXPECT_TRUE (pinLoadedModule (libc));
    EXPECT_FALSE (pinLoadedModule ("/no/such/module.so"));
    EXPECT_EQ (modulePathContaining (nullptr), "");
}
