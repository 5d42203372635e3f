// pellucida-automation-check: how the built bundle follows the host in time, in figures.
//
// With the generator's gain model in a copy of the bundle (output = input x a gain that depends
// only on mode and reduction, no time constants), so that every delay measured is the plug-in's
// own and not a model's attack or release:
// - offline, right after preparation and without pre-roll: the first output sample that carries
//   the model's gain;
// - offline: how many chunks after an automated reduction change the new gain is heard;
// - real time, fed as a host plays: how many milliseconds after the change.
// With the shipped models: the largest difference between two offline renders of the same input
// and automation, and between an offline and a real-time render of the same input after the
// first second.
// A real-time render is the plug-in in real-time mode fed block by block at the pace of the wall
// clock, as a host's audio thread feeds it: one second of silence first (a host that opens the
// plug-in and then plays), then the input, each block handed over when its time has come.
#include "BundleCopy.h"
#include "Vst3Host.h"

#include "tools/common/BundleModels.h"
#include "tools/common/StandardOutput.h"
#include "tools/common/TemporaryFolders.h"
#include "tools/common/ToolPaths.h"
#include "tools/modelgen/ModelGenerator.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace Pellucida;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int chunk = 256;
// The output gain knob's display number for 0 dB.
constexpr const char* zeroDbGainText = "30.2916667";

juce::AudioBuffer<float> noise (int channels, int samples, uint32_t seed, float level)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-level, level);
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, d (random));
    return audio;
}

bool setUp (render::Vst3Host& host, const juce::File& bundle, bool realtime, const char* reduction, juce::String& error)
{
    const auto loaded = host.load (bundle, error);
    // The framework changes into the bundle's folder to load it.
    Pellucida::tools::returnToWorkingFolder();
    if (! loaded)
        return false;
    for (const auto& [id, value] : { std::pair { "outputgain", zeroDbGainText }, { "autogain", "0" }, { "mode", "0" },
                                     { "reduction", reduction } })
        if (! host.setParameter (id, value, error))
            return false;
    render::Vst3Host::Setup setup;
    setup.sampleRate = rate;
    setup.blockSize = block;
    setup.channels = 2;
    setup.realtime = realtime;
    return host.prepare (setup, error);
}

/** Runs `audio` in blocks; at block `changeBlock` the reduction becomes `to`. Paced, it runs as
    a host plays: `leadBlocks` blocks of silence first, then `audio`, every block handed over when
    the wall clock reaches its start. `late` (when given) counts the blocks that were not done
    when the next one was due, where a host's output would have broken up. */
bool run (render::Vst3Host& host, juce::AudioBuffer<float>& audio, int changeBlock, const char* to, bool paced,
          juce::String& error, int leadBlocks = 0, int* late = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    const auto due = [&] (int b) { return start + std::chrono::microseconds ((int64_t) (b * block * 1.0e6 / rate)); };
    const int blocks = (audio.getNumSamples() + block - 1) / block;
    juce::AudioBuffer<float> silence (2, block);
    for (int b = 0; b < leadBlocks + blocks; ++b)
    {
        if (paced)
            std::this_thread::sleep_until (due (b));
        const int a = b - leadBlocks; // the block of `audio`, when not negative
        if (changeBlock >= 0 && a == changeBlock && ! host.setParameter ("reduction", to, error))
            return false;
        if (a < 0)
            silence.clear();
        const int n = a < 0 ? block : std::min (block, audio.getNumSamples() - a * block);
        juce::AudioBuffer<float> part (a < 0 ? silence.getArrayOfWritePointers() : audio.getArrayOfWritePointers(), 2,
                                       a < 0 ? 0 : a * block, n);
        if (! host.process (part, error))
            return false;
        if (paced && late != nullptr && std::chrono::steady_clock::now() > due (b + 1))
            ++*late;
    }
    return true;
}

/** The first output sample from `from` on whose gain against the input `latency` samples earlier
    is within 1 % of `gain`, or -1. */
int firstAtGain (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int latency, int from, float gain)
{
    for (int i = std::max (from, latency); i < out.getNumSamples(); ++i)
    {
        const float x = in.getSample (0, i - latency);
        if (std::abs (x) > 1.0e-3f && std::abs (out.getSample (0, i) / x - gain) < 0.01f * gain)
        {
            bool holds = true; // and stays there for a chunk
            for (int j = i; j < std::min (i + chunk, out.getNumSamples()) && holds; ++j)
            {
                const float y = in.getSample (0, j - latency);
                holds = std::abs (y) <= 1.0e-3f || std::abs (out.getSample (0, j) / y - gain) < 0.01f * gain;
            }
            if (holds)
                return i;
        }
    }
    return -1;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

int fail (const juce::String& error)
{
    std::fprintf (stderr, "pellucida-automation-check: %s\n", error.toRawUTF8());
    return 1;
}

double decibels (double gain)
{
    return 20.0 * std::log10 (std::max (std::abs (gain), 1.0e-10));
}
} // namespace

