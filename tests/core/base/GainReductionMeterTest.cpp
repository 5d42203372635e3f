#include "core/engine/GainReductionMeter.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using Pellucida::EnvelopeFollower;
using Pellucida::GainReductionMeter;
using Pellucida::RatioSmoother;

namespace
{
constexpr double rate = 48000.0;
constexpr int chunk = 512;

// The engine's meter: threshold 0.02, followers 0.04 s / 0.035 s, smoother 0.15 s / 0.15 s,
// slow release 1 s.
std::unique_ptr<GainReductionMeter> engineMeter (double atRate = rate)
{
    auto meter = std::make_unique<GainReductionMeter> (atRate, 0.02, 0.04, 0.035, 0.04, 0.035, 0.15, 0.15);
    meter->setSlowRelease (1.0);
    return meter;
}

std::vector<float> sine (int n, float amplitude, int offset = 0)
{
    std::vector<float> x (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t> (i)] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * 997.0 * (i + offset) / rate));
    return x;
}

std::vector<float> scaled (const std::vector<float>& x, float gain)
{
    auto y = x;
    for (auto& v : y)
        v *= gain;
    return y;
}

// Feeds `seconds` of the sine through the meter in chunks and returns the last chunk's ratio.
float measureFor (GainReductionMeter& meter, double seconds, float amplitude, float outputGain, int& position)
{
    float result = 0.0f;
    const int chunks = static_cast<int> (seconds * rate / chunk);
    for (int c = 0; c < chunks; ++c, position += chunk)
    {
        const auto in = sine (chunk, amplitude, position);
        const auto out = scaled (in, outputGain);
        result = meter.ratio (in.data(), out.data(), chunk);
    }
    return result;
}
} // namespace

TEST (GainReductionMeter, SettledRatioIsTheReciprocalOfTheScaledLevelRatio)
{
    struct Case
    {
        const char* label;
        float amplitude;
        float outputGain;
        float expected;
    };
    const Case cases[] = {
        { "reference below the threshold", 0.015f, 0.5f, 1.0f },
        { "output equals input", 0.5f, 1.0f, 1.0f / 1.05f },
        { "output at half the input", 0.5f, 0.5f, 1.0f / 2.1f },
        { "output at a tenth of the input", 0.8f, 0.1f, 1.0f / 10.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto meterPtr = engineMeter();
        auto& meter = *meterPtr;
        int position = 0;
        const float result = measureFor (meter, 2.0, c.amplitude, c.outputGain, position);
        EXPECT_NEAR (result, c.expected, 1.0e-3f * c.expected);
    }
}

TEST (GainReductionMeter, SmootherPicksRiseSlowOrFallCoefficient)
{
    // At 1000 Hz: rise 1 ms, fall 2 ms, slow 4 ms.
    RatioSmoother smoother (1000.0, 0.001, 0.002);
    smoother.setSlowRelease (0.004);
    const float rise = std::exp (-1.0f), fall = std::exp (-0.5f), slow = std::exp (-0.25f);

    struct Case
    {
        float state;
        float input;
        float coefficient;
    };
    const Case cases[] = {
        { 0.0f, 2.0f, rise },   // rising
        { 3.0f, 2.0f, fall },   // falling toward a large ratio
        { 3.0f, 1.0f, slow },   // falling toward a small ratio
        { 1.2f, 1.0f, slow },
        { 2.0f, 1.3f, fall },   // 1.3 itself is not small
        { 3.0f, -1.0f, slow },  // the magnitude counts
        { 0.5f, -2.0f, rise },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "state " << c.state << " input " << c.input);
        smoother.reset();
        smoother.process (c.state, RatioSmoother::Coefficients {}); // jump to the state
        const float a = std::fabs (c.input);
        EXPECT_FLOAT_EQ (smoother.process (c.input), a + (c.state - a) * c.coefficient);
    }
}

