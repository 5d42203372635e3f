/*
 * Tests the Vulkan loader wrapper: loadVulkanLoader gives the same handle on every call in the
 * process and leaves the error text alone on success. A VulkanLoader that failed keeps returning
 * null with its first error text, even after a library appears at its path, while a fresh
 * VulkanLoader on that path succeeds. A library without vkGetInstanceProcAddr is refused by name.
 */
#include "gpu/vulkan/VulkanLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

using namespace Pellucida::gpu;

TEST (VulkanLoader, LoadsTheSystemLoaderOnceForTheProcess)
{
    std::string error = "untouched";
    const auto first = loadVulkanLoader (error);
    ASSERT_NE (first, nullptr) << error;
    EXPECT_EQ (error, "untouched");
    EXPECT_EQ (loadVulkanLoader (error), first);
}

TEST (VulkanLoader, AFailedAttemptIsNeverRepeatedAndKeepsItsText)
{
    namespace fs = std::filesystem;
    // The process id keeps the folder apart from other runs.
    const auto folder = fs::temp_directory_path() / ("pellucida-loader-" + std::to_string (::getpid()));
    fs::create_directories (folder);
    const auto path = (folder / "libvulkan.so.1").string();

    VulkanLoader loader (path);
    std::string first;
    EXPECT_EQ (loader.load (first), nullptr);
    EXPECT_EQ (first.rfind (path + " not found (", 0), 0u) << first;
    EXPECT_EQ (first.back(), ')');

    // The library appears afterwards: the loader does not look again.
    void* system = dlopen ("libvulkan.so.1", RTLD_NOW);
    ASSERT_NE (system, nullptr);
    Dl_info info {};
    ASSERT_NE (dladdr (dlsym (system, "vkGetInstanceProcAddr"), &info), 0);
    // Links the path to the file behind the system loader, found from the address of its
    // vkGetInstanceProcAddr, so the path now names a working loader.
    fs::create_symlink (fs::canonical (info.dli_fname), path);
    std::string second;
    EXPECT_EQ (loader.load (second), nullptr);
    EXPECT_EQ (second, first);

    VulkanLoader fresh (path);
    std::string third;
    EXPECT_NE (fresh.load (third), nullptr) << third;
    fs::remove_all (folder);
}

TEST (VulkanLoader, ALibraryWithoutTheEntryPointIsRefused)
{
    // libm.so.6 loads but lacks the Vulkan entry point.
    VulkanLoader loader ("libm.so.6");
    std::string error;
    EXPECT_EQ (loader.load (error), nullptr);
    EXPECT_EQ (error, "libm.so.6 has no vkGetInstanceProcAddr");
}