int main (int argc, char** argv)
{
    // First, before any other thread exists: the bundle copy goes on Ctrl-C, SIGTERM, SIGHUP,
    // SIGQUIT and SIGPIPE (a reader of its output gone) too, and a write past the file-size limit
    // is a failure the tool reports.
    Pellucida::tools::removeTemporaryFoldersOnSignals();

    // --help wins wherever it stands among the options.
    for (int i = 1; i < argc && std::strcmp (argv[i], "--") != 0; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::printf ("usage: pellucida-automation-check [BUNDLE]\n"
                         "Measures how the VST3 bundle BUNDLE (by default the built one, %s) follows its host in time.\n"
                         "It works on a copy of the bundle in TMPDIR (else /tmp), removed when it ends, and only reads "
                         "the bundle. A -- before BUNDLE ends the options.\n",
                         PELLUCIDA_AUTOMATION_CHECK_BUNDLE);
            return Pellucida::tools::standardOutputWritten ("pellucida-automation-check") ? 0 : 1;
        }
    // Before anything changes it: a relative path leads from the folder the tool started in.
    Pellucida::tools::holdWorkingFolder();
    std::vector<std::string> bundles;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (! optionsEnded && argument == "--")
            optionsEnded = true;
        else if (! optionsEnded && argument.size() > 1 && argument.front() == '-')
            return fail ("unknown option " + juce::String (argument) + " (usage: pellucida-automation-check [BUNDLE])");
        else
            bundles.push_back (argument);
    }
    if (bundles.size() > 1)
        return fail ("one bundle at most (usage: pellucida-automation-check [BUNDLE])");
    // The bundle as the system resolves its path; the framework's file class is given it with its
    // folders resolved, since it would take a ".." after a link as text.
    const auto given = ! bundles.empty() ? bundles.front() : std::string (PELLUCIDA_AUTOMATION_CHECK_BUNDLE);
    std::string why;
    if (const auto problem = Pellucida::tools::givenPathProblem (given); ! problem.empty())
        return fail (juce::String (problem) + " (usage: pellucida-automation-check [BUNDLE])");
    if (! AutomationCheck::isVst3Bundle (given, why))
        return fail (juce::String (why) + " (usage: pellucida-automation-check [BUNDLE])");
    const auto resolved = Pellucida::tools::withRealFolder (given, why);
    if (resolved.empty())
        return fail ("no bundle at " + juce::String (given) + ": " + juce::String (why));
    const juce::File bundle { juce::String (resolved) };
    // Its shipped models run at 48 kHz; a plug-in that cannot load them would measure nothing.
    if (! Pellucida::tools::checkBundleModels ("pellucida-automation-check: ", resolved, { rate }, "nothing is measured"))
        return 1;

    juce::ScopedJuceInitialiser_GUI framework;
    std::printf ("pellucida-automation-check: %s\n\n", given.c_str());

    // A copy of the bundle with the gain model, removed on every way out.
    std::string copyError;
    const auto copy = AutomationCheck::BundleCopy::make (given, copyError);
    if (copy == nullptr)
        return fail ("cannot make the gain-model copy of the bundle: " + juce::String (copyError));
    const auto copyPath = Pellucida::tools::withRealFolder (copy->bundle(), why);
    if (copyPath.empty())
        return fail ("cannot find the gain-model copy of the bundle: " + juce::String (copy->bundle()) + ": " + juce::String (why));
    const juce::File gainBundle { juce::String (copyPath) };
    std::string modelError;
    const auto gainPair = modelgen::makeGainPair();
    if (! copy->replaceResources ([&] (const std::string& folder) { return modelgen::writeResourceSet (folder, gainPair, modelError); },
                                  modelError))
        return fail ("cannot make the gain-model copy of the bundle: " + juce::String (modelError));
    const float fullGain = modelgen::gainModelGain (0.0f, 1.0f);

    juce::String error;
    const auto input = noise (2, 3 * (int) rate, 7, 0.25f);
    const int changeBlock = (int) rate / block + 1; // the first block boundary after one second
    const int change = changeBlock * block;
    // A host plays one second of silence before the input in real time.
    const int leadBlocks = (int) std::ceil (rate / block);

    // Offline from the first sample, and automation offline.
    {
        render::Vst3Host host;
        if (! setUp (host, gainBundle, false, "100", error))
            return fail (error);
        const int latency = host.getLatencySamples();
        auto out = input;
        if (! run (host, out, -1, "", false, error))
            return fail (error);
        const int first = firstAtGain (out, input, latency, 0, fullGain);
        int processed = -1; // the first output sample that is not the dry input
        for (int i = latency; i < out.getNumSamples() && processed < 0; ++i)
            if (std::abs (out.getSample (0, i) - input.getSample (0, i - latency)) > 1.0e-6f * std::abs (input.getSample (0, i - latency)))
                processed = i;
        std::printf ("offline, no pre-roll, reduction 100: latency %d samples; ", latency);
        if (processed < 0)
            std::printf ("no output sample is processed\n");
        else
        {
            std::printf ("the first processed sample is input sample %d, at %+.2f dB (the model's gain: %+.2f dB); ",
                         processed - latency, decibels (out.getSample (0, processed) / input.getSample (0, processed - latency)),
                         decibels (fullGain));
            if (first < 0)
                std::printf ("the model's full gain is never reached\n");
            else if (first == processed)
                std::printf ("at the model's full gain from there on\n");
            else
                std::printf ("at the model's full gain from input sample %d, %.2f ms later\n", first - latency,
                             (first - processed) * 1000.0 / rate);
        }
    }
    {
        render::Vst3Host host;
        if (! setUp (host, gainBundle, false, "0", error))
            return fail (error);
        const int latency = host.getLatencySamples();
        auto out = input;
        if (! run (host, out, changeBlock, "100", false, error))
            return fail (error);
        const int heard = firstAtGain (out, input, latency, change + latency - chunk, fullGain);
        if (heard < 0)
            std::printf ("offline, reduction 0 -> 100 at input sample %d: the new gain is never heard\n", change);
        else
            std::printf ("offline, reduction 0 -> 100 at input sample %d: the new gain from input sample %d, %d chunks "
                         "later\n",
                         change, heard - latency, (heard - latency - change) / chunk);
    }

    // Real time as a host plays, five times.
    std::printf ("real time, blocks of %d at %.0f Hz fed at the pace of the clock after a second of silence, reduction "
                 "0 -> 100 one second into the input: heard",
                 block, rate);
    int late = 0;
    for (int pass = 0; pass < 5; ++pass)
    {
        render::Vst3Host host;
        if (! setUp (host, gainBundle, true, "0", error))
            return fail (error);
        const int latency = host.getLatencySamples();
        auto out = input;
        if (! run (host, out, changeBlock, "100", true, error, leadBlocks, &late))
            return fail (error);
        const int heard = firstAtGain (out, input, latency, change + latency - chunk, fullGain);
        if (heard < 0)
            std::printf (" never");
        else
            std::printf (" %.1f", (heard - latency - change) * 1000.0 / rate);
        std::fflush (stdout);
    }
    std::printf (" ms later (%d of %d blocks not done when the next was due)\n", late,
                 5 * (leadBlocks + (input.getNumSamples() + block - 1) / block));

    // The shipped models.
    std::vector<juce::AudioBuffer<float>> renders;
    for (int pass = 0; pass < 2; ++pass)
    {
        render::Vst3Host host;
        if (! setUp (host, bundle, false, "30", error))
            return fail (error);
        auto out = input;
        if (! run (host, out, changeBlock, "90", false, error))
            return fail (error);
        renders.push_back (out);
    }
    std::printf ("shipped models, offline, reduction 30 -> 90 after one second: two renders differ by at most %.3g\n",
                 (double) largestDifference (renders[0], renders[1], 0));

    juce::AudioBuffer<float> offline, realtime;
    late = 0;
    for (const bool rt : { false, true })
    {
        render::Vst3Host host;
        if (! setUp (host, bundle, rt, "80", error))
            return fail (error);
        auto out = input;
        if (! run (host, out, -1, "", rt, error, rt ? leadBlocks : 0, &late))
            return fail (error);
        (rt ? realtime : offline) = out;
    }
    std::printf ("shipped models, reduction 80: an offline render and a real-time one (fed at the pace of the clock after "
                 "a second of silence; %d blocks not done when the next was due) differ by at most %.3g after the "
                 "first second of the input (%.3g over the first second)\n",
                 late, (double) largestDifference (offline, realtime, (int) rate),
                 (double) largestDifference (offline, realtime, 0));
    // The figures are the tool's work: not written, not done.
    return Pellucida::tools::standardOutputWritten ("pellucida-automation-check") ? 0 : 1;
}