TEST (GainReductionMeter, FollowerRisesAndFallsWithItsOwnTimes)
{
    EnvelopeFollower follower (1000.0, 0.001, 0.004);
    EXPECT_FLOAT_EQ (follower.process (-1.0f), 1.0f - std::exp (-1.0f));
    const float peak = follower.state();
    EXPECT_FLOAT_EQ (follower.process (0.0f), peak * std::exp (-0.25f));
    follower.reset();
    EXPECT_EQ (follower.state(), 0.0f);
}

TEST (GainReductionMeter, SilentOutputUnderALoudReferenceStaysFiniteAndRecovers)
{
    // A muted output (signal envelope exactly 0) under a loud reference: the ratio is clamped,
    // so the smoother never turns into NaN and the meter reads normally once the output returns.
    auto meterPtr = engineMeter();
    auto& meter = *meterPtr;
    const auto in = sine (chunk, 0.5f);
    const std::vector<float> silence (chunk, 0.0f);
    std::vector<float> gains (chunk);

    meter.levelRatio (in.data(), silence.data(), gains.data(), chunk);
    for (const float g : gains)
        ASSERT_TRUE (std::isfinite (g));
    EXPECT_LE (gains.back(), GainReductionMeter::maximumRatio);

    const float muted = meter.ratio (in.data(), silence.data(), chunk);
    EXPECT_TRUE (std::isfinite (muted));
    EXPECT_GT (muted, 0.0f);
    EXPECT_LT (muted, 0.01f); // a strong reduction

    // The slow release (1 s) brings it back; a float state at 48 kHz stops short of the target by
    // a few thousandths (about 0.02 dB), hence the tolerance.
    int position = chunk;
    const float recovered = measureFor (meter, 20.0, 0.5f, 1.0f, position);
    EXPECT_NEAR (recovered, 1.0f / 1.05f, 5.0e-3f);
}

