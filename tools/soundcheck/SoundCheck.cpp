// pellucida-soundcheck: how the built plug-in sounds, measured through its VST3 bundle as a host
// runs it (offline, one channel, auto gain off and the Gain knob at 0 dB of make-up unless a
// measurement says otherwise), printed as tables:
//  - THD of a 60 Hz sine at -6 dBFS at 48 kHz, Comp and Limit at Reduction 50 and 100, beside
//    the reference curves and a textbook DSP compressor (4:1, attack 2 ms, release 80 ms);
//  - Comp's release after a level step from -6 to -30 dBFS, per rate family;
//  - Static auto gain: the reference programme's loudness change at every breakpoint;
//  - Reduction 0's largest gain change on several signals;
//  - the output's largest difference between host blocks (chunks) of 256, 1024 and 4096;
//  - Limit's worst overshoot of its ceiling on drum hits placed at every 16th sample of a block.
//   pellucida-soundcheck [--bundle PATH]   (default: the bundle of this build)

#include "SoundCheckPlugin.h"

#include "tools/common/BundleModels.h"
#include "tools/common/StandardOutput.h"
#include "tools/common/ToolPaths.h"
#include "tools/reference/CompressorCurves.h"
#include "tools/reference/ReferenceCompressor.h"
#include "tools/reference/ReferenceProgramme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace Pellucida;
using soundcheck::Plugin;
using soundcheck::Signal;

constexpr double twoPi = 6.283185307179586;
constexpr int familyRates[] = { 44100, 48000, 88200, 96000 };
constexpr uint32_t drumSeeds[] = { 4242u, 2718u, 1111u, 3141u, 5555u, 8080u };

/** A textbook feed-forward compressor for comparison: 4:1 with a 6 dB knee on the sample's
    peak level, attack 2 ms and release 80 ms on the gain in dB, its threshold where Comp's is
    at Reduction 50 (for a sine's peak). */
reference::CompressorCurve textbookCompressor()
{
    const auto threshold = reference::compCurve.thresholdDb (0.5f) + 3.01f;
    return { reference::Detector::heldPeak, 0.0f, 4.0f, 6.0f, threshold, threshold, 2.0f, 80.0f };
}

Signal sine (double rate, double frequency, float peakDb, int64_t length)
{
    Signal x ((size_t) length);
    const auto amplitude = std::pow (10.0, peakDb / 20.0);
    for (int64_t i = 0; i < length; ++i)
        x[(size_t) i] = float (amplitude * std::sin (twoPi * frequency * double (i) / rate));
    return x;
}

