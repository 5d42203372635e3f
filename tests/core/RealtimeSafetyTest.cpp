// The audio thread must not allocate. The counter of this executable (base/AllocationCounter)
// counts operator new and the C allocator on the thread that has counting switched on, so the
// framework's audio buffers are counted as well as our own containers.
//
// The model run is counted too, on its own: the engine's calls of OrtAudioModel::run are routed
// through the wrapper below (a link-time wrap, see CMakeLists.txt), which adds up the
// allocations made inside each run, on the thread that runs it (offline, the background worker). Everything of ours around the run must allocate nothing:
// FIFOs, rings, meters, resampling, gain, mixing, the offline worker's hand-over and the
// processor's signal chain. Inside the run, once the model has run a shape (bindings made), what
// remains is ONNX Runtime's own executor work, held under a bound so that a regression shows.
#include "EngineTestSupport.h"

#include "base/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <thread>
#include <vector>

using namespace Pellucida;
using namespace Pellucida::enginetest;
using Weights = std::vector<std::vector<float>>;

extern "C"
{
std::span<const float> __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length);

namespace
{
// Runs made for a counted block (on the audio thread, or offline on the background worker it
// waits for), the allocations made inside them, and those of them made on the audio thread.
std::atomic<bool> countingRuns { false };
std::thread::id audioThread;
std::atomic<int> runsInBlocks { 0 };
std::atomic<int> allocationsInRuns { 0 };
std::atomic<int> allocationsInRunsOnAudioThread { 0 };
} // namespace

std::span<const float> __wrap__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
    OrtAudioModel* model, std::span<const float> input, const Weights& weights, int32_t length)
{
    if (! countingRuns.load())
        return __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
            model, input, weights, length);
    // Counted on whichever thread runs the model.
    const test::CountAllocations counting;
    const auto output = __real__ZN9Pellucida13OrtAudioModel3runESt4spanIKfLm18446744073709551615EERKSt6vectorIS4_IfSaIfEESaIS6_EEi (
        model, input, weights, length);
    ++runsInBlocks;
    allocationsInRuns += counting.count();
    if (std::this_thread::get_id() == audioThread)
        allocationsInRunsOnAudioThread += counting.count();
    return output;
}
}

namespace
{
// Allocations ONNX Runtime makes inside one run of this test's network with every input and
// output bound: its executor's own per-node work (a tensor object and its owner for every
// intermediate value, the kernels' small vectors), which the model cannot avoid from outside.
// Measured about 500 for two streams and 390 for one on ONNX Runtime 1.26; the plain run (tensors
// and outputs made on every run) needs well over a hundred more.
constexpr double maxAllocationsPerWarmRun = 550;

// Blocks from here on are past every event of a case (power off and on, a new rate): all their
// model runs are of shapes the model has run before.
constexpr int warmFromBlock = 200;

struct BlockCase
{
    const char* name;
    double rate;
    int channels;
    int preparedBlock;
    std::vector<int> blocks;
    bool offline;
    bool withModels;
    double switchRateTo = 0; // > 0: a new rate, prepared, half-way through
};

// clang-format off
const BlockCase blockCases[] = {
    { "no models, stereo",                 48000,  2, 512,  { 512 },             false, false },
    { "no models, mono, offline",          44100,  1, 256,  { 256 },             true,  false },
    { "no models, odd blocks",             96000,  2, 1000, { 1000 },            false, false },
    { "models loaded, stereo",             48000,  2, 512,  { 512, 100, 333 },   false, true  },
    { "models loaded, mono, offline",      44100,  1, 1024, { 1024, 1000 },      true,  true  },
    { "doubled rate",                      24000,  2, 512,  { 512, 37, 1 },      false, true  },
    { "halved rate",                       192000, 2, 1024, { 1024, 511, 1 },    false, true  },
    { "blocks longer than prepared",       48000,  2, 256,  { 1000, 4096, 8192 }, false, true  },
    { "long blocks, doubled rate",         22050,  1, 256,  { 700, 2048 },       false, true  },
    { "a rate change, 48 to 176.4 kHz",    48000,  2, 512,  { 512 },             false, true, 176400 },
    { "a rate change, 96 to 44.1 kHz",     96000,  1, 512,  { 512, 64 },         false, true, 44100 },
    { "an unsupported rate",               32000,  2, 512,  { 512 },             false, true  },
};
// clang-format on
} // namespace