// One sample that is not a number (or infinite) in the reference or the output: that chunk's
// reading stays finite, and the next chunks read as a meter that never saw it.
TEST (GainReductionMeter, ANonFiniteSampleDoesNotStickInTheFollowers)
{
    struct Case
    {
        const char* label;
        float bad;
        bool inReference;
    };
    const Case cases[] = {
        { "NaN in the reference", std::nanf (""), true },
        { "NaN in the output", std::nanf (""), false },
        { "infinity in the reference", std::numeric_limits<float>::infinity(), true },
        { "minus infinity in the output", -std::numeric_limits<float>::infinity(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto meter = engineMeter();
        auto clean = engineMeter();
        int position = 0;
        measureFor (*meter, 1.0, 0.5f, 0.5f, position);
        position = 0;
        measureFor (*clean, 1.0, 0.5f, 0.5f, position);

        auto in = sine (chunk, 0.5f, position);
        auto out = scaled (in, 0.5f);
        (c.inReference ? in : out)[100] = c.bad;
        EXPECT_TRUE (std::isfinite (meter->ratio (in.data(), out.data(), chunk)));
        (c.inReference ? in : out)[100] = 0.0f;
        clean->ratio (in.data(), out.data(), chunk);
        position += chunk;

        // Within a fall time of the followers the two meters agree again.
        int cleanPosition = position;
        const float afterBad = measureFor (*meter, 0.5, 0.5f, 0.5f, position);
        const float afterZero = measureFor (*clean, 0.5, 0.5f, 0.5f, cleanPosition);
        EXPECT_NEAR (afterBad, afterZero, 1.0e-4f);
        EXPECT_NEAR (afterBad, 1.0f / 2.1f, 5.0e-3f);
    }
}

TEST (GainReductionMeter, ChunkMeasureScalesTheReferenceAndTakesAnyLength)
{
    // ratio() over one long call equals n / sum of levelRatio's gains over the reference x 1.05.
    const int n = 20000;
    const auto in = sine (n, 0.3f);
    const auto out = scaled (in, 0.7f);

    auto byLevelRatioPtr = engineMeter();
    auto& byLevelRatio = *byLevelRatioPtr;
    const auto ref = scaled (in, 1.05f);
    std::vector<float> gains (n);
    byLevelRatio.levelRatio (ref.data(), out.data(), gains.data(), n);
    double sum = 0.0;
    for (const float g : gains)
        sum += g;

    auto byRatioPtr = engineMeter();
    auto& byRatio = *byRatioPtr;
    EXPECT_NEAR (byRatio.ratio (in.data(), out.data(), n), static_cast<float> (n / sum), 1.0e-5f);

    EXPECT_EQ (byRatio.ratio (in.data(), out.data(), 0), 1.0f);
}

// The two-stream measure gives exactly what two separate meters give, chunk after chunk, with
// the streams' own levels and states (a swapped or shared state would show at once).
TEST (GainReductionMeter, TwoStreamsInOneLoopMatchTwoSeparateMeasures)
{
    auto a = engineMeter();
    auto b = engineMeter();
    auto pairA = engineMeter();
    auto pairB = engineMeter();
    const auto in0 = sine (5 * chunk, 0.6f);
    const auto out0 = scaled (in0, 0.4f);
    const auto in1 = sine (5 * chunk, 0.2f);
    const auto out1 = scaled (in1, 0.9f);
    for (int k = 0; k < 5; ++k)
    {
        const size_t at = (size_t) (k * chunk);
        const float separate0 = a->ratio (in0.data() + at, out0.data() + at, chunk);
        const float separate1 = b->ratio (in1.data() + at, out1.data() + at, chunk);
        const auto [paired0, paired1] = GainReductionMeter::ratioOfTwo (*pairA, in0.data() + at, out0.data() + at,
                                                                        *pairB, in1.data() + at, out1.data() + at, chunk);
        EXPECT_EQ (paired0, separate0) << "chunk " << k;
        EXPECT_EQ (paired1, separate1) << "chunk " << k;
        EXPECT_NE (paired0, paired1);
    }
    const auto empty = GainReductionMeter::ratioOfTwo (*pairA, in0.data(), out0.data(), *pairB, in1.data(), out1.data(), 0);
    EXPECT_EQ (empty.first, 1.0f);
    EXPECT_EQ (empty.second, 1.0f);
}

TEST (GainReductionMeter, RetimeClearsTheStatesAndTakesTheNewRate)
{
    auto retimedPtr = engineMeter();
    auto& retimed = *retimedPtr;
    int position = 0;
    measureFor (retimed, 0.2, 0.5f, 0.25f, position);
    retimed.retime (96000.0, 0.02, 0.04, 0.035, 0.04, 0.035, 0.15, 0.15);
    retimed.setSlowRelease (1.0);
    EXPECT_EQ (retimed.rate(), 96000.0);

    auto freshPtr = engineMeter (96000.0);
    auto& fresh = *freshPtr;
    const auto in = sine (chunk, 0.5f);
    const auto out = scaled (in, 0.5f);
    EXPECT_EQ (retimed.ratio (in.data(), out.data(), chunk), fresh.ratio (in.data(), out.data(), chunk));
}

TEST (GainReductionMeter, MeasuringAChunkDoesNotAllocate)
{
    auto meterPtr = engineMeter();
    auto& meter = *meterPtr;
    const auto in = sine (4096, 0.5f);
    const auto out = scaled (in, 0.5f);
    std::vector<float> gains (4096);

    const Pellucida::test::CountAllocations counter;
    meter.ratio (in.data(), out.data(), 4096);
    meter.levelRatio (in.data(), out.data(), gains.data(), 4096);
    EXPECT_EQ (counter.count(), 0);
}

TEST (GainReductionMeter, SlowReleaseMayChangeWhileMeasuring)
{
    // Run under a thread sanitizer this shows that the periodic thread's setSlowRelease does not
    // race with the audio thread's measurement.
    auto meterPtr = engineMeter();
    auto& meter = *meterPtr;
    std::atomic<bool> done { false };
    std::thread retuner ([&] {
        for (int i = 0; ! done; ++i)
            meter.setSlowRelease (i % 2 ? 1.0 : 0.5);
    });
    int position = 0;
    const float result = measureFor (meter, 0.5, 0.5f, 0.5f, position);
    done = true;
    retuner.join();
    EXPECT_TRUE (std::isfinite (result));
}
