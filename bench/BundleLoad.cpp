// pellucida-bundle-load: N stereo instances of the built bundle run in one real-time audio
// thread, as a host runs the inserts of a bus: the thread wakes at every block boundary of the
// host's clock, processes the block through every instance in turn, and sleeps until the next
// boundary. Reported: the time a block takes for all instances (median, 99th percentile,
// largest), per instance, and the late blocks, those whose processing took longer than the
// block lasts.
//
//   pellucida-bundle-load [--bundle <Pellucida.vst3>] [--instances 8] [--rate 48000]
//                         [--block 256] [--seconds 15] [--warm-up 3] [--allow-gpu] [--]
//
// A bundle whose plug-in cannot be loaded or cannot load its models at the rate is refused
// (exit 1) before anything is measured: its timings would be those of a dry instance.
// The audio thread asks for SCHED_FIFO priority (as hosts do) and says when it does not get it.
// The GPU engine is switched off through VELMORA_GPU_DISABLE unless --allow-gpu is given, so the
// figures are the CPU path's.
#include "Vst3Host.h"

#include "tools/common/BundleModels.h"
#include "tools/common/StandardOutput.h"
#include "tools/common/ToolPaths.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Pellucida::render;

namespace
{
struct Options
{
    std::string bundle { PELLUCIDA_BENCH_BUNDLE }; // as given: the system resolves it
    int instances = 8;
    double rate = 48000.0;
    int block = 256;
    double seconds = 15.0;
    double warmUpSeconds = 3.0;
    bool allowGpu = false;
};

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--" && ! hasValue)
            break; // the end of the options; the program takes no other argument
        if (arg == "--allow-gpu")
            options.allowGpu = true;
        else if (arg == "--bundle" && hasValue)
            options.bundle = argv[++i];
        else if (arg == "--instances" && hasValue)
            options.instances = juce::String (argv[++i]).getIntValue();
        else if (arg == "--rate" && hasValue)
            options.rate = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--block" && hasValue)
            options.block = juce::String (argv[++i]).getIntValue();
        else if (arg == "--seconds" && hasValue)
            options.seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--warm-up" && hasValue)
            options.warmUpSeconds = juce::String (argv[++i]).getDoubleValue();
        else
            return false;
    }
    return options.instances >= 1 && options.instances <= 256 && options.rate > 0 && options.block >= 1
        && options.seconds > 0 && options.warmUpSeconds >= 0;
}

int64_t monotonicNanoseconds()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

void sleepUntil (int64_t nanoseconds)
{
    timespec t { (time_t) (nanoseconds / 1000000000), (long) (nanoseconds % 1000000000) };
    while (clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0)
    {
    }
}

/** Noise at -20 dBFS under a tone, so that every chunk runs through the network. */
void fillSignal (juce::AudioBuffer<float>& buffer, juce::Random& random, int64_t& phase, double rate)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
    {
        const auto tone = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) phase / rate));
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, tone + (random.nextFloat() * 2.0f - 1.0f) * 0.1f);
    }
}

struct Result
{
    std::vector<int64_t> blockNanoseconds; // counted blocks only
    int late = 0;
    bool realtimePriority = false;
};

void audioThread (const Options& options, std::vector<std::unique_ptr<Vst3Host>>& hosts, Result& result)
{
    sched_param priority {};
    priority.sched_priority = std::min (80, sched_get_priority_max (SCHED_FIFO));
    result.realtimePriority = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;

    const auto period = (int64_t) std::llround (1.0e9 * options.block / options.rate);
    const auto warmUpBlocks = (int64_t) std::ceil (options.warmUpSeconds * options.rate / options.block);
    const auto countedBlocks = (int64_t) std::ceil (options.seconds * options.rate / options.block);
    result.blockNanoseconds.reserve ((std::size_t) countedBlocks);

    std::vector<juce::AudioBuffer<float>> buffers;
    for (std::size_t i = 0; i < hosts.size(); ++i)
        buffers.emplace_back (2, options.block);
    juce::MidiBuffer midi;
    juce::Random random (1);
    int64_t phase = 0;

    auto next = monotonicNanoseconds() + period;
    for (int64_t b = 0; b < warmUpBlocks + countedBlocks; ++b)
    {
        sleepUntil (next);
        for (auto& buffer : buffers)
            fillSignal (buffer, random, phase, options.rate);
        const auto start = monotonicNanoseconds();
        for (std::size_t i = 0; i < hosts.size(); ++i)
            hosts[i]->getPlugin().processBlock (buffers[i], midi);
        const auto elapsed = monotonicNanoseconds() - start;
        if (b >= warmUpBlocks)
        {
            result.blockNanoseconds.push_back (elapsed);
            result.late += elapsed > period ? 1 : 0;
        }
        // A block that ran over its period is followed at once by the next one, as a host's
        // driver calls back again as soon as it can.
        next = std::max (next + period, monotonicNanoseconds());
    }
}

double percentile (std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto index = std::min (values.size() - 1, (std::size_t) std::floor (p * (double) (values.size() - 1) + 0.5));
    return (double) values[index];
}
} // namespace

