/*
 * Checks the process-wide ONNX Runtime loader against four frameworks folders made under the temp
 * directory. The first is empty, the second holds text under the library's file name, the third
 * holds a copy of a shared library that is not ONNX Runtime, and the fourth holds the real runtime
 * named by PELLUCIDA_TEST_ORT_LIBRARY. Each failed load must leave api() null, and some must
 * report a reason. The successful load must clear the reason and record the path it loaded from.
 * The last step runs the ONNX Runtime C++ wrapper through the fetched API table.
 */
#include "core/model/OnnxRuntimeLibrary.h"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Pellucida::OnnxRuntimeLibrary;

namespace
{
fs::path makeFrameworksFolder (const std::string& name)
{
    // The process id in the name keeps test processes from sharing a folder, and remove_all first
    // drops anything an earlier run with the same id left behind.
    auto dir = fs::temp_directory_path() / ("pellucida-ort-" + name + "-" + std::to_string (::getpid()));
    fs::remove_all (dir);
    fs::create_directories (dir);
    return dir;
}
} // namespace

// The runtime is process-wide, so the failure cases run before the one load that succeeds.
TEST (OnnxRuntimeLibrary, FailsCleanlyThenLoadsFromTheFrameworksFolder)
{
    // Precondition: nothing else in this process has loaded the runtime yet, or every failure
    // check below would be meaningless.
    ASSERT_EQ (OnnxRuntimeLibrary::api(), nullptr);

    const auto empty = makeFrameworksFolder ("empty");
    EXPECT_FALSE (OnnxRuntimeLibrary::load (empty.string()));
    EXPECT_EQ (OnnxRuntimeLibrary::api(), nullptr);
    EXPECT_NE (OnnxRuntimeLibrary::failureReason().find ("cannot load ONNX Runtime"), std::string::npos);

    const auto garbage = makeFrameworksFolder ("garbage");
    std::ofstream (garbage / OnnxRuntimeLibrary::fileName) << "not a library";
    EXPECT_FALSE (OnnxRuntimeLibrary::load (garbage.string()));
    EXPECT_EQ (OnnxRuntimeLibrary::api(), nullptr);

    // A real shared library that is not ONNX Runtime: the entry point is missing.
    const auto foreign = makeFrameworksFolder ("foreign");
    // The copy is skipped where this zlib path does not exist, so the missing-entry-point message
    // is only checked on systems with that layout.
    const fs::path zlib = "/lib/x86_64-linux-gnu/libz.so.1";
    if (fs::exists (zlib))
    {
        fs::copy_file (zlib, foreign / OnnxRuntimeLibrary::fileName);
        EXPECT_FALSE (OnnxRuntimeLibrary::load (foreign.string()));
        EXPECT_NE (OnnxRuntimeLibrary::failureReason().find ("missing OrtGetApiBase"), std::string::npos);
    }

    const auto good = makeFrameworksFolder ("good");
    fs::copy_file (PELLUCIDA_TEST_ORT_LIBRARY, good / OnnxRuntimeLibrary::fileName);
    ASSERT_TRUE (OnnxRuntimeLibrary::load (good.string())) << OnnxRuntimeLibrary::failureReason();
    EXPECT_NE (OnnxRuntimeLibrary::api(), nullptr);
    EXPECT_TRUE (OnnxRuntimeLibrary::failureReason().empty());
    EXPECT_EQ (fs::path (OnnxRuntimeLibrary::loadedPath()), good / OnnxRuntimeLibrary::fileName);

    // The C++ wrapper runs on the fetched table: a bad call raises Ort::Exception.
    Ort::Env env (ORT_LOGGING_LEVEL_WARNING, "test");
    Ort::SessionOptions options;
    const char junk[] = "definitely not a model";
    EXPECT_THROW (Ort::Session (env, junk, sizeof junk, options), Ort::Exception);

    for (const auto& dir : { empty, garbage, foreign, good })
        fs::remove_all (dir);
}
