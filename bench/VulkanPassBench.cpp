// Time per pass of the Vulkan backend against the number of instances batched into the pass.
//
//   pellucida-vulkan-bench [frames] [passes]
//
// Uses the first Vulkan device the backend accepts. On a machine without a GPU that is Mesa's
// CPU device (lavapipe), admitted through the test seam: the figures are then CPU figures.
#include "gpu/model/OnnxReader.h"
#include "gpu/runtime/BackendFactories.h"
#include "gpu/vulkan/testing/InstallVulkanTestSeam.h"
#include "tools/modelgen/ModelGenerator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace Pellucida;
using namespace Pellucida::gpu;

int main (int argc, char** argv)
{
    const int32_t frames = argc > 1 ? std::atoi (argv[1]) : 512;
    const int passes = argc > 2 ? std::atoi (argv[2]) : 40;

    std::string error;
    std::unique_ptr<Backend> backend;
    {
        testing::ScopedVulkanTestSeam seam;
        backend = createVulkanBackend (error, false);
    }
    if (backend == nullptr)
    {
        std::fprintf (stderr, "no Vulkan backend: %s\n", error.c_str());
        return 1;
    }
    std::printf ("device: %s\n", backend->deviceName().c_str());

    // The shipped model's shape: J = 4, factors 4, 4, 4, 4, run-time weights.
    const auto bytes = modelgen::makeRandomPair (modelgen::ModelOptions {}, 1).effectModel;
    ModelDesc desc;
    if (! parseOnnxModel (bytes.data(), bytes.size(), desc, &error))
    {
        std::fprintf (stderr, "model: %s\n", error.c_str());
        return 1;
    }
    const auto slot = backend->loadModel (desc, bytes.data(), bytes.size());
    if (slot < 0 || frames % desc.blockMultiple() != 0)
    {
        std::fprintf (stderr, "model not loaded or frames not a multiple of %lld\n", (long long) desc.blockMultiple());
        return 1;
    }

    std::mt19937 random (7);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    std::vector<float> weights ((size_t) desc.dynamicWeightCount());
    for (auto& w : weights)
        w = d (random);

    std::printf ("frames per block: %d, passes per figure: %d, stereo instances (2 streams each)\n", frames, passes);
    std::printf ("%10s %10s %14s %14s %16s\n", "instances", "streams", "median ms", "mean ms", "ms per instance");
    for (const int32_t count : { 1, 2, 4, 8, 16, 32 })
    {
        std::vector<int32_t> ids;
        std::vector<std::vector<float>> audio ((size_t) count * 4, std::vector<float> ((size_t) frames));
        for (auto& channel : audio)
            for (auto& x : channel)
                x = d (random);
        std::vector<const float*> ins;
        std::vector<float*> outs;
        for (int32_t i = 0; i < count; ++i)
        {
            ids.push_back (backend->createInstance (slot, 2));
            backend->updateWeights (ids.back(), weights.data(), weights.size());
            for (int c = 0; c < 2; ++c)
            {
                ins.push_back (audio[(size_t) (4 * i + c)].data());
                outs.push_back (audio[(size_t) (4 * i + 2 + c)].data());
            }
        }
        std::vector<BatchEntry> entries;
        for (int32_t i = 0; i < count; ++i)
            entries.push_back ({ ids[(size_t) i], ins.data() + 2 * i, outs.data() + 2 * i });

        std::vector<double> times;
        bool ok = true;
        for (int p = 0; p < passes + 3 && ok; ++p)
        {
            const auto start = std::chrono::steady_clock::now();
            ok = backend->run (entries.data(), count, frames);
            const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            if (p >= 3)
                times.push_back (ms);
        }
        if (! ok)
        {
            std::fprintf (stderr, "pass failed with %d instances\n", count);
            return 1;
        }
        std::sort (times.begin(), times.end());
        double mean = 0.0;
        for (const auto t : times)
            mean += t / (double) times.size();
        const double median = times[times.size() / 2];
        std::printf ("%10d %10d %14.3f %14.3f %16.3f\n", count, 2 * count, median, mean, median / count);
        for (const auto id : ids)
            backend->destroyInstance (id);
    }
    std::printf ("block duration at 48 kHz: %.3f ms\n", frames * 1000.0 / 48000.0);
    backend->unloadModel (slot);
    return 0;
}
