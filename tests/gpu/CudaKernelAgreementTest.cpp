// The CUDA backend's forward pass with its kernels' arithmetic run on the CPU (the kernel
// bodies shared with the device code, over the launch geometry the backend chose) against the
// reference computation, for every generated model variant.

#include "CudaTestSupport.h"

#include <set>

using namespace Pellucida::gpu;
using namespace Pellucida::gpu::testing;

namespace
{
// One test case: a generated variant run on a fake device with a given multiprocessor count.
struct AgreementCase
{
    Variant variant;
    /** Multiprocessors of the device: 1 rarely splits a convolution, 40 splits many. */
    int32_t multiprocessors = 1;
};

// Lets googletest print a case by variant name and multiprocessor count instead of its raw bytes.
void PrintTo (const AgreementCase& c, std::ostream* os)
{
    *os << c.variant.name << "_mp" << c.multiprocessors;
}

// Builds two cases per generated variant, one with 1 multiprocessor and one with 40, so every
// variant runs both with and without many split convolutions.
std::vector<AgreementCase> agreementCases()
{
    std::vector<AgreementCase> cases;
    for (const auto& variant : generatedVariants())
        for (int32_t mp : { 1, 40 })
            cases.push_back ({ variant, mp });
    return cases;
}

class CudaKernelAgreement : public ::testing::TestWithParam<AgreementCase>
{
};

// Each test name gets an "_mp1" or "_mp40" suffix, so the two cases of one variant stay distinct.
INSTANTIATE_TEST_SUITE_P (CudaBackend, CudaKernelAgreement, ::testing::ValuesIn (agreementCases()),
                          [] (const auto& info) { return info.param.variant.name + "_mp" + std::to_string (info.param.multiprocessors); });
} // namespace

