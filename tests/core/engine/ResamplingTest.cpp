// The doubled and halved host rates: latency, fidelity and alignment over odd block sizes.
#include "TestEngine.h"

using namespace Pellucida;
using namespace Pellucida::enginetest;

namespace
{
struct RateCase
{
    double rate;
    int latency;
};

const RateCase resampledRates[] = { { 22050, 131 }, { 24000, 131 }, { 176400, 518 }, { 192000, 518 } };

Run streamThrough (TestEngine& t, const std::vector<float>& input, double rate, std::vector<int> blocks)
{
    return stream (
        std::vector<std::vector<float>> { input, input }, [&] (juce::AudioBuffer<float>& b) { return t.process (b, rate); },
        [&] (int i) { return blocks[(size_t) i % blocks.size()]; }, [] (int) {});
}

// Index of the largest |x|.
size_t peakIndex (const std::vector<float>& x)
{
    return (size_t) std::distance (x.begin(), std::max_element (x.begin(), x.end(), [] (float a, float b) {
                                       return std::abs (a) < std::abs (b);
                                   }));
}
} // namespace

class ResamplingTest : public ::testing::Test
{
protected:
    void SetUp() override { loadRuntime(); }
};

// An impulse through the passthrough model comes out where the reported latency says: the
// interpolators' delay plus the engine's 256 internal samples.
TEST_F (ResamplingTest, AnImpulseArrivesAtTheReportedLatency)
{
    const ModelFolder models (passthroughPair());
    for (const auto& c : resampledRates)
    {
        TestEngine t (models.path());
        ASSERT_TRUE (t.start (c.rate, 512, 2));
        EXPECT_EQ (t.engine.getCurrentLatency(), c.latency) << c.rate;

        // A steady low tone keeps the silence gate open; the impulse rides on it.
        auto input = sine (16384, 50.0, c.rate, 0.01f);
        const size_t at = 5000;
        input[at] += 0.8f;
        const auto run = streamThrough (t, input, c.rate, { 512 });
        EXPECT_EQ (peakIndex (run.output[0]), at + (size_t) c.latency) << c.rate << " Hz";
        EXPECT_EQ (peakIndex (run.output[1]), at + (size_t) c.latency) << c.rate << " Hz";
    }
}

// A sine passes at the reported latency within the interpolators' error, with odd block sizes
// and no drift: every host sample is consumed and produced exactly once.
//
// The tolerance: the framework's five-point Lagrange interpolator approximates a sine of
// normalised frequency f = frequency / rate with an error that grows like (2 pi f)^5; for the
// tones below f is at most 0.02, which bounds the error of the up- and the down-conversion
// together well below 2e-4 of full scale (-74 dB; measured: below 1e-6). A sample lost or
// repeated anywhere would shift
// the rest of the signal by one sample: an error of about 2 pi f x amplitude, that is 0.03 and
// more, far above the tolerance.
TEST_F (ResamplingTest, ASinePassesAlignedWithOddBlockSizes)
{
    const ModelFolder models (passthroughPair());
    const std::vector<int> oddBlocks[] = { { 511 }, { 37, 1000, 3 }, { 101, 1, 257 } };
    for (const auto& c : resampledRates)
        for (const auto& blocks : oddBlocks)
        {
            TestEngine t (models.path());
            ASSERT_TRUE (t.start (c.rate, 1000, 2));
            const double frequency = c.rate * 0.01;
            const auto input = sine ((size_t) (c.rate * 0.5), frequency, c.rate);
            const auto run = streamThrough (t, input, c.rate, blocks);
            EXPECT_TRUE (std::all_of (run.processed.begin(), run.processed.end(), [] (bool p) { return p; }));

            const size_t from = (size_t) c.latency + 2000, middle = input.size() / 2, to = input.size();
            const std::vector<std::vector<float>> expected { input, input };
            EXPECT_LT (largestError (run.output, expected, c.latency, from, middle), 2.0e-4f)
                << c.rate << " Hz, first block " << blocks[0];
            EXPECT_LT (largestError (run.output, expected, c.latency, middle, to), 2.0e-4f)
                << c.rate << " Hz, first block " << blocks[0];
        }
}
