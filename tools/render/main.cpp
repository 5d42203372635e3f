// pellucida-render: runs a WAV file or a generated test signal through a VST3 plug-in bundle
// and writes the result. See renderUsage() for the command line.

#include "ParameterList.h"
#include "RenderOptions.h"
#include "TestSignal.h"
#include "Vst3Host.h"
#include "WavFile.h"
#include "core/processor/Parameters.h"
#include "tools/common/BundleModels.h"
#include "tools/common/StandardOutput.h"
#include "tools/common/TemporaryFolders.h"
#include "tools/common/ToolPaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace Pellucida::render;

constexpr int exitRenderFailed = 1;
constexpr int exitBadArguments = 2;
constexpr int exitUnprocessedRate = 3;
constexpr double testSignalSeconds = 4.0;

int fail (int code, const juce::String& message)
{
    std::cerr << "pellucida-render: error: " << message << std::endl;
    return code;
}

/** The reason a parameter value was refused, with what Gain's numbers mean when it was Gain's. */
juce::String parameterError (Vst3Host& host, const juce::String& id, const juce::String& error)
{
    auto* gain = host.findParameter (Pellucida::ParameterIds::outputGain);

    if (gain == nullptr || host.findParameter (id) != gain)
        return error;

    const auto scale = describeOutputGain (host);
    return scale.isNotEmpty() ? error + ": " + scale : error;
}

/** Loads the bundle at `path`, as the system resolves the path (the framework's file class takes
    only a path with nothing left to resolve). */
bool loadBundle (Vst3Host& host, const std::string& path, juce::String& error)
{
    std::string reason;
    const auto bundle = Pellucida::tools::withRealFolder (path, reason);

    if (bundle.empty())
    {
        error = "no VST3 bundle at " + juce::String (path) + ": " + juce::String (reason);
        return false;
    }

    const auto loaded = host.load (juce::File (juce::String (bundle)), error);
    // The framework changes into the bundle's folder to load it: relative paths lead from the
    // working folder the tool started in.
    Pellucida::tools::returnToWorkingFolder();
    return loaded;
}

int list (const RenderOptions& options)
{
    juce::String error;
    Vst3Host host;

    if (! loadBundle (host, options.bundle, error))
        return fail (exitRenderFailed, error);

    const auto& description = host.getDescription();
    std::cout << "parameters of " << description.name << " " << description.version << " by "
              << description.manufacturerName << " (" << options.bundle << "), as --param ID=VALUE "
              << "takes them:\n\n"
              << listParameters (host);
    return Pellucida::tools::standardOutputWritten ("pellucida-render") ? 0 : exitRenderFailed;
}