TEST_P (CudaKernelAgreement, BatchedPassesMatchTheReferenceChunkByChunk)
{
    const auto& param = GetParam();
    const auto pair = param.variant.make();
    // 4096 is the largest chunk the reference is prepared for, which is why the chunk lengths
    // below are capped at 4096.
    TestModel model (pair.effectModel, 4096);
    ASSERT_TRUE (model.ok);
    FakeBackend fake (param.multiprocessors);
    auto& backend = *fake.backend;

    const int32_t slot = model.load (backend);
    if (model.desc.ioChannels != 1)
    {
        // Stereo-layout models are not run on this backend.
        EXPECT_LT (slot, 0);
        return;
    }
    ASSERT_GE (slot, 0);

    // Instance a with two streams, b with one, in one pass: three streams side by side.
    const int32_t a = backend.createInstance (slot, 2), b = backend.createInstance (slot, 1);
    ASSERT_GE (a, 0);
    ASSERT_GE (b, 0);

    const auto weightFloats = model.weightFloats();
    // Static models carry their own weights; otherwise each instance gets noise from its own seed
    // (11 or 12), so mixing up the instances' weights would show.
    std::vector<float> weightsA = model.desc.isStatic ? model.desc.staticWeights : noise ((size_t) weightFloats, 11, 0.25f);
    std::vector<float> weightsB = model.desc.isStatic ? model.desc.staticWeights : noise ((size_t) weightFloats, 12, 0.25f);
    ASSERT_TRUE (backend.updateWeights (a, weightsA.data(), weightsA.size()));
    ASSERT_TRUE (backend.updateWeights (b, weightsB.data(), weightsB.size()));
    // Streams 0 and 1 both belong to a and share its weights; stream 2 is b.
    const std::vector<const float*> perStream { weightsA.data(), weightsA.data(), weightsB.data() };

    // a starts from a state given to it, b from zero.
    const auto z = model.stateFloats();
    // Three streams of z floats each: a's two from the uploaded noise, b's left at zero to match a
    // fresh instance.
    std::vector<float> state ((size_t) (3 * z), 0.0f);
    // The noise is one float longer than a's two streams, but only the first 2 * z floats go into
    // the reference state.
    const auto uploaded = noise ((size_t) (2 * z) + 1, 5, 0.3f);
    std::copy_n (uploaded.begin(), 2 * z, state.begin());
    ASSERT_TRUE (backend.uploadState (a, uploaded.data()));

    const int32_t d = model.blockMultiple();
    // For example d = 64 gives 64, 128, 64, 192 and then 512; d = 2048 gives 2048, 4096, 2048,
    // 4096.
    std::vector<int32_t> lengths { d, std::min (2 * d, 4096), d, std::min (3 * d, 4096) };
    if (d < 256)
        lengths.push_back (512);
    if (! param.variant.chunkLengths.empty())
        lengths = param.variant.chunkLengths;

    // history[0] is the starting state, and one entry is added after each chunk, so the last entry
    // is the newest.
    std::vector<std::vector<float>> history { state };
    double largest = 0.0;
    uint32_t seed = 40;
    for (const auto length : lengths)
    {
        SCOPED_TRACE (length);
        const auto input = noise ((size_t) (3 * length), seed++, 0.8f);
        // Prefilled with 12345 so that any frame the backend never writes shows as a large
        // difference.
        std::vector<float> output (input.size(), 12345.0f);
        ASSERT_TRUE (runBlocks (backend, { { a, 2 }, { b, 1 } }, input, output, length));
        // The reference reads and writes state in place, so state always holds the state expected
        // after this chunk.
        const auto expected = model.run (input, perStream, length, state);
        const auto difference = maxDifference (expected.data(), output.data(), output.size());
        EXPECT_LE (difference, 1e-4);
        largest = std::max (largest, difference);
        history.push_back (state);

        // The newest snapshot of each instance is the reference's state.
        std::vector<float> snapshot ((size_t) (2 * z) + 1, -7.0f);
        ASSERT_TRUE (backend.readState (a, snapshot.data(), 0, 100, nullptr));
        EXPECT_LE (maxDifference (snapshot.data(), state.data(), (size_t) (2 * z)), 1e-4);
        ASSERT_TRUE (backend.readState (b, snapshot.data(), 0, 100, nullptr));
        // b's snapshot is compared with the third stream's slice of the reference state.
        EXPECT_LE (maxDifference (snapshot.data(), state.data() + 2 * z, (size_t) z), 1e-4);
    }

    // Snapshots two passes back are still readable.
    std::vector<float> older ((size_t) (2 * z) + 1, -7.0f);
    // Index 2 asks for two passes back; history[size - 3] is the state two chunks before the
    // newest (with five chunks, entry 3 of 0..5).
    ASSERT_TRUE (backend.readState (a, older.data(), 2, 100, nullptr));
    EXPECT_LE (maxDifference (older.data(), history[history.size() - 3].data(), (size_t) (2 * z)), 1e-4);

    std::cout << "[ agree    ] " << param.variant.name << " mp " << param.multiprocessors << ": D " << d
              << ", largest difference " << largest << "\n";
}

// One coverage model on 40 multiprocessors, run for 4 * d frames, must launch convolve with all
// three tile widths and also launch reduceSplits.
TEST (CudaKernelAgreement, EveryTileWidthAndTheSplitReductionRun)
{
    const auto pair = makeRandomPair (coverageOptions (0), 7);
    TestModel model (pair.effectModel, 4096);
    ASSERT_TRUE (model.ok);
    FakeBackend fake (40);
    const int32_t slot = model.load (*fake.backend);
    ASSERT_GE (slot, 0);
    const int32_t id = fake.backend->createInstance (slot, 1);
    ASSERT_GE (id, 0);

    const int32_t d = model.blockMultiple();
    const auto input = noise ((size_t) (4 * d), 3, 0.5f);
    std::vector<float> output (input.size());
    ASSERT_TRUE (runBlocks (*fake.backend, { { id, 1 } }, input, output, 4 * d));

    std::set<int32_t> tiles;
    bool reduced = false;
    for (const auto& launch : fake.device->launches)
    {
        if (launch.kernel == "kk1")
        {
            tiles.insert (launch.tile);
            // Each convolve launch must keep its shared memory request within this bound.
            EXPECT_LE (launch.geometry.sharedBytes, 45056u);
        }
        reduced = reduced || launch.kernel == "kk2";
    }
    // Exactly these tile widths, no more and no fewer.
    EXPECT_EQ (tiles, (std::set<int32_t> { 8, 16, 32 }));
    EXPECT_TRUE (reduced);
}
