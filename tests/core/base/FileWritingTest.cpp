// A file is written completely or the write reports failure.
#include "platform/FileWriting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace Pellucida::platform;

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
    EXPECT_FALSE (writeFileCompletely ("/dev/full", text.data(), text.size())) << "no space left";
    EXPECT_FALSE (writeFileCompletely ("/nonexistent-folder/file", text.data(), text.size()));
}
