// The engine's GPU path with a network whose bottom layers remember 32 frames of 256 samples
// (C5 and OC with 33 taps), the reference computation as the GPU: the GPU path gives the CPU
// path's audio, and a chunk the GPU missed is computed on the CPU from the GPU's state moved
// into the CPU model's layout.
#include "EngineGpuTestSupport.h"

#include "gpu/model/CausalMemory.h"
#include "gpu/runtime/GpuEngineClient.h"

using namespace Pellucida;
using namespace Pellucida::enginegputest;

namespace
{
constexpr int32_t chunk = 256;

/** The resource files of a random pair on the shipped structure with 33 taps in C5 and OC. */
const std::string& longMemoryFolder()
{
    static const std::string folder = [] {
        modelgen::ModelOptions options;
        for (auto& layer : options.layers)
            layer = { 3, modelgen::Activation::split, false, modelgen::Activation::tanh };
        for (auto slot : { modelgen::slotC1, modelgen::slotU2, modelgen::slotUC2 })
            options.layers[(size_t) slot].activation = modelgen::Activation::none;
        options.layers[modelgen::slotC5].kernel = 33;
        options.layers[modelgen::slotOC].kernel = 33;
        const auto path = std::filesystem::path (testing::TempDir()) / ("engine_long_memory_" + std::to_string (::getpid()));
        std::string error;
        EXPECT_TRUE (modelgen::writeResourceSet (path.string(), modelgen::makeRandomPair (options, 8), error)) << error;
        return path.string();
    }();
    return folder;
}

/** The largest difference over chunks [from, to) of `got` (delayed by `delay` samples against
    `expected`). */
double difference (const std::vector<float>& got, const std::vector<float>& expected, size_t delay, int from, int to)
{
    double worst = 0.0;
    for (size_t t = (size_t) from * chunk; t < (size_t) to * chunk && t + delay < got.size(); ++t)
        worst = std::max (worst, std::abs ((double) got[t + delay] - (double) expected[t]));
    return worst;
}
} // namespace

TEST (EngineLongMemory, aMissedChunkAndTheShadowAfterItComeFromTheGpuStateOnTheCpu)
{
    constexpr int chunks = 180, missed = 90;
    const auto input = noise ((size_t) (chunks * chunk), 3);

    // Offline engines with those models, mono blocks of one chunk.
    Rig cpuOnly (true, chunk, false, longMemoryFolder());
    const auto expected = cpuOnly.run (input, chunk);

    Rig rig (true, chunk, true, longMemoryFolder());
    std::vector<float> got;
    for (int b = 0; b < chunks; ++b)
    {
        if (b == missed)
            referenceBackend->failNextRuns = 1;
        rig.block (input.data() + b * chunk, chunk, got);
    }
    EXPECT_EQ (referenceBackend->failNextRuns.load(), 0);
    EXPECT_GE (rig.e.resyncCount.load(), 1u);
    EXPECT_EQ (rig.e.resyncFailures.load(), 0u);
    ASSERT_NE (rig.e.gpu, nullptr);
    const auto memory = gpu::causalMemoryFrames (*rig.e.gpu->client->modelDesc);
    ASSERT_GT (memory.longest, 64 * chunk);

    // The CPU model's warm-up state, which the GPU does not share, leaves the network's memory
    // after `memory.longest` samples; from there on the GPU's output is the CPU path's, two
    // chunks later. The missed chunk and the CPU shadow after it start from the GPU's state
    // after the chunk before, moved into the CPU model's state tensors, and the shadow lasts until
    // the GPU has forgotten the missing chunk: the whole memory, not a fixed number of chunks.
    const auto settled = (int) (memory.longest / chunk) + 2;
    ASSERT_LT (settled, missed);
    ASSERT_LT (missed + settled + 4, chunks - 2);
    EXPECT_LE (difference (got, expected, 2 * chunk, settled, missed), 1e-4);
    EXPECT_LE (difference (got, expected, 2 * chunk, missed, chunks - 2), 1e-4);
}