int render (const RenderOptions& options)
{
    juce::String error;
    WavAudio audio;
    juce::String inputText;

    const auto output = juce::String (options.output);
    const auto input = juce::String (options.input);

    // Refused at once rather than after the render: an output the write would refuse.
    if (! checkWavOutput (options.output, error))
        return fail (exitBadArguments, "--out " + error);
    if (const auto obstacle = Pellucida::tools::outputObstacle (options.output); ! obstacle.empty())
        return fail (exitBadArguments, "--out " + output + " " + juce::String (obstacle));

    // The render would replace its own input (through a link, the file itself): the files the
    // two paths name, as the system resolves them.
    if (! options.input.empty() && Pellucida::tools::sameFile (options.output, options.input))
        return fail (exitBadArguments, "--out " + output + " is the input file"
                                           + (options.output == options.input ? juce::String()
                                                                              : " " + input + " by another name or a link")
                                           + "; a render never replaces its input: give another --out");

    if (! options.input.empty())
    {
        juce::StringArray warnings;
        const auto read = readWavFile (options.input, audio, error, &warnings);

        for (const auto& warning : warnings)
            std::cerr << "pellucida-render: warning: " << warning << std::endl;

        if (! read)
            return fail (exitRenderFailed, error);

        if (audio.sampleRate < lowestSampleRate || audio.sampleRate > highestSampleRate)
            return fail (exitBadArguments, input + " is at " + formatRate (audio.sampleRate) + " Hz: pellucida-render renders "
                                               + formatRate (lowestSampleRate) + " to " + formatRate (highestSampleRate)
                                               + " Hz, as --rate takes");

        if (options.sampleRate && *options.sampleRate != audio.sampleRate)
            return fail (exitBadArguments, "--rate " + formatRate (*options.sampleRate) + " differs from the rate of "
                                               + input + " (" + formatRate (audio.sampleRate) + " Hz)");

        if (options.channels && *options.channels != audio.samples.getNumChannels())
            return fail (exitBadArguments, "--channels " + juce::String (*options.channels) + " differs from the "
                                               + juce::String (audio.samples.getNumChannels()) + " channels of " + input);

        inputText = input;
    }
    else
    {
        audio.sampleRate = options.sampleRate.value_or (48000.0);
        audio.samples = makeTestSignal (audio.sampleRate, options.channels.value_or (2), testSignalSeconds);
        inputText = "generated test signal (decaying tone bursts, peaks at "
                  + juce::String (testSignalPeakDb, 0) + " dBFS)";
    }

    // A plug-in that cannot load its models would pass the audio through: refused before the work.
    if (! Pellucida::tools::checkBundleModels ("pellucida-render: error: ", options.bundle,
                                               { audio.sampleRate }, "nothing is rendered"))
        return exitRenderFailed;

    Vst3Host host;

    if (! loadBundle (host, options.bundle, error))
        return fail (exitRenderFailed, error);

    for (const auto& [id, value] : options.parameters)
        if (! host.setParameter (id, value, error))
            return fail (exitBadArguments, parameterError (host, id, error));

    Vst3Host::Setup setup;
    setup.sampleRate = audio.sampleRate;
    setup.blockSize = options.blockSize;
    setup.channels = audio.samples.getNumChannels();
    setup.realtime = options.realtime;

    if (! host.prepare (setup, error))
        return fail (exitRenderFailed, error);

    if (! host.preroll (effectivePrerollMs (options), error))
        return fail (exitRenderFailed, error);

    const auto latency = host.getLatencySamples();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto processed = host.process (audio.samples, error);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

    if (! processed)
        return fail (exitRenderFailed, error);

    const auto latencyAtEnd = host.getLatencySamples();

    // A signal that ends the tool while the file is written removes the temporary file.
    if (! writeWavFile (options.output, audio, error, &Pellucida::tools::temporaryFileGuard()))
        return fail (exitRenderFailed, error);

    const auto& description = host.getDescription();
    const auto length = audio.samples.getNumSamples();
    const auto audioSeconds = length / audio.sampleRate;

    std::cout << "plug-in: " << description.name << " " << description.version << " by "
              << description.manufacturerName << " (" << options.bundle << ")\n"
              << "input: " << inputText << "\n"
              << "output: " << options.output << "\n"
              << "sample rate: " << formatRate (audio.sampleRate) << " Hz\n"
              << "block size: " << setup.blockSize << " samples\n"
              << "channels: " << setup.channels << "\n"
              << "processing: " << (setup.realtime ? "real-time" : "offline (non-real-time)") << "\n";

    for (const auto& [id, value] : options.parameters)
    {
        auto* parameter = host.findParameter (id);
        std::cout << "parameter: " << parameter->getName (100) << " (" << id << ") = "
                  << parameter->getText (parameter->getValue(), 100) << "\n";
    }

    std::cout << "latency: " << latency << " samples (" << juce::String (latency * 1000.0 / audio.sampleRate, 2)
              << " ms)";

    if (latencyAtEnd != latency)
        std::cout << ", " << latencyAtEnd << " samples at the end of the render";

    std::cout << "\n"
              << "length: " << length << " samples (" << juce::String (audioSeconds, 3) << " s)\n"
              << "time taken: " << juce::String (seconds, 3) << " s\n"
              << "real-time factor: " << juce::String (audioSeconds > 0.0 ? seconds / audioSeconds : 0.0, 4)
              << " (processing time / audio duration)" << std::endl;

    // Rendered all the same, as a host plays it: the plug-in passed the audio through.
    if (! isProcessedSampleRate (audio.sampleRate))
        return fail (exitUnprocessedRate, (! options.input.empty() ? input + " is" : juce::String ("the test signal is"))
                                              + " at " + formatRate (audio.sampleRate) + " Hz: " + unprocessedRateReason());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // First, before any other thread exists: a signal that ends the tool removes the output's
    // temporary file, and a write past the file-size limit is a failure the tool reports.
    Pellucida::tools::removeTemporaryFoldersOnSignals();
    // Before anything changes it: relative paths lead from the folder the tool started in.
    Pellucida::tools::holdWorkingFolder();

    const std::vector<std::string> arguments (argv + 1, argv + argc);

    RenderOptions options;
    juce::String error;

    if (! parseRenderOptionBytes (arguments, options, error))
    {
        std::cerr << "pellucida-render: error: " << error << "\n(pellucida-render --help shows the usage)" << std::endl;
        return exitBadArguments;
    }

    if (options.showHelp)
    {
        std::cout << renderUsage();
        return Pellucida::tools::standardOutputWritten ("pellucida-render") ? 0 : exitRenderFailed;
    }

    // Hosting needs the framework's message manager; this thread is its message thread.
    const juce::ScopedJuceInitialiser_GUI framework;
    return options.listParameters ? list (options) : render (options);
}
