#include "platform/ModulePath.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    EXPECT_TRUE (pinLoadedModule (path));
    EXPECT_FALSE (pinLoadedModule ("/no/such/module.so"));
    EXPECT_EQ (modulePathContaining (nullptr), "");
}