/** The signal through a compressor of `curve` at `reduction`. */
Signal throughCompressor (const Signal& input, double rate, const reference::CompressorCurve& curve, float reduction)
{
    reference::ReferenceCompressor compressor (rate, curve, reduction);
    Signal out (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = input[i] * std::pow (10.0f, compressor.processSample (input[i]) / 20.0f);
    return out;
}

/** Total harmonic distortion of a steady tone of `frequency` over the last `seconds` of y
    (a whole number of its periods), harmonics up to 20 kHz, in percent. */
double thdPercent (const Signal& y, double rate, double frequency, double seconds)
{
    const auto length = (int64_t) std::llround (seconds * rate);
    const auto from = (int64_t) y.size() - length;
    const auto amplitude = [&] (double f) {
        std::complex<double> sum;
        const auto step = std::polar (1.0, -twoPi * f / rate);
        auto phasor = std::complex<double> (1.0, 0.0);
        for (auto i = from; i < (int64_t) y.size(); ++i)
        {
            sum += double (y[(size_t) i]) * phasor;
            phasor *= step;
            if ((i & 1023) == 0)
                phasor /= std::abs (phasor);
        }
        return std::abs (sum);
    };
    const auto fundamental = amplitude (frequency);
    double harmonics = 0.0;
    for (int k = 2; k * frequency < std::min (20000.0, rate / 2); ++k)
        harmonics += std::pow (amplitude (k * frequency), 2.0);
    return 100.0 * std::sqrt (harmonics) / fundamental;
}

/** The gain of output over input per sample in dB, averaged over windows of 1 ms (samples
    whose input is below -80 dBFS left out); one value per window. */
std::vector<double> gainPerMillisecond (const Signal& in, const Signal& out, double rate)
{
    const auto window = (size_t) std::max (1.0, rate / 1000.0);
    std::vector<double> gains;
    for (size_t start = 0; start + window <= in.size(); start += window)
    {
        double sum = 0.0;
        int count = 0;
        for (auto i = start; i < start + window; ++i)
            if (std::abs (in[i]) > 1e-4f)
            {
                sum += 20.0 * std::log10 (std::max (std::abs (double (out[i]) / in[i]), 1e-10));
                ++count;
            }
        gains.push_back (count > 0 ? sum / count : (gains.empty() ? 0.0 : gains.back()));
    }
    return gains;
}

/** Milliseconds after the step (at `stepMs`) until the gain comes within 10 % of its way from
    the level before the step to its final level. */
double releaseMs (const Signal& in, const Signal& out, double rate, int stepMs)
{
    const auto gains = gainPerMillisecond (in, out, rate);
    double before = 0.0, after = 0.0;
    for (int i = stepMs - 100; i < stepMs; ++i)
        before += gains[(size_t) i] / 100.0;
    for (auto i = gains.size() - 300; i < gains.size(); ++i)
        after += gains[i] / 300.0;
    const auto margin = 0.1 * std::abs (after - before);
    for (auto i = (size_t) stepMs; i < gains.size(); ++i)
        if (std::abs (gains[i] - after) <= margin)
            return double (i) - stepMs;
    return -1.0;
}

const char* modeName (float mode) { return mode < 0.5f ? "Comp" : "Limit"; }

bool printDistortion (Plugin& plugin, juce::String& error)
{
    constexpr double rate = 48000.0;
    const auto tone = sine (rate, 60.0, -6.0f, (int64_t) (3.0 * rate));
    // The textbook compressor's threshold is Comp's at Reduction 50: its figure belongs there.
    const auto textbook = thdPercent (throughCompressor (tone, rate, textbookCompressor(), 0.5f), rate, 60.0, 2.0);
    std::printf ("\nTHD of a 60 Hz sine at -6 dBFS, 48 kHz (the last 2 s of 3 s), harmonics up to 20 kHz; the textbook DSP\n"
                 "compressor (4:1, attack 2 ms, release 80 ms) has Comp's threshold at Reduction 50\n");
    std::printf ("| setting | plug-in | its reference curve | textbook DSP compressor |\n|---|---|---|---|\n");
    for (const auto mode : { 0.0f, 1.0f })
        for (const auto reduction : { 0.5f, 1.0f })
        {
            if (! plugin.setModeAndReduction (mode, reduction, error) || ! plugin.settle (error))
                return false;
            const auto out = plugin.run (tone, error);
            if (out.empty())
                return false;
            const auto target = throughCompressor (tone, rate, reference::curveForMode (mode), reduction);
            std::printf ("| %s, Reduction %d | %.2f %% | %.2f %% |", modeName (mode), int (reduction * 100),
                         thdPercent (out, rate, 60.0, 2.0), thdPercent (target, rate, 60.0, 2.0));
            if (mode == 0.0f && reduction == 0.5f)
                std::printf (" %.2f %% |\n", textbook);
            else
                std::printf (" |\n");
        }
    return true;
}

bool printRelease (Plugin& plugin, double rate, juce::String& error)
{
    constexpr int stepMs = 1000;
    const auto step = (int64_t) (stepMs * rate / 1000.0);
    auto x = sine (rate, 997.0, -6.0f, (int64_t) (2.5 * rate));
    for (auto i = (size_t) step; i < x.size(); ++i)
        x[i] *= std::pow (10.0f, -24.0f / 20.0f);
    if (! plugin.setModeAndReduction (0.0f, 0.5f, error) || ! plugin.settle (error))
        return false;
    const auto out = plugin.run (x, error);
    if (out.empty())
        return false;
    const auto target = throughCompressor (x, rate, reference::compCurve, 0.5f);
    const auto textbook = throughCompressor (x, rate, textbookCompressor(), 0.5f);
    std::printf ("| %.1f kHz | %.0f ms | %.0f ms | %.0f ms |\n", rate / 1000.0, releaseMs (x, out, rate, stepMs),
                 releaseMs (x, target, rate, stepMs), releaseMs (x, textbook, rate, stepMs));
    return true;
}

bool printStaticAutoGain (Plugin& plugin, double rate, juce::String& error)
{
    const auto programme = reference::referenceProgramme (rate, 6.0);
    const auto from = (int64_t) (2.0 * rate);
    const auto inputDb = reference::kWeightedPowerDb (programme, rate, from);
    if (! plugin.set ("autogain_mode", 0.5f, error) || ! plugin.set ("autogain", 1.0f, error)) // Static
        return false;
    for (const auto mode : { 0.0f, 1.0f })
    {
        std::printf ("| %.1f kHz %s |", rate / 1000.0, modeName (mode));
        double worst = 0.0;
        for (int breakpoint = 0; breakpoint <= 100; breakpoint += 10)
        {
            if (! plugin.setModeAndReduction (mode, float (breakpoint) / 100.0f, error) || ! plugin.settle (error))
                return false;
            const auto out = plugin.run (programme, error);
            if (out.empty())
                return false;
            const auto change = reference::kWeightedPowerDb (out, rate, from) - inputDb;
            worst = std::max (worst, std::abs (change));
            std::printf (" %+.2f |", change);
        }
        std::printf (" %.2f |\n", worst);
    }
    return plugin.set ("autogain", 0.0f, error) && plugin.settle (error);
}

bool printTransparency (Plugin& plugin, double rate, juce::String& error)
{
    auto step = sine (rate, 997.0, -6.0f, (int64_t) (2.0 * rate));
    for (auto i = step.size() / 2; i < step.size(); ++i)
        step[i] *= std::pow (10.0f, -24.0f / 20.0f);
    const std::vector<Signal> signals { reference::referenceProgramme (rate, 4.0), sine (rate, 60.0, -6.0f, (int64_t) (2.0 * rate)),
                                        reference::drumHits (rate, drumSeeds[0], 0.0f, (int64_t) (2.0 * rate)).samples, step };
    for (const auto mode : { 0.0f, 1.0f })
    {
        if (! plugin.setModeAndReduction (mode, 0.0f, error) || ! plugin.settle (error))
            return false;
        double worst = 0.0;
        for (const auto& x : signals)
        {
            const auto out = plugin.run (x, error);
            if (out.empty())
                return false;
            for (auto i = (size_t) (0.5 * rate); i < x.size(); ++i)
                if (std::abs (x[i]) > 1e-3f)
                    worst = std::max (worst, std::abs (20.0 * std::log10 (std::max (std::abs (double (out[i]) / x[i]), 1e-10))));
        }
        std::printf ("| %.1f kHz %s | %.3f dB |\n", rate / 1000.0, modeName (mode), worst);
    }
    return true;
}

bool printChunkEquality (const juce::File& bundle, double rate, juce::String& error)
{
    const auto programme = reference::referenceProgramme (rate, 3.0);
    std::vector<Signal> outputs;
    for (const auto block : { 256, 1024, 4096 })
    {
        Plugin plugin;
        if (! plugin.open (bundle, rate, block, error))
            return false;
        for (const auto mode : { 0.0f, 1.0f })
        {
            if (! plugin.setModeAndReduction (mode, 0.8f, error) || ! plugin.settle (error))
                return false;
            outputs.push_back (plugin.run (programme, error));
            if (outputs.back().empty())
                return false;
        }
    }
    double largest = 0.0;
    for (size_t k = 2; k < outputs.size(); ++k)
        for (size_t i = 0; i < programme.size(); ++i)
            largest = std::max (largest, double (std::abs (outputs[k][i] - outputs[k % 2][i])));
    std::printf ("| %.1f kHz | %.3g |\n", rate / 1000.0, largest);
    return true;
}

/** The loudest output sample after each hit's first millisecond, relative to `ceilingDb`. */
double overshootDb (const reference::DrumHits& hits, const Signal& out, double rate, float ceilingDb)
{
    std::vector<bool> attack (out.size(), false);
    for (auto onset : hits.onsets)
        for (auto i = (size_t) onset; i < std::min (out.size(), (size_t) onset + (size_t) (rate / 1000)); ++i)
            attack[i] = true;
    float peak = 1e-10f;
    for (size_t i = 0; i < out.size(); ++i)
        if (! attack[i])
            peak = std::max (peak, std::abs (out[i]));
    return 20.0 * std::log10 (peak) - ceilingDb;
}

bool printDrumOvershoot (Plugin& plugin, double rate, juce::String& error)
{
    std::printf ("| %.1f kHz |", rate / 1000.0);
    for (const auto reduction : { 0.5f, 1.0f })
    {
        if (! plugin.setModeAndReduction (1.0f, reduction, error) || ! plugin.settle (error))
            return false;
        const auto ceilingDb = reference::limitCurve.thresholdDb (reduction);
        double first = -100.0, all = -100.0;
        for (const auto seed : drumSeeds)
        {
            const auto hits = reference::drumHits (rate, seed, 0.0f, (int64_t) rate);
            for (int offset = 0; offset < 256; offset += 16)
            {
                auto shifted = hits;
                shifted.samples.insert (shifted.samples.begin(), (size_t) offset, 0.0f);
                for (auto& onset : shifted.onsets)
                    onset += offset;
                const auto out = plugin.run (shifted.samples, error);
                if (out.empty())
                    return false;
                const auto over = overshootDb (shifted, out, rate, ceilingDb);
                all = std::max (all, over);
                if (seed == drumSeeds[0])
                    first = std::max (first, over);
            }
        }
        std::printf (" %+.2f dB | %+.2f dB |", first, all);
    }
    std::printf ("\n");
    return true;
}

int soundCheck (const juce::File& bundle)
{
    juce::String error;
    const auto failed = [&] {
        std::fprintf (stderr, "pellucida-soundcheck: %s\n", error.toRawUTF8());
        return 1;
    };
    std::printf ("pellucida-soundcheck: %s\n", bundle.getFullPathName().toRawUTF8());

    {
        Plugin plugin;
        if (! plugin.open (bundle, 48000.0, 1024, error) || ! printDistortion (plugin, error))
            return failed();
    }

    std::printf ("\nComp at Reduction 50, 997 Hz from -6 to -30 dBFS: time until the gain is within 10 %% of its final value\n");
    std::printf ("| family | plug-in | reference curve | textbook DSP compressor |\n|---|---|---|---|\n");
    // One instance per family, kept for the measurements below (host blocks of 256 samples, so
    // that a block is one of the network's 256-sample blocks).
    std::vector<std::unique_ptr<Plugin>> plugins;
    for (const auto rate : familyRates)
    {
        plugins.push_back (std::make_unique<Plugin>());
        if (! plugins.back()->open (bundle, rate, 256, error) || ! printRelease (*plugins.back(), rate, error))
            return failed();
    }

    std::printf ("\nStatic auto gain: loudness change of the reference programme (pink noise at -18 dBFS RMS with drum hits\n"
                 "peaking at -8 dBFS; K-weighted power from 2 s to 6 s), in dB, at Reduction 0, 10, ..., 100\n");
    std::printf ("| family, mode | 0 | 10 | 20 | 30 | 40 | 50 | 60 | 70 | 80 | 90 | 100 | worst |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t f = 0; f < plugins.size(); ++f)
        if (! printStaticAutoGain (*plugins[f], familyRates[f], error))
            return failed();

    std::printf ("\nReduction 0: largest gain change of any sample above -60 dBFS after the first 0.5 s (programme, 60 Hz sine,\n"
                 "drums, a level step)\n| family, mode | largest |\n|---|---|\n");
    for (size_t f = 0; f < plugins.size(); ++f)
        if (! printTransparency (*plugins[f], familyRates[f], error))
            return failed();

    std::printf ("\nLimit on drum hits from 0 dBFS placed at every 16th sample of a 256-sample block: worst peak after each\n"
                 "hit's first millisecond over the ceiling; the drum signal of seed %u, and the worst of six signals\n",
                 drumSeeds[0]);
    std::printf ("| family | Reduction 50, seed %u | Reduction 50, six signals | Reduction 100, seed %u | Reduction 100, six signals |\n"
                 "|---|---|---|---|---|\n",
                 drumSeeds[0], drumSeeds[0]);
    for (size_t f = 0; f < plugins.size(); ++f)
        if (! printDrumOvershoot (*plugins[f], familyRates[f], error))
            return failed();
    plugins.clear();

    std::printf ("\nOutput across host blocks (chunks) of 256, 1024 and 4096 samples, Comp and Limit at Reduction 80 on the\n"
                 "programme: largest difference of any sample from the 256-sample run\n| family | largest difference |\n|---|---|\n");
    for (const auto rate : familyRates)
        if (! printChunkEquality (bundle, rate, error))
            return failed();
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const char* const usage = "usage: pellucida-soundcheck [--bundle PATH]\n";
    // Help wins wherever it stands among the options, before any other argument is looked at.
    for (int i = 1; i < argc && std::string (argv[i]) != "--"; ++i)
        if (std::string (argv[i]) == "--help" || std::string (argv[i]) == "-h")
        {
            std::printf ("%sMeasures how the VST3 bundle PATH (by default the built one, %s) sounds, in figures; about six minutes.\n",
                         usage, PELLUCIDA_SOUNDCHECK_BUNDLE);
            return Pellucida::tools::standardOutputWritten ("pellucida-soundcheck") ? 0 : 1;
        }
    // Before anything changes it: a relative path leads from the folder the tool started in.
    Pellucida::tools::holdWorkingFolder();
    std::string given = PELLUCIDA_SOUNDCHECK_BUNDLE;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--bundle" && i + 1 < argc)
            given = argv[++i];
        else if (argument != "--" || i + 1 < argc)
        {
            std::fputs (usage, stderr);
            return 2;
        }
    }
    // The path as the system resolves it (relative to the working folder, "~" a name like any
    // other); the framework's file class is given it with its folders resolved, since it would
    // take a ".." after a link as text.
    std::string why;
    if (const auto problem = Pellucida::tools::givenPathProblem (given); ! problem.empty())
    {
        std::fprintf (stderr, "pellucida-soundcheck: --bundle %s\n", problem.c_str());
        return 2;
    }
    const auto resolved = Pellucida::tools::withRealFolder (given, why);
    if (resolved.empty())
    {
        std::fprintf (stderr, "pellucida-soundcheck: no bundle at %s: %s\n", given.c_str(), why.c_str());
        return 1;
    }
    // A plug-in that cannot be loaded, or cannot load its models and would pass the audio
    // through: no figures for that.
    if (! Pellucida::tools::checkBundleModels ("pellucida-soundcheck: ", resolved, { std::begin (familyRates), std::end (familyRates) },
                                               "nothing is measured"))
        return 1;
    // Hosting needs the framework's message manager; this thread is its message thread.
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto result = soundCheck (juce::File (juce::String (resolved)));
    // The figures are the tool's work: not written, not done.
    return Pellucida::tools::standardOutputWritten ("pellucida-soundcheck") ? result : 1;
}
