// Where the plug-in takes ONNX Runtime from, and how it behaves without it.
#include "AudioChecks.h"
#include "BundleLoading.h"
#include "RenderRun.h"
#include "TempFolder.h"

#include "WavFile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Pellucida::e2e
{
namespace
{
std::vector<std::string> mappedFiles()
{
    std::vector<std::string> files;
    std::ifstream maps ("/proc/self/maps");

    // address perms offset device inode [path]
    for (std::string line; std::getline (maps, line);)
        if (const auto slash = line.find ('/'); slash != std::string::npos)
            files.push_back (line.substr (slash));

    return files;
}

TEST (RuntimeLoading, RuntimeComesFromTheBundlesFrameworksFolder)
{
    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host));

    const auto expected = std::filesystem::canonical (builtBundle().getChildFile (bundledRuntime).getFullPathName().toStdString());
    const auto files = mappedFiles();
    EXPECT_NE (std::find (files.begin(), files.end(), expected.string()), files.end())
        << expected << " is not mapped into the process";

    for (const auto& file : files)
        EXPECT_FALSE (file.ends_with ("/libonnxruntime.so")) << "a second runtime is mapped: " << file;
}

struct NoRuntimeCase
{
    int channels;
    int blockSize;
};

void PrintTo (const NoRuntimeCase& noRuntimeCase, std::ostream* stream)
{
    *stream << noRuntimeCase.channels << " channels in blocks of " << noRuntimeCase.blockSize;
}

class BundleWithoutRuntime : public testing::TestWithParam<NoRuntimeCase>
{
};

// Run in a child process, so that the runtime this process may already have loaded from the
// complete bundle cannot stand in for the missing one.
TEST_P (BundleWithoutRuntime, PassesTheInputDelayedByItsLatency)
{
    const auto [channels, blockSize] = GetParam();
    constexpr double sampleRate = 48000.0;
    constexpr int expectedLatency = 256;

    TempFolder temp;
    const auto bundle = temp.file ("Pellucida.vst3");
    ASSERT_TRUE (builtBundle().copyDirectoryTo (bundle));
    ASSERT_TRUE (bundle.getChildFile (bundledRuntime).deleteFile());
    ASSERT_FALSE (bundle.getChildFile (bundledRuntime).exists());

    render::WavAudio input { makeNoise (channels, 24000), sampleRate };
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("noise.wav"), input, error)) << error;

    const auto run = runRenderTool ({ "--bundle", bundle.getFullPathName(),
                                      "--block", juce::String (blockSize),
                                      "--out", temp.file ("out.wav").getFullPathName(),
                                      temp.file ("noise.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("latency: " + juce::String (expectedLatency) + " samples")) << run.output;

    render::WavAudio output;
    ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), output, error)) << error;
    EXPECT_EQ (output.sampleRate, sampleRate);
    EXPECT_TRUE (isDelayedCopy (output.samples, input.samples, expectedLatency));
}

INSTANTIATE_TEST_SUITE_P (Layouts,
                          BundleWithoutRuntime,
                          testing::Values (NoRuntimeCase { 2, 512 }, NoRuntimeCase { 1, 100 }),
                          [] (const auto& info)
                          {
                              return (info.param.channels == 1 ? "Mono" : "Stereo")
                                   + std::to_string (info.param.blockSize);
                          });
} // namespace
} // namespace Pellucida::e2e
