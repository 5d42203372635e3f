// Hostile model bytes: random and mutated models must never crash, hang or read outside their
// bytes (run under AddressSanitizer by scripts/sanitize), and every result is either a
// description that keeps the invariants or an error that leaves the caller's description alone.

#include "GeneratedModels.h"

#include "gpu/model/FixedTensors.h"
#include "gpu/model/OnnxGraph.h"
#include "gpu/model/OnnxReader.h"
#include "gpu/model/ReferenceNetwork.h"

#include <chrono>
#include <random>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
/** Parses a copy of the bytes in a buffer of exactly their size, so that the sanitizer sees
    any read past the end. */
void parseExactly (const std::vector<uint8_t>& bytes, int& accepted, int& computed)
{
    std::unique_ptr<uint8_t[]> exact (new uint8_t[std::max<size_t> (bytes.size(), 1)]);
    std::copy (bytes.begin(), bytes.end(), exact.get());

    ModelDesc desc;
    desc.baseChannels = -5;
    std::string error;
    if (! parseOnnxModel (exact.get(), bytes.size(), desc, &error))
    {
        ASSERT_FALSE (error.empty());
        ASSERT_EQ (desc.baseChannels, -5);
        return;
    }

    ++accepted;
    ASSERT_TRUE (error.empty());
    ASSERT_TRUE (desc.ioChannels == 1 || desc.ioChannels == 2);
    ASSERT_GE (desc.baseChannels, 1);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (desc.resampleFactors[(size_t) i] == 2 || desc.resampleFactors[(size_t) i] == 4 || desc.resampleFactors[(size_t) i] == 8);
    for (const auto& layer : desc.layers)
    {
        if (layer.present)
        {
            ASSERT_TRUE (layer.kernel >= 1 && layer.kernel <= maxLayerKernel);
        }
    }
    ASSERT_GE (desc.stateFloatsPerStream(), 0);
    if (desc.isStatic)
    {
        ASSERT_EQ ((int64_t) desc.staticWeights.size(), desc.dynamicWeightCount());
    }

    // What the reader accepts, the reference computation runs (one chunk of one block).
    FixedTensors fixed;
    if (! readFixedTensors (exact.get(), bytes.size(), desc, fixed))
        return;
    ReferenceNetwork network;
    const auto frames = (int32_t) desc.blockMultiple();
    std::string why;
    ASSERT_TRUE (network.prepare (desc, fixed, frames, {}, &why)) << why;
    std::vector<float> weights (desc.isStatic ? desc.staticWeights : std::vector<float> ((size_t) network.weightFloats(), 0.1f));
    std::vector<float> state ((size_t) network.stateFloatsPerStream(), 0.0f);
    std::vector<float> audio ((size_t) (desc.ioChannels * frames), 0.25f);
    const float* w = weights.data();
    ReferenceChunk chunk;
    chunk.frames = frames;
    chunk.weights = &w;
    chunk.input = audio.data();
    chunk.output = audio.data();
    chunk.stateIn = state.data();
    chunk.stateOut = state.data();
    ASSERT_TRUE (network.process (chunk));
    ++computed;
}

std::vector<uint8_t> mutate (std::vector<uint8_t> bytes, std::mt19937& random)
{
    auto below = [&random] (size_t n) { return n == 0 ? size_t (0) : size_t (random() % n); };
    const int edits = 1 + int (random() % 4);
    for (int e = 0; e < edits && ! bytes.empty(); ++e)
    {
        switch (random() % 7)
        {
            case 0: bytes[below (bytes.size())] ^= uint8_t (1u << (random() % 8)); break;
            case 1: bytes[below (bytes.size())] = uint8_t (random()); break;
            case 2: bytes[below (bytes.size())] = uint8_t (0x80 | random()); break;           // a varint goes on
            case 3: bytes.resize (below (bytes.size())); break;                               // truncated
            case 4: bytes.insert (bytes.begin() + (std::ptrdiff_t) below (bytes.size()), uint8_t (random())); break;
            case 5:
            {
                // A run of bytes repeated elsewhere: messages nested or duplicated.
                const auto from = below (bytes.size());
                const auto length = std::min<size_t> (1 + below (64), bytes.size() - from);
                const std::vector<uint8_t> run (bytes.begin() + (std::ptrdiff_t) from, bytes.begin() + (std::ptrdiff_t) (from + length));
                bytes.insert (bytes.begin() + (std::ptrdiff_t) below (bytes.size()), run.begin(), run.end());
                break;
            }
            default:
            {
                // A length or value field set to an extreme varint.
                const auto at = below (bytes.size());
                const uint8_t extreme[] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01 };
                bytes.insert (bytes.begin() + (std::ptrdiff_t) at, std::begin (extreme), std::begin (extreme) + 1 + below (10));
                break;
            }
        }
    }
    return bytes;
}
} // namespace

TEST (ReaderFuzz, RandomBytesNeverCrash)
{
    std::mt19937 random (1234);
    int accepted = 0, computed = 0;
    for (int i = 0; i < 20000; ++i)
    {
        std::vector<uint8_t> bytes (random() % 256);
        for (auto& b : bytes)
            b = uint8_t (random());
        // Half of them start like a model with a graph, so that the decoder goes deeper.
        if (i % 2 == 0 && bytes.size() > 4)
        {
            bytes[0] = 0x3a;
            bytes[1] = uint8_t (bytes.size() - 2 < 128 ? bytes.size() - 2 : 0x7f);
            bytes[2] = 0x0a;
        }
        parseExactly (bytes, accepted, computed);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_EQ (accepted, 0);
}

TEST (ReaderFuzz, MutatedModelsNeverCrashOrHang)
{
    const std::vector<std::vector<uint8_t>> seeds {
        makeRandomPair (coverageOptions (0), 1).effectModel,
        makeRandomPair (coverageOptions (1), 1).effectModel,
        makeRandomPair (withFactors ({ 2, 2, 2, 2 }, 2, false), 1).effectModel,
    };
    std::mt19937 random (99);
    int accepted = 0, computed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1500; ++i)
    {
        const auto& seed = seeds[(size_t) i % seeds.size()];
        parseExactly (mutate (seed, random), accepted, computed);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Mutations that only touch weight values leave a model the reader accepts.
    EXPECT_GT (accepted, 0);
    EXPECT_GT (computed, 0);
    std::cout << "[ fuzz     ] 1500 mutated models, " << accepted << " accepted, " << computed << " computed, "
              << std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() << " s\n";
}