TEST (RealtimeSafety, TheCounterSeesEveryAllocator)
{
    const test::CountAllocations counting;
    std::vector<float> probe (1000, 1.0f);
    juce::AudioBuffer<float> buffer (2, 100);
    // Kept where the optimiser cannot prove them unused.
    static void* volatile viaMalloc = nullptr;
    static void* volatile viaRealloc = nullptr;
    static void* volatile viaCalloc = nullptr;
    viaMalloc = std::malloc (10);
    viaRealloc = std::realloc (viaMalloc, 100000);
    viaCalloc = std::calloc (10, 10);
    const int seen = counting.count();
    std::free (viaRealloc);
    std::free (viaCalloc);
    EXPECT_EQ (seen, 5);
    {
        const test::PauseAllocationCounting paused;
        std::vector<float> unseen (10);
    }
    EXPECT_EQ (counting.count(), seen);
    EXPECT_EQ (probe[0] + buffer.getNumSamples(), 101.0f);
}

// Every block the host hands over, in every case, allocates nothing on the audio thread outside
// the model run: with and without models, at native and resampled rates, in real time and
// offline, with blocks longer than prepared, across a rate change, while power goes off and on
// again. The model runs of the last blocks, all of shapes run before, stay within the bound.
// The tick (model loads, weights) runs between blocks and is not counted: it has a thread of
// its own.
TEST (RealtimeSafety, BlockProcessingDoesNotAllocate)
{
    loadRuntime();
    const ModelFolder models (gainPair());
    const ModelFolder noModels (passthroughPair());
    ASSERT_TRUE (noModels.file ("style.rsc").deleteFile());
    ASSERT_TRUE (noModels.file ("table.rsc").deleteFile());
    ASSERT_TRUE (noModels.file ("paramRel.rsc").deleteFile());

    for (const auto& c : blockCases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor t (c.withModels ? models.path() : noModels.path(), c.channels);
        t.prepare (c.rate, c.preparedBlock, c.offline);

        int longest = 0;
        for (int n : c.blocks)
            longest = std::max (longest, n);
        juce::AudioBuffer<float> buffer (c.channels, longest);
        juce::MidiBuffer midi;
        juce::Random random (7);
        auto* power = t.processor.valueTreeState.getParameter ("bypass");

        int allocations = 0;
        int warmRuns = 0, warmRunAllocations = 0;
        for (int block = 0; block < 300; ++block)
        {
            if (block == 150 && c.switchRateTo > 0)
                t.prepare (c.switchRateTo, c.preparedBlock, c.offline);
            // Power goes off and on again, so fading out, stopping and restarting run too.
            if (block == 60 || block == 100)
                power->setValueNotifyingHost (block == 60 ? 0.0f : 1.0f);
            t.tick();

            const int n = c.blocks[(size_t) block % c.blocks.size()];
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), c.channels, n);

            const uint32_t chunksBefore = t.processor.engine.failedChunks.load();
            runsInBlocks = allocationsInRuns = allocationsInRunsOnAudioThread = 0;
            audioThread = std::this_thread::get_id();
            {
                const test::CountAllocations counting;
                countingRuns = true;
                t.processor.processBlock (view, midi);
                countingRuns = false;
                allocations += counting.count() - allocationsInRunsOnAudioThread;
            }
            if (block >= warmFromBlock)
            {
                warmRuns += runsInBlocks;
                warmRunAllocations += allocationsInRuns;
            }
            EXPECT_EQ (t.processor.engine.failedChunks.load(), chunksBefore);
        }
        EXPECT_EQ (allocations, 0);
        EXPECT_LE (warmRunAllocations, maxAllocationsPerWarmRun * warmRuns) << warmRuns << " runs";
        if (c.withModels && c.rate != 32000)
            EXPECT_GT (warmRunAllocations, 0) << "the runs' allocations are seen, offline too";
        // The gain model reduces the level: the chunks really ran through it.
        EXPECT_EQ (t.processor.engine.gainReductionLinear < 1.0f, c.withModels && c.rate != 32000);
    }
}