int main (int argc, char** argv)
{
    const char* const usage =
        "usage: pellucida-bundle-load [--bundle <Pellucida.vst3>] [--instances 8] [--rate 48000] "
        "[--block 256] [--seconds 15] [--warm-up 3] [--allow-gpu]\n";
    for (int i = 1; i < argc && std::strcmp (argv[i], "--") != 0; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage, stdout);
            std::printf ("Runs that many stereo instances of the bundle (by default the built one, %s) in one real-time\n"
                         "audio thread, with the GPU engine off unless --allow-gpu is given, and prints the time a block\n"
                         "takes for all of them and the blocks that took longer than the block lasts.\n",
                         PELLUCIDA_BENCH_BUNDLE);
            return Pellucida::tools::standardOutputWritten ("pellucida-bundle-load") ? 0 : 1;
        }
    // Before anything changes it: a relative path leads from the folder the program started in.
    Pellucida::tools::holdWorkingFolder();
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fputs (usage, stderr);
        return 2;
    }
    // The bundle as the system resolves its path (relative to the working folder, "~" a name
    // like any other); the framework's file class is given it with its folders resolved.
    std::string why;
    if (const auto problem = Pellucida::tools::givenPathProblem (options.bundle); ! problem.empty())
    {
        std::fprintf (stderr, "pellucida-bundle-load: --bundle %s\n", problem.c_str());
        return 2;
    }
    const auto resolved = Pellucida::tools::withRealFolder (options.bundle, why);
    if (resolved.empty())
    {
        std::fprintf (stderr, "pellucida-bundle-load: no bundle at %s: %s\n", options.bundle.c_str(), why.c_str());
        return 1;
    }
    const juce::File bundle { juce::String (resolved) };
    // A plug-in that cannot be loaded, or cannot load its models and would pass the audio
    // through: its timings would be those of a dry instance.
    if (! Pellucida::tools::checkBundleModels ("pellucida-bundle-load: ", resolved, { options.rate }, "nothing is measured"))
        return 1;
    if (! options.allowGpu)
        setenv ("VELMORA_GPU_DISABLE", "1", 1);

    const juce::ScopedJuceInitialiser_GUI framework;
    std::vector<std::unique_ptr<Vst3Host>> hosts;
    Vst3Host::Setup setup;
    setup.sampleRate = options.rate;
    setup.blockSize = options.block;
    setup.channels = 2;
    setup.realtime = true;
    for (int i = 0; i < options.instances; ++i)
    {
        juce::String error;
        auto host = std::make_unique<Vst3Host>();
        const auto loaded = host->load (bundle, error);
        // The framework changes into the bundle's folder to load it.
        Pellucida::tools::returnToWorkingFolder();
        if (! loaded || ! host->prepare (setup, error))
        {
            std::fprintf (stderr, "pellucida-bundle-load: instance %d: %s\n", i + 1, error.toRawUTF8());
            return 1;
        }
        hosts.push_back (std::move (host));
    }

    // The models load on each instance's own thread once audio flows: a second of paced silence
    // blocks first, as a host plays before the transport starts.
    for (auto& host : hosts)
    {
        juce::String error;
        if (! host->preroll (1000, error))
        {
            std::fprintf (stderr, "pellucida-bundle-load: %s\n", error.toRawUTF8());
            return 1;
        }
    }

    Result result;
    std::thread audio ([&] { audioThread (options, hosts, result); });
    // The main thread stays the message thread; the plug-in's posted messages (a latency
    // change) wait for the end, as nothing here needs them.
    audio.join();

    const double budget = 1.0e6 * options.block / options.rate;
    const double p50 = percentile (result.blockNanoseconds, 0.5) * 1.0e-3;
    const double p99 = percentile (result.blockNanoseconds, 0.99) * 1.0e-3;
    const double largest = percentile (result.blockNanoseconds, 1.0) * 1.0e-3;
    double mean = 0;
    for (const auto ns : result.blockNanoseconds)
        mean += (double) ns * 1.0e-3;
    mean /= (double) std::max<std::size_t> (result.blockNanoseconds.size(), 1);

    std::printf ("%d stereo instances, %.0f Hz, %d-sample blocks (budget %.0f us), %.1f s counted after %.1f s warm-up%s\n",
                 options.instances, options.rate, options.block, budget, options.seconds, options.warmUpSeconds,
                 result.realtimePriority ? ", SCHED_FIFO" : ", normal priority (SCHED_FIFO refused)");
    std::printf ("block for all instances: mean %.0f us, median %.0f us, p99 %.0f us, largest %.0f us\n", mean, p50, p99, largest);
    std::printf ("per instance: mean %.1f us, median %.1f us; p99 block %.0f %% of the budget\n", mean / options.instances,
                 p50 / options.instances, 100.0 * p99 / budget);
    std::printf ("late blocks: %d of %zu\n", result.late, result.blockNanoseconds.size());
    // The figures are the program's work: not written, not done.
    return Pellucida::tools::standardOutputWritten ("pellucida-bundle-load") ? 0 : 1;
}
