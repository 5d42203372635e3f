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

#include <algorithm>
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

/** The samples per channel read, processed and written at a time: a whole number of blocks, so the
    plug-in gets the blocks it would get from one buffer of the whole input. */
int samplesPerPiece (int blockSize)
{
    constexpr int aboutPerPiece = 65536;
    return blockSize * std::max (1, aboutPerPiece / blockSize);
}

int render (const RenderOptions& options)
{
    juce::String error;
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

    // The input file is read in pieces as the render goes (here only its header): memory stays the
    // same whatever its length, and the bundle is checked before any sample is read.
    WavReader reader;
    juce::AudioBuffer<float> testSignal;
    double sampleRate = 0.0;
    int channels = 0;
    juce::uint64 length = 0;

    if (! options.input.empty())
    {
        juce::StringArray warnings;
        const auto opened = reader.open (options.input, error, &warnings);

        for (const auto& warning : warnings)
            std::cerr << "pellucida-render: warning: " << warning << std::endl;

        if (! opened)
            return fail (exitRenderFailed, error);

        sampleRate = reader.getSampleRate();
        channels = reader.getNumChannels();
        length = reader.getLength();

        if (sampleRate < lowestSampleRate || sampleRate > highestSampleRate)
            return fail (exitBadArguments, input + " is at " + formatRate (sampleRate) + " Hz: pellucida-render renders "
                                               + formatRate (lowestSampleRate) + " to " + formatRate (highestSampleRate)
                                               + " Hz, as --rate takes");

        if (options.sampleRate && *options.sampleRate != sampleRate)
            return fail (exitBadArguments, "--rate " + formatRate (*options.sampleRate) + " differs from the rate of "
                                               + input + " (" + formatRate (sampleRate) + " Hz)");

        if (options.channels && *options.channels != channels)
            return fail (exitBadArguments, "--channels " + juce::String (*options.channels) + " differs from the "
                                               + juce::String (channels) + " channels of " + input);

        inputText = input;
    }
    else
    {
        sampleRate = options.sampleRate.value_or (48000.0);
        testSignal = makeTestSignal (sampleRate, options.channels.value_or (2), testSignalSeconds);
        channels = testSignal.getNumChannels();
        length = (juce::uint64) testSignal.getNumSamples();
        inputText = "generated test signal (decaying tone bursts, peaks at "
                  + juce::String (testSignalPeakDb, 0) + " dBFS)";
    }

    // A plug-in that cannot load its models would pass the audio through: refused before the work.
    if (! Pellucida::tools::checkBundleModels ("pellucida-render: error: ", options.bundle,
                                               { sampleRate }, "nothing is rendered"))
        return exitRenderFailed;

    Vst3Host host;

    if (! loadBundle (host, options.bundle, error))
        return fail (exitRenderFailed, error);

    for (const auto& [id, value] : options.parameters)
        if (! host.setParameter (id, value, error))
            return fail (exitBadArguments, parameterError (host, id, error));

    Vst3Host::Setup setup;
    setup.sampleRate = sampleRate;
    setup.blockSize = options.blockSize;
    setup.channels = channels;
    setup.realtime = options.realtime;

    if (! host.prepare (setup, error))
        return fail (exitRenderFailed, error);

    if (! host.preroll (effectivePrerollMs (options), error))
        return fail (exitRenderFailed, error);

    const auto latency = host.getLatencySamples();

    // Read, processed and written a piece at a time; the time taken is the plug-in's alone.
    juce::uint64 position = 0;
    double seconds = 0.0;

    const auto renderPiece = [&] (juce::AudioBuffer<float>& piece, juce::String& pieceError) {
        if (! options.input.empty())
        {
            if (! reader.read (piece, pieceError))
                return false;
        }
        else
        {
            for (int c = 0; c < channels; ++c)
                piece.copyFrom (c, 0, testSignal, c, (int) position, piece.getNumSamples());
        }

        position += (juce::uint64) piece.getNumSamples();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto processed = host.process (piece, pieceError);
        seconds += (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        return processed;
    };

    WavOutput written;
    written.sampleRate = sampleRate;
    written.channels = channels;
    written.length = length;
    written.samplesPerPiece = samplesPerPiece (options.blockSize);

    // A signal that ends the tool while the file is written removes the temporary file.
    if (! writeWavFile (options.output, written, renderPiece, error, &Pellucida::tools::temporaryFileGuard()))
        return fail (exitRenderFailed, error);

    const auto latencyAtEnd = host.getLatencySamples();

    const auto& description = host.getDescription();
    const auto audioSeconds = (double) length / sampleRate;

    std::cout << "plug-in: " << description.name << " " << description.version << " by "
              << description.manufacturerName << " (" << options.bundle << ")\n"
              << "input: " << inputText << "\n"
              << "output: " << options.output << "\n"
              << "sample rate: " << formatRate (sampleRate) << " Hz\n"
              << "block size: " << setup.blockSize << " samples\n"
              << "channels: " << setup.channels << "\n"
              << "processing: " << (setup.realtime ? "real-time" : "offline (non-real-time)") << "\n";

    for (const auto& [id, value] : options.parameters)
    {
        auto* parameter = host.findParameter (id);
        std::cout << "parameter: " << parameter->getName (100) << " (" << id << ") = "
                  << parameter->getText (parameter->getValue(), 100) << "\n";
    }

    std::cout << "latency: " << latency << " samples (" << juce::String (latency * 1000.0 / sampleRate, 2)
              << " ms)";

    if (latencyAtEnd != latency)
        std::cout << ", " << latencyAtEnd << " samples at the end of the render";

    std::cout << "\n"
              << "length: " << length << " samples (" << juce::String (audioSeconds, 3) << " s)\n"
              << "time taken: " << juce::String (seconds, 3) << " s\n"
              << "real-time factor: " << juce::String (audioSeconds > 0.0 ? seconds / audioSeconds : 0.0, 4)
              << " (processing time / audio duration)" << std::endl;

    // Rendered all the same, as a host plays it: the plug-in passed the audio through.
    if (! isProcessedSampleRate (sampleRate))
        return fail (exitUnprocessedRate, (! options.input.empty() ? input + " is" : juce::String ("the test signal is"))
                                              + " at " + formatRate (sampleRate) + " Hz: " + unprocessedRateReason());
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
