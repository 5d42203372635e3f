// Where the plug-in takes ONNX Runtime from, and how it behaves without it.
#include "AudioChecks.h"
#include "BundleLoading.h"
#include "RenderRun.h"
#include "TempFolder.h"

#include "WavFile.h"

#include "tests/support/ToolProcess.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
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

// Every file and folder below `folder`, as paths relative to it.
std::set<std::string> entriesBelow (const juce::File& folder)
{
    namespace fs = std::filesystem;
    const fs::path root = folder.getFullPathName().toStdString();
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator (root))
        entries.insert (fs::relative (entry.path(), root).string());
    return entries;
}

// Loading the runtime and running the network leaves nothing of the runtime's own behind: no
// identifier, event queue, session or log file in the user's folders or the temporary folder (a
// runtime build with a usage-data system, such as 1.29.0's, fails here). The render runs in a
// child process with an environment of only what is set here (nothing of the person running the
// tests, such as a runtime's opt-out variable), so that it loads the runtime afresh with empty
// folders.
TEST (RuntimeLoading, RenderLeavesNothingInHomeOrTheTemporaryFolder)
{
    constexpr double sampleRate = 48000.0;
    constexpr int latency = 256;

    TempFolder temp;
    const auto home = temp.file ("home");
    const auto temporary = temp.file ("tmp");
    const auto sessionFolder = temp.file ("run");
    for (const auto& folder : { home, temporary, sessionFolder })
        ASSERT_TRUE (folder.createDirectory());

    render::WavAudio input { makeNoise (2, 24000), sampleRate };
    juce::String error;
    ASSERT_TRUE (render::writeWavFile (temp.file ("noise.wav"), input, error)) << error;

    const auto run = runRenderTool ({ "--bundle", builtBundle().getFullPathName(),
                                      "--param", "reduction=60",
                                      "--out", temp.file ("out.wav").getFullPathName(),
                                      temp.file ("noise.wav").getFullPathName() },
                                    { "PATH=" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"),
                                      "HOME=" + home.getFullPathName(),
                                      "TMPDIR=" + temporary.getFullPathName(),
                                      // A desktop session's folder for the files of one login: GLib keeps its
                                      // settings cache there when the framework asks the desktop for its theme
                                      // (gsettings) as the plug-in starts; without it, under ~/.cache.
                                      "XDG_RUNTIME_DIR=" + sessionFolder.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The network ran: the output is not the input passed through.
    render::WavAudio output;
    ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), output, error)) << error;
    EXPECT_FALSE (isDelayedCopy (output.samples, input.samples, latency));

    // The plug-in's own presets folder (empty) is all there may be.
    const std::set<std::string> presetsFolder { "Documents", "Documents/Tarquinworks", "Documents/Tarquinworks/Pellucida",
                                                "Documents/Tarquinworks/Pellucida/Presets" };
    for (const auto& entry : entriesBelow (home))
        if (! presetsFolder.contains (entry))
            ADD_FAILURE() << "the render left " << entry << " in HOME";
    for (const auto& entry : entriesBelow (temporary))
        ADD_FAILURE() << "the render left " << entry << " in TMPDIR";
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

// The host side of the test below, run only as its child process: a fresh process, in which no
// runtime loaded from the complete bundle can stand in for the missing one. It renders the WAV
// file named in its environment through the bundle named there, offline, in blocks of the size
// given there, as a host plays it, and writes the output; its status is its checks'.
TEST (BundleWithoutRuntimeHost, DISABLED_RendersAsAHostDoes)
{
    const auto setting = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };
    ASSERT_TRUE (setting ("PELLUCIDA_E2E_HOST_BUNDLE").isNotEmpty()) << "runs only as the child process of BundleWithoutRuntime";
    render::WavAudio audio;
    juce::String error;
    ASSERT_TRUE (render::readWavFile (juce::File (setting ("PELLUCIDA_E2E_HOST_INPUT")), audio, error)) << error;

    render::Vst3Host host;
    ASSERT_TRUE (loadBundle (host, juce::File (setting ("PELLUCIDA_E2E_HOST_BUNDLE"))));
    render::Vst3Host::Setup setup;
    setup.sampleRate = audio.sampleRate;
    setup.blockSize = setting ("PELLUCIDA_E2E_HOST_BLOCK").getIntValue();
    setup.channels = audio.samples.getNumChannels();
    ASSERT_TRUE (host.prepare (setup, error)) << error;
    EXPECT_EQ (host.getLatencySamples(), 256);
    ASSERT_TRUE (host.process (audio.samples, error)) << error;
    ASSERT_TRUE (render::writeWavFile (juce::File (setting ("PELLUCIDA_E2E_HOST_OUTPUT")), audio, error)) << error;
}

// Without its runtime the plug-in cannot load its models: in a host it passes the input through,
// delayed by its latency, whatever the layout and block size (hosts and projects rely on that).
// pellucida-render, which would report that as a render, refuses the bundle before the work and
// says why, writing nothing.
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

    const auto host = test::runTool (
        { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString(),
          "--gtest_also_run_disabled_tests", "--gtest_filter=BundleWithoutRuntimeHost.DISABLED_RendersAsAHostDoes" },
        { "PELLUCIDA_E2E_HOST_BUNDLE=" + bundle.getFullPathName().toStdString(),
          "PELLUCIDA_E2E_HOST_INPUT=" + temp.file ("noise.wav").getFullPathName().toStdString(),
          "PELLUCIDA_E2E_HOST_OUTPUT=" + temp.file ("host.wav").getFullPathName().toStdString(),
          "PELLUCIDA_E2E_HOST_BLOCK=" + std::to_string (blockSize) });
    ASSERT_TRUE (host.exited && host.exitCode == 0) << host.howItEnded() << "\n" << host.output;
    render::WavAudio output;
    ASSERT_TRUE (render::readWavFile (temp.file ("host.wav"), output, error)) << error;
    EXPECT_EQ (output.sampleRate, sampleRate);
    EXPECT_TRUE (isDelayedCopy (output.samples, input.samples, expectedLatency));

    const auto run = runRenderTool ({ "--bundle", bundle.getFullPathName(),
                                      "--block", juce::String (blockSize),
                                      "--out", temp.file ("out.wav").getFullPathName(),
                                      temp.file ("noise.wav").getFullPathName() });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_TRUE (run.output.contains ("cannot load its models")) << run.output;
    const auto resolved = std::filesystem::canonical (bundle.getFullPathName().toStdString()).string();
    EXPECT_TRUE (run.output.contains ("48 and 24 kHz: ONNX Runtime cannot be loaded (" + resolved + "/" + bundledRuntime + ": "))
        << run.output;
    EXPECT_FALSE (temp.file ("out.wav").exists());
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
