// The unsupported-rate alert in a host process that has no display.
#include "AudioChecks.h"
#include "Artefacts.h"
#include "RenderRun.h"
#include "TempFolder.h"

#include "WavFile.h"

#include <csignal>
#include <cstring>

namespace Pellucida::e2e
{
namespace
{
// A display number no server serves on this machine: with DISPLAY naming it, the framework
// tries that display only (unset, it would try ":0.0").
constexpr const char* missingDisplay = ":59173";

struct NoDisplayCase
{
    double sampleRate;
    bool realtime;
    double seconds;
};

// A host without a display at a rate the plug-in passes through unprocessed (a render farm, a
// headless bounce): the plug-in's alert has nowhere to go, and the host's process lives on (a
// window made there ends it with a segmentation fault). Whatever the tool's exit status says
// about the rate, no signal ends it, and the output, where it writes one, is the input delayed
// by the latency. The tool runs with nothing of this process's environment but what is set here.
TEST (RateAlert, AnUnsupportedRateInAHostWithoutADisplayPassesDryAndTheHostLives)
{
    ASSERT_FALSE (juce::File (juce::String ("/tmp/.X11-unix/X") + (missingDisplay + 1)).exists())
        << "a display server serves " << missingDisplay;
    constexpr int latency = 256;

    for (const auto& c : { NoDisplayCase { 32000.0, false, 1.0 }, NoDisplayCase { 8000.0, true, 0.6 } })
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, " + (c.realtime ? "real time" : "offline"));
        TempFolder temp;
        const auto home = temp.file ("home");
        const auto temporary = temp.file ("tmp");
        const auto sessionFolder = temp.file ("run");
        for (const auto& folder : { home, temporary, sessionFolder })
            ASSERT_TRUE (folder.createDirectory());

        const render::WavAudio input { makeNoise (2, (int) (c.sampleRate * c.seconds)), c.sampleRate };
        juce::String error;
        ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), input, error)) << error;

        juce::StringArray arguments { "--bundle", builtBundle().getFullPathName(), "--out",
                                      temp.file ("out.wav").getFullPathName() };
        if (c.realtime)
            arguments.add ("--realtime");
        arguments.add (temp.file ("in.wav").getFullPathName());
        const auto run = runRenderTool (arguments,
                                        { "PATH=" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"),
                                          "HOME=" + home.getFullPathName(),
                                          "TMPDIR=" + temporary.getFullPathName(),
                                          "XDG_RUNTIME_DIR=" + sessionFolder.getFullPathName(),
                                          juce::String ("DISPLAY=") + missingDisplay });

        EXPECT_EQ (run.signal, 0) << "ended by signal " << run.signal << " (" << strsignal (run.signal) << ")\n"
                                  << run.output;
        EXPECT_NE (run.exitCode, -1) << run.output;

        if (temp.file ("out.wav").exists())
        {
            render::WavAudio output;
            ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), output, error)) << error;
            EXPECT_EQ (output.sampleRate, c.sampleRate);
            EXPECT_TRUE (isDelayedCopy (output.samples, input.samples, latency));
        }
    }
}
} // namespace
} // namespace Pellucida::e2e
