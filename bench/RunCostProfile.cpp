// Where one run of the effect network spends its allocations and its time, on the shipped
// 48 kHz model with two streams:
//
//  1. Allocations per run of OrtAudioModel, the plain path (tensors over the caller's buffers,
//     outputs allocated by the runtime) beside the bound path (inputs and outputs bound once per
//     shape), with the call sites that make them: module, offset and nearest exported symbol.
//  2. The plain run taken apart with the runtime's own calls: tensor creation, the session's
//     run, and releasing the previous run's values, each counted on its own; then the session's
//     run with every output pre-bound, under several session settings (memory pattern, arena,
//     allocator shared through the environment).
//  3. Time: the session's bound run at five chunk lengths, split by a straight-line fit into a
//     fixed part per run (executor, per-node work) and a part that grows with the chunk (the
//     kernels' arithmetic); the wrapper's run against the session's run; the runtime's profiler
//     for the node count and the operators' shares of the kernel time.
//
// Run: build/bench/pellucida-run-profile [chunk length, default 256]
#include "AllocationSampler.h"
#include "BenchModels.h"
#include "WholeNumber.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "core/model/OrtModelSupport.h"
#include "tools/common/StandardOutput.h"

#include <juce_core/juce_core.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace Pellucida;

namespace
{
// Runs made before any counting or timing, so that what happens only in the first runs stays out
// of the per-run figures; countedRuns is the divisor of every per-run figure in sections 1 and 2.
constexpr int warmUpRuns = 50;
constexpr int countedRuns = 200;

// Steady-clock nanoseconds; only differences between two calls are used, so the epoch does not
// matter.
int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Deterministic noise for a given seed: nextFloat lies in [0, 1), so each sample lies in [-0.25,
// 0.25); a draw of 0.5 maps to 0 and 0.0 to -0.25. The sections use different seeds (3 to 6), so
// their inputs differ but repeat from one program run to the next.
std::vector<float> noise (std::size_t count, int seed)
{
    juce::Random random (seed);
    std::vector<float> v (count);
    for (auto& x : v)
        x = (random.nextFloat() * 2.0f - 1.0f) * 0.25f;
    return v;
}

// Prints what the sampler gathered since the last clearSamples, divided by runs to give per-run
// counts. The percentage is against the sum of all sites' counts. The divisors are held at 1 or
// more, so an empty sample prints zeros instead of dividing by zero. At most 12 sites and 10 sizes
// are shown, in the order the sampler returns them.
void printSites (int runs)
{
    const auto sites = bench::sampledSites();
    int64_t total = 0;
    for (const auto& s : sites)
        total += s.count;
    std::printf ("    %zu call sites; the most frequent:\n", sites.size());
    for (std::size_t i = 0; i < sites.size() && i < 12; ++i)
    {
        const auto& s = sites[i];
        // Average bytes per allocation is the site's bytes over its count; the "near" label is
        // printed only when a symbol was found, otherwise both string fields print empty.
        std::printf ("      %7.2f per run  %5.1f %%  avg %6lld B  %s+0x%llx%s%s\n", (double) s.count / runs,
                     100.0 * (double) s.count / (double) std::max<int64_t> (total, 1),
                     (long long) (s.bytes / std::max<int64_t> (s.count, 1)), s.module.c_str(),
                     (unsigned long long) s.offset, s.symbol.empty() ? "" : "  near ", s.symbol.c_str());
    }
    const auto sizes = bench::sampledSizes();
    std::printf ("    sizes (bytes x per run):");
    for (std::size_t i = 0; i < sizes.size() && i < 10; ++i)
        std::printf (" %zu x %.2f", sizes[i].first, (double) sizes[i].second / runs);
    std::printf ("\n");
}

// Builds the shipped 48 kHz pair and conditions the hyper model once; every section feeds the same
// resulting weight tensors, so all figures refer to one set of weights. pair is declared before
// hyper, so it is already constructed when the constructor body reads it.
struct Conditioned
{
    BenchModelPair pair = shippedPair (48000);
    std::unique_ptr<OrtHyperModel> hyper;

    Conditioned()
    {
        hyper = std::make_unique<OrtHyperModel> (pair.hyperModel.data(), pair.hyperModel.size());
        conditionHyperModel (*hyper, 0.0f, 0.6f);
    }
    // Returns a reference into hyper, valid as long as this object lives; main keeps it for the
    // whole program.
    const std::vector<std::vector<float>>& weights() const { return hyper->getWeightTensors(); }
};

// 1. The wrapper's two paths.
void wrapperAllocations (Conditioned& models, int length)
{
    // For each run path in turn, a fresh wrapper with two channels is warmed up and then counted,
    // so the paths share no state; the input holds 2 × length samples, one chunk per stream.
    std::printf ("\n1. Allocations per OrtAudioModel::run, two streams, %d samples\n", length);
    for (const auto path : { OrtAudioModel::RunPath::plain, OrtAudioModel::RunPath::bound })
    {
        OrtAudioModel audio (models.pair.effectModel.data(), models.pair.effectModel.size());
        audio.setRunPath (path);
        audio.setChannels (2);
        const auto input = noise ((std::size_t) (2 * length), 3);
        for (int i = 0; i < warmUpRuns; ++i)
            audio.run (input, models.weights(), length);

        // Cleared after the warm-up, so the sites printed below belong to the counted runs only.
        bench::clearSamples();
        int64_t allocations = 0;
        int64_t nanoseconds = 0;
        for (int i = 0; i < countedRuns; ++i)
        {
            const auto start = now();
            // A counter covers one run only; its own work, with the sampling whose sites
            // printSites reads, falls inside the timed interval, hence the note that the printed
            // time includes sampling.
            const bench::CountAllocations counting (true);
            audio.run (input, models.weights(), length);
            allocations += counting.count();
            nanoseconds += now() - start;
        }
        std::printf ("  %s path: %.2f allocations per run, %.1f us per run (with sampling)\n",
                     path == OrtAudioModel::RunPath::plain ? "plain" : "bound", (double) allocations / countedRuns,
                     (double) nanoseconds * 1.0e-3 / countedRuns);
        printSites (countedRuns);
    }
}

// 2. The runtime's calls one by one.
struct RawSession
{
    // The environment is declared, and so constructed, before the session that is built from it,
    // and destroyed after it.
    Ort::Env environment = Pellucida::OrtModelSupport::createEnvironment();
    // Empty until the constructor creates the session with the options configured there.
    Ort::Session session { nullptr };
    Ort::MemoryInfo memoryInfo = Ort::MemoryInfo::CreateCpu (OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<std::string> inputNames, outputNames;
    std::vector<const char*> inputPointers, outputPointers;
    std::vector<std::vector<int64_t>> inputShapes, outputShapes;

    RawSession (const BenchModelPair& pair, int length, const std::function<void (Ort::SessionOptions&)>& configure,
                bool registerSharedArena = false)
    {
        // For the shared-arena setting, an allocator is registered on the environment before the
        // session exists, so a session whose options ask for the environment's allocators finds
        // it; a second registration throws Ort::Exception, which is ignored so later sessions
        // still build.
        if (registerSharedArena)
        {
            // One arena for every session of the process that asks for the environment's allocators.
            const Ort::ArenaCfg arena (0, -1, -1, -1);
            try
            {
                environment.CreateAndRegisterAllocator (memoryInfo, arena);
            }
            catch (const Ort::Exception&)
            {
                // already registered by an earlier session of this program
            }
        }
        // Every session runs one intra-op thread with all graph optimizations; configure is
        // applied last, so a setting can add to or override these.
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads (1);
        options.SetGraphOptimizationLevel (ORT_ENABLE_ALL);
        configure (options);
        session = Ort::Session (environment, pair.effectModel.data(), pair.effectModel.size(), options);
        Ort::AllocatorWithDefaultOptions allocator;
        // Names are copied into std::string because the allocated name is freed when the returned
        // pointer goes out of scope.
        for (std::size_t i = 0; i < session.GetInputCount(); ++i)
        {
            inputNames.emplace_back (session.GetInputNameAllocated (i, allocator).get());
            auto shape = session.GetInputTypeInfo (i).GetTensorTypeAndShapeInfo().GetShape();
            inputShapes.push_back (shape);
        }
        for (std::size_t i = 0; i < session.GetOutputCount(); ++i)
        {
            outputNames.emplace_back (session.GetOutputNameAllocated (i, allocator).get());
            outputShapes.push_back (session.GetOutputTypeInfo (i).GetTensorTypeAndShapeInfo().GetShape());
        }
        // The inputs are taken to be the state inputs first, then the weights, then the audio
        // input last, and the outputs the states, then the audio last. Dimension 0 of every state
        // and of the audio is set to 2 for two streams, while weight shapes are kept as the model
        // gives them.
        const auto stateCount = outputNames.size() - 1;
        for (std::size_t i = 0; i < inputShapes.size(); ++i)
            if (i < stateCount || i + 1 == inputShapes.size())
                inputShapes[i][0] = 2;
        for (auto& s : outputShapes)
            s[0] = 2;
        // Only the audio tensors' third dimension depends on the chunk; the states keep the sizes
        // the model gives them apart from dimension 0.
        inputShapes.back()[2] = length;
        outputShapes.back()[2] = length;
        // The C-string pointers are taken only after every name has been stored, since adding to
        // the vector earlier could move the strings and leave the pointers dangling.
        for (auto& n : inputNames)
            inputPointers.push_back (n.c_str());
        for (auto& n : outputNames)
            outputPointers.push_back (n.c_str());
    }
};

// Written with a query's result so the compiler keeps the query whose allocations are counted.
volatile std::size_t sink = 0;

/** The session settings the wrapper could choose, compared by the bound runs of section 2 and
    by the sessions in turn of section 4. */
struct SessionSetting
{
    const char* name;
    std::function<void (Ort::SessionOptions&)> configure;
    // When true, RawSession registers the environment allocator before building the session; only
    // the setting that also asks for the environment's allocators sets it.
    bool sharedArena = false;
};

// Each configure runs after RawSession's base options; sections 2 and 4 build one session per
// entry and label their output lines with name.
const SessionSetting sessionSettings[] = {
    { "arena, memory pattern (the defaults)", [] (Ort::SessionOptions&) {} },
    { "arena, no memory pattern", [] (Ort::SessionOptions& o) { o.DisableMemPattern(); } },
    { "no arena, memory pattern", [] (Ort::SessionOptions& o) { o.DisableCpuMemArena(); } },
    { "one arena shared through the environment",
      [] (Ort::SessionOptions& o) { o.AddConfigEntry ("session.use_env_allocators", "1"); }, true },
    { "no prepacking", [] (Ort::SessionOptions& o) { o.AddConfigEntry ("session.disable_prepacking", "1"); } },
};

// Element count of a shape as the product of its dimensions; [2, 4, 256] gives 2048, and an empty
// shape gives 1.
int64_t countOf (const std::vector<int64_t>& shape)
{
    int64_t n = 1;
    for (auto d : shape)
        n *= d;
    return n;
}

// Replays the plain path's runtime calls by hand so each call's allocations can be counted apart;
// the first loop returns runtime-allocated outputs as the next run's state, while the second part
// binds fixed buffers instead.
void rawBreakdown (Conditioned& models, int length)
{
    std::printf ("\n2. The plain run's runtime calls, counted one by one (per run)\n");
    RawSession raw (models.pair, length, [] (Ort::SessionOptions&) {});
    const auto stateCount = raw.outputNames.size() - 1;
    const auto weightCount = raw.inputNames.size() - stateCount - 1;
    std::vector<std::vector<float>> buffers;
    // One zero-filled buffer per input, at least one element long; the weight buffers after the
    // states are then overwritten with the conditioned weights, and the last one, the audio, with
    // noise.
    for (auto& s : raw.inputShapes)
        buffers.emplace_back ((std::size_t) std::max<int64_t> (countOf (s), 1), 0.0f);
    for (std::size_t i = 0; i < weightCount; ++i)
        buffers[stateCount + i] = models.weights()[i];
    buffers.back() = noise (buffers.back().size(), 4);

    // The first run's state tensors wrap the zeroed buffers; from then on, state holds the
    // previous run's outputs.
    std::vector<Ort::Value> state;
    for (std::size_t k = 0; k < stateCount; ++k)
        state.push_back (Ort::Value::CreateTensor<float> (raw.memoryInfo, buffers[k].data(), (std::size_t) countOf (raw.inputShapes[k]),
                                                          raw.inputShapes[k].data(), raw.inputShapes[k].size()));
    int64_t create = 0, run = 0, release = 0, inspect = 0;
    Ort::RunOptions runOptions;
    // Warm-up and counted runs go through the same steps; only the sums skip the warm-up.
    for (int i = 0; i < warmUpRuns + countedRuns; ++i)
    {
        const bool counted = i >= warmUpRuns;
        std::vector<Ort::Value> values;
        values.reserve (raw.inputNames.size());
        // State values are moved in first, so their order matches the input names; state is left
        // holding empty values until refilled from the outputs at the end of the run.
        for (auto& v : state)
            values.push_back (std::move (v));
        {
            const bench::CountAllocations counting;
            // Weight and audio tensors are recreated every run over the same buffers; this is the
            // cost printed as tensors created.
            for (std::size_t w = stateCount; w < raw.inputNames.size(); ++w)
                values.push_back (Ort::Value::CreateTensor<float> (raw.memoryInfo, buffers[w].data(), buffers[w].size(),
                                                                   raw.inputShapes[w].data(), raw.inputShapes[w].size()));
            create += counted ? counting.count() : 0;
        }
        // Empty output values, so the session allocates every output itself.
        std::vector<Ort::Value> outputs (raw.outputNames.size());
        {
            const bench::CountAllocations counting;
            raw.session.Run (runOptions, raw.inputPointers.data(), values.data(), values.size(), raw.outputPointers.data(),
                             outputs.data(), outputs.size());
            run += counted ? counting.count() : 0;
        }
        {
            const bench::CountAllocations counting;
            sink = outputs.back().GetTensorTypeAndShapeInfo().GetElementCount();
            inspect += counted ? counting.count() : 0;
        }
        {
            const bench::CountAllocations counting;
            // Destroys this run's inputs, which include the previous run's outputs used as state.
            values.clear();
            release += counted ? counting.count() : 0;
        }
        // The outputs in state order become the next run's state inputs; the audio output, last,
        // is dropped with outputs at the end of the iteration.
        for (std::size_t k = 0; k < stateCount; ++k)
            state[k] = std::move (outputs[k]);
    }
    std::printf ("  %zu weight tensors + 1 audio tensor created: %.2f\n", weightCount, (double) create / countedRuns);
    std::printf ("  session run, outputs allocated by the runtime:   %.2f\n", (double) run / countedRuns);
    std::printf ("  audio output's type and shape query:             %.2f\n", (double) inspect / countedRuns);
    std::printf ("  previous values released:                        %.2f\n", (double) release / countedRuns);

    std::printf ("\n   The session's run with every input and output bound once (per run):\n");
    for (const auto& setting : sessionSettings)
    {
        RawSession s (models.pair, length, setting.configure, setting.sharedArena);
        // in copies the breakdown's buffers, so each setting starts from the same states, weights
        // and audio; since outputs go to out, the inputs never change and every bound run repeats
        // the same computation.
        std::vector<std::vector<float>> in (buffers), out;
        for (auto& shape : s.outputShapes)
            out.emplace_back ((std::size_t) std::max<int64_t> (countOf (shape), 1), 0.0f);
        // Tensors are bound once, before warm-up, over in and out; neither vector is resized while
        // the binding is used.
        Ort::IoBinding binding (s.session);
        for (std::size_t i = 0; i < s.inputNames.size(); ++i)
            binding.BindInput (s.inputPointers[i], Ort::Value::CreateTensor<float> (s.memoryInfo, in[i].data(), (std::size_t) countOf (s.inputShapes[i]),
                                                                                     s.inputShapes[i].data(), s.inputShapes[i].size()));
        for (std::size_t i = 0; i < s.outputNames.size(); ++i)
            binding.BindOutput (s.outputPointers[i], Ort::Value::CreateTensor<float> (s.memoryInfo, out[i].data(), (std::size_t) countOf (s.outputShapes[i]),
                                                                                       s.outputShapes[i].data(), s.outputShapes[i].size()));
        for (int i = 0; i < warmUpRuns; ++i)
            s.session.Run (runOptions, binding);
        bench::clearSamples();
        int64_t count = 0, nanoseconds = 0;
        for (int i = 0; i < countedRuns; ++i)
        {
            const auto start = now();
            {
                const bench::CountAllocations counting (true);
                s.session.Run (runOptions, binding);
                count += counting.count();
            }
            nanoseconds += now() - start;
        }
        std::printf ("  %-44s %7.2f allocations, %6.1f us\n", setting.name, (double) count / countedRuns,
                     (double) nanoseconds * 1.0e-3 / countedRuns);
    }
}

// 3. Time: kernels, executor, wrapper.
//
// The session's bound run is timed at five chunk lengths; a straight line through the times
// splits a run into a part that grows with the chunk (the arithmetic of the kernels) and a fixed
// part (the executor's per-node work, per-run set-up, and the kernels' fixed cost). The
// wrapper's share is its run against the session's run on the same shape. The runtime's profiler
// gives the node count and the operators' share of the kernel time (its own overhead inflates
// absolute times, so only its proportions are used).
struct BoundSession
{
    // raw is constructed first, before the buffers that the body fills; binding, declared after in
    // and out, is destroyed before the storage its tensors wrap.
    RawSession raw;
    std::vector<std::vector<float>> in, out;
    Ort::IoBinding binding { nullptr };
    Ort::RunOptions runOptions;

    BoundSession (Conditioned& models, int length, const std::function<void (Ort::SessionOptions&)>& configure,
                  bool sharedArena = false)
        : raw (models.pair, length, configure, sharedArena)
    {
        const auto stateCount = raw.outputNames.size() - 1;
        for (std::size_t i = 0; i < raw.inputShapes.size(); ++i)
            in.emplace_back ((std::size_t) std::max<int64_t> (countOf (raw.inputShapes[i]), 1), 0.0f);
        // Copies the weight tensors, which sit between the stateCount states and the last input;
        // with 2 states and 7 inputs, i runs from 0 to 3 and fills inputs 2 to 5.
        for (std::size_t i = 0; i + stateCount + 1 < raw.inputNames.size(); ++i)
            in[stateCount + i] = models.weights()[i];
        in.back() = noise (in.back().size(), 6);
        for (auto& shape : raw.outputShapes)
            out.emplace_back ((std::size_t) std::max<int64_t> (countOf (shape), 1), 0.0f);
        binding = Ort::IoBinding (raw.session);
        for (std::size_t i = 0; i < raw.inputNames.size(); ++i)
            binding.BindInput (raw.inputPointers[i], Ort::Value::CreateTensor<float> (raw.memoryInfo, in[i].data(), (std::size_t) countOf (raw.inputShapes[i]),
                                                                                       raw.inputShapes[i].data(), raw.inputShapes[i].size()));
        for (std::size_t i = 0; i < raw.outputNames.size(); ++i)
            binding.BindOutput (raw.outputPointers[i], Ort::Value::CreateTensor<float> (raw.memoryInfo, out[i].data(), (std::size_t) countOf (raw.outputShapes[i]),
                                                                                         raw.outputShapes[i].data(), raw.outputShapes[i].size()));
    }

    /** Median of `batches` batches of `runs` runs, in microseconds per run. */
    double time (int batches, int runs)
    {
        // Each call warms up again first. The median is the middle element after sorting: index 4
        // of 9 batches, and with an even count the upper of the two middle ones. batches must be
        // at least 1.
        for (int i = 0; i < warmUpRuns; ++i)
            raw.session.Run (runOptions, binding);
        std::vector<double> perRun;
        for (int b = 0; b < batches; ++b)
        {
            const auto start = now();
            for (int i = 0; i < runs; ++i)
                raw.session.Run (runOptions, binding);
            perRun.push_back ((double) (now() - start) * 1.0e-3 / runs);
        }
        std::sort (perRun.begin(), perRun.end());
        return perRun[perRun.size() / 2];
    }
};

// Same warm-up and median scheme as BoundSession::time, so wrapper and session times at one length
// compare directly; their difference is the wrapper's own cost.
double wrapperTime (Conditioned& models, OrtAudioModel::RunPath path, int length, int batches, int runs)
{
    OrtAudioModel audio (models.pair.effectModel.data(), models.pair.effectModel.size());
    audio.setRunPath (path);
    audio.setChannels (2);
    const auto input = noise ((std::size_t) (2 * length), 5);
    for (int i = 0; i < warmUpRuns; ++i)
        audio.run (input, models.weights(), length);
    std::vector<double> perRun;
    for (int b = 0; b < batches; ++b)
    {
        const auto start = now();
        for (int i = 0; i < runs; ++i)
            audio.run (input, models.weights(), length);
        perRun.push_back ((double) (now() - start) * 1.0e-3 / runs);
    }
    std::sort (perRun.begin(), perRun.end());
    return perRun[perRun.size() / 2];
}

void timeSplit (Conditioned& models, int length)
{
    std::printf ("\n3. Where a run's time goes, two streams (medians of 9 batches)\n");
    constexpr int batches = 9, runs = 200;

    // The fit lengths are fixed; the requested length only enters the fixed-share figure and the
    // comparisons that follow.
    const int lengths[] = { 256, 512, 1024, 2048, 4096 };
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    std::printf ("  session run, every input and output bound:");
    for (const int l : lengths)
    {
        BoundSession s (models, l, [] (Ort::SessionOptions&) {});
        // runs * 256 / l keeps the samples per batch nearly equal: 200 runs at 256, 100 at 512, 12
        // at 4096 (integer division of 12.5).
        const double t = s.time (batches, runs * 256 / l);
        std::printf (" %d: %.1f us;", l, t);
        sx += l;
        sy += t;
        sxx += (double) l * l;
        sxy += (double) l * t;
    }
    const double n = (double) std::size (lengths);
    // Least-squares line t = fixed + slope·l. Example: 100 us at 256 and 150 us at 512 alone give
    // a slope of 50/256 us per sample, fixed 50 us, and at 256 samples a fixed share of 50/(50+50)
    // = 50 %.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double fixed = (sy - slope * sx) / n;
    std::printf ("\n  fitted: %.1f us fixed per run + %.1f us per 256 samples; at %d samples the fixed part is %.0f %%\n",
                 fixed, slope * 256, length, 100.0 * fixed / (fixed + slope * length));

    BoundSession session (models, length, [] (Ort::SessionOptions&) {});
    const double sessionMicroseconds = session.time (batches, runs);
    const double plainMicroseconds = wrapperTime (models, OrtAudioModel::RunPath::plain, length, batches, runs);
    const double boundMicroseconds = wrapperTime (models, OrtAudioModel::RunPath::bound, length, batches, runs);
    std::printf ("  at %d samples: session run %.1f us; wrapper run, plain path %.1f us (%+.1f us), bound path %.1f us (%+.1f us)\n",
                 length, sessionMicroseconds, plainMicroseconds, plainMicroseconds - sessionMicroseconds, boundMicroseconds,
                 boundMicroseconds - sessionMicroseconds);

    // A fresh Uuid in the temp-directory prefix keeps this profile file apart from those of other
    // runs; ending the profile returns the full file name.
    const auto prefix = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("pellucida-run-profile-" + juce::Uuid().toDashedString());
    BoundSession profiled (models, length, [&] (Ort::SessionOptions& o) { o.EnableProfiling (prefix.getFullPathName().toRawUTF8()); });
    // time also makes its warm-up runs, so the profile holds 550 runs; the figures below are per
    // profiled run, counted from the events, so this does not skew them.
    profiled.time (1, 500);
    Ort::AllocatorWithDefaultOptions allocator;
    const juce::File profile (juce::String (profiled.raw.session.EndProfilingAllocated (allocator).get()));
    // Parsed first and deleted after, so no temporary file is left whatever the parse gives.
    const auto events = juce::JSON::parse (profile);
    profile.deleteFile();

    // Only two kinds of events are used: the session's model_run events, one per run, and node
    // events whose names end in _kernel_time, keyed by their op_name argument.
    std::map<std::string, std::pair<int64_t, int64_t>> byOperator; // op type -> (nodes, microseconds)
    int64_t kernelMicroseconds = 0, modelRunMicroseconds = 0, modelRuns = 0;
    if (auto* list = events.getArray())
    {
        for (const auto& e : *list)
        {
            const auto name = e["name"].toString();
            const auto category = e["cat"].toString();
            const auto duration = static_cast<int64_t> (static_cast<juce::int64> (e["dur"]));
            if (category == "Session" && name == "model_run")
            {
                ++modelRuns;
                modelRunMicroseconds += duration;
            }
            else if (category == "Node" && name.endsWith ("_kernel_time"))
            {
                kernelMicroseconds += duration;
                auto& entry = byOperator[e["args"]["op_name"].toString().toStdString()];
                entry.first += 1;
                entry.second += duration;
            }
        }
    }
    // Also reached when the file did not parse to an array; returning here avoids dividing by zero
    // runs.
    if (modelRuns == 0)
    {
        std::printf ("  the runtime's profile holds no runs\n");
        return;
    }
    const double perRun = (double) modelRuns;
    int64_t nodes = 0;
    // Each kernel-time event counts as one node, so nodes per run is events over runs.
    for (const auto& [op, entry] : byOperator)
        nodes += entry.first;
    std::printf ("  profiled: %.0f nodes per run; kernels %.0f %% of the profiled run\n", (double) nodes / perRun,
                 100.0 * (double) kernelMicroseconds / (double) std::max<int64_t> (modelRunMicroseconds, 1));
    std::printf ("  nodes per run and share of the kernel time, by operator:\n");
    // The map is ordered by operator name, so it is copied to a vector and sorted by total kernel
    // time, largest first.
    std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> ops (byOperator.begin(), byOperator.end());
    std::sort (ops.begin(), ops.end(), [] (const auto& a, const auto& b) { return a.second.second > b.second.second; });
    for (const auto& [op, entry] : ops)
        std::printf ("    %-16s %5.0f nodes %5.1f %%\n", op.c_str(), (double) entry.first / perRun,
                     100.0 * (double) entry.second / (double) std::max<int64_t> (kernelMicroseconds, 1));
}
// 4. Several sessions in turn on one thread (as several engines on a host's audio thread), each
// with its own bound run, under the session settings the wrapper could choose: what one run
// leaves in the caches for the next one is what the settings may change.
void sessionsInTurn (Conditioned& models, int length)
{
    std::printf ("\n4. Sessions run in turn on one thread, bound runs, %d samples: us per run (median of 9 batches)\n", length);
    // Each count and setting builds its own sessions and warms them one after another before
    // timing.
    for (const int count : { 1, 8, 16 })
    {
        for (const auto& setting : sessionSettings)
        {
            std::vector<std::unique_ptr<BoundSession>> sessions;
            for (int i = 0; i < count; ++i)
                sessions.push_back (std::make_unique<BoundSession> (models, length, setting.configure, setting.sharedArena));
            for (auto& s : sessions)
                for (int i = 0; i < warmUpRuns; ++i)
                    s->raw.session.Run (s->runOptions, s->binding);
            std::vector<double> perRun;
            // rounds × count is 400 for 1, 8 and 16 sessions (400, 50 and 25 rounds), with at
            // least 20 rounds for larger counts; the median of 9 batches is index 4.
            const int rounds = std::max (20, 400 / count);
            for (int b = 0; b < 9; ++b)
            {
                const auto start = now();
                // Round-robin: each session runs once per round, so all the others run between two
                // runs of one session.
                for (int r = 0; r < rounds; ++r)
                    for (auto& s : sessions)
                        s->raw.session.Run (s->runOptions, s->binding);
                perRun.push_back ((double) (now() - start) * 1.0e-3 / (rounds * count));
            }
            std::sort (perRun.begin(), perRun.end());
            std::printf ("  %2d sessions, %-42s %7.1f us\n", count, setting.name, perRun[perRun.size() / 2]);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    const char* const usage = "usage: pellucida-run-profile [chunk length, a multiple of 256 up to 65536; 256 by default]\n";
    // --help or -h anywhere prints the usage and a description to stdout; the exit status is 0
    // only if standard output was written.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            std::fputs (usage, stdout);
            std::fputs ("Takes one model run of the shipped 48 kHz model apart: its allocations with their call sites, the\n"
                        "runtime's calls, the bound run under several session settings, the fixed and length-proportional\n"
                        "parts of its time, the operators' shares and several sessions run in turn.\n",
                        stdout);
            return Pellucida::tools::standardOutputWritten ("pellucida-run-profile") ? 0 : 1;
        }
    long requested = 256;
    // At most one argument, a whole number that is a multiple of 256 from 256 to 65536: 768 is
    // accepted, while 300 and 0 are rejected with the usage on stderr and exit 2.
    if (argc > 2 || (argc == 2 && ! Pellucida::bench::parseWholeNumber (argv[1], requested)) || requested < 256
        || requested > 65536 || requested % 256 != 0)
    {
        std::fputs (usage, stderr);
        return 2;
    }
    const auto length = (int) requested;
    // The runtime library is loaded from the build's configured path before any model is created;
    // if that fails, the program exits 1 with the reason.
    if (! OnnxRuntimeLibrary::loadFile (PELLUCIDA_BENCH_ORT_LIBRARY))
    {
        std::fprintf (stderr, "cannot load ONNX Runtime: %s\n", OnnxRuntimeLibrary::failureReason().c_str());
        return 1;
    }
    // Conditioned is built only now, after the library has loaded; the four sections then run in
    // order, sharing its weights.
    Conditioned models;
    wrapperAllocations (models, length);
    rawBreakdown (models, length);
    timeSplit (models, length);
    sessionsInTurn (models, length);
    return 0;
}
