// The unsupported-rate alert in a host process that has no display, or a display with no window
// manager.
#include "AudioChecks.h"
#include "Artefacts.h"
#include "RenderRun.h"
#include "TempFolder.h"

#include "WavFile.h"

#include "tests/support/ToolProcess.h"

#include <csignal>
#include <cstring>

namespace Pellucida::e2e
{
namespace
{
// A display number no server serves on this machine: with DISPLAY naming it, the framework
// tries that display only (unset, it would try ":0.0").
constexpr const char* missingDisplay = ":59173";

enum class Display
{
    none,          // DISPLAY names a display nobody serves
    bareXServer    // a fresh headless X server on which no window manager ever ran
};

struct UnsupportedRateCase
{
    const char* name;
    Display display;
    double sampleRate;
    bool realtime;
    double seconds;
    const char* alert; // the one line the plug-in writes to the standard error stream instead
};

// A host at a rate the plug-in passes through unprocessed, where no window can be made (a render
// farm, a headless bounce): the plug-in's alert becomes one line on the standard error stream,
// and the host's process lives on. Without a display a window made there ended the process with a segmentation fault; on a
// bare X server the X library's default error handler ended it with status 1. The tool renders
// all the same, says the output is unprocessed and exits with its own status for that (3); the
// output is the input delayed by the latency.
TEST (RateAlert, AnUnsupportedRateWhereNoWindowCanBeMadePassesDryAndTheHostLives)
{
    ASSERT_FALSE (juce::File (juce::String ("/tmp/.X11-unix/X") + (missingDisplay + 1)).exists())
        << "a display server serves " << missingDisplay;
    constexpr int latency = 256;

    // clang-format off
    const UnsupportedRateCase cases[] {
        { "32 kHz offline, no display",            Display::none,        32000.0, false, 1.0,
          "Pellucida: the sampling rate 32000 Hz is not supported; the audio passes through unprocessed (no window for the alert: no display)\n" },
        { "8 kHz in real time, no display",        Display::none,        8000.0,  true,  0.6,
          "Pellucida: the sampling rate 8000 Hz is not supported; the audio passes through unprocessed (no window for the alert: no display)\n" },
        { "32 kHz offline, a bare X server",       Display::bareXServer, 32000.0, false, 1.0,
          "Pellucida: the sampling rate 32000 Hz is not supported; the audio passes through unprocessed (no window for the alert: no window manager on the display)\n" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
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

        RenderRun run;
        if (c.display == Display::none)
        {
            // Nothing of this process's environment but what is set here.
            run = runRenderTool (arguments, { "PATH=" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"),
                                              "HOME=" + home.getFullPathName(),
                                              "TMPDIR=" + temporary.getFullPathName(),
                                              "XDG_RUNTIME_DIR=" + sessionFolder.getFullPathName(),
                                              juce::String ("DISPLAY=") + missingDisplay });
        }
        else
        {
#ifdef PELLUCIDA_E2E_XVFB_RUN
            // xvfb-run starts a server of its own on a free display number and runs the tool on it.
            // Its authority file lies in this case's folder: a temporary folder of xvfb-run's own
            // that it could not remove on a busy machine made it end with 5 whatever the tool did.
            std::vector<std::string> command { PELLUCIDA_E2E_XVFB_RUN, "-a", "-f", temp.file ("Xauthority").getFullPathName().toStdString(),
                                               "-s", "-nolisten tcp", renderTool().getFullPathName().toStdString() };
            for (const auto& argument : arguments)
                command.push_back (argument.toStdString());
            const auto result = test::runTool (command, { "HOME=" + home.getFullPathName().toStdString(),
                                                          "TMPDIR=" + temporary.getFullPathName().toStdString(),
                                                          "XDG_RUNTIME_DIR=" + sessionFolder.getFullPathName().toStdString() });
            run.exitCode = result.exited ? result.exitCode : -1;
            run.signal = result.signal;
            run.output = juce::String::fromUTF8 (result.output.data(), (int) result.output.size());
#else
            continue; // no headless X server on this machine
#endif
        }

        EXPECT_EQ (run.signal, 0) << "ended by signal " << run.signal << " (" << strsignal (run.signal) << ")\n"
                                  << run.output;
        EXPECT_FALSE (run.output.contains ("X Error")) << run.output;
        EXPECT_EQ (run.exitCode, 3) << run.output;
        EXPECT_TRUE (run.output.contains ("the plug-in passes audio at that rate through unprocessed")) << run.output;
        EXPECT_EQ (run.output.indexOf (c.alert), run.output.lastIndexOf (c.alert)) << "once\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.alert)) << run.output;

        render::WavAudio output;
        ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), output, error)) << error;
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        EXPECT_TRUE (isDelayedCopy (output.samples, input.samples, latency));
    }
}
} // namespace
} // namespace Pellucida::e2e
