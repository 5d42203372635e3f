// The loudness meter of auto gain: K-weighting figures, the input delay line, the states.
#include "core/engine/LoudnessMeter.h"
#include "tests/core/base/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using Pellucida::LoudnessMeter;

namespace
{
// The engine's settings: 5 s window, 0.2 s of active output or 1.5 s of anything to start, 0.4 s
// of silence to stop, -60 dB quiet, -70 dB silent, ready after 2 s, 13.2 ms smoothing.
void prepareAsEngine (LoudnessMeter& meter, double rate)
{
    meter.prepareLoudnessMeter (rate, 5.0, 0.2, 0.4, -60.0, -70.0, 2.0, 0.0132);
}

/** Feeds the meter with generated blocks: input and output signals per channel. */
struct Feeder
{
    LoudnessMeter& meter;
    int channels = 1;
    int block = 480;
    std::vector<std::vector<float>> in, out;

    Feeder (LoudnessMeter& m, int numChannels, int blockLength) : meter (m), channels (numChannels), block (blockLength)
    {
        in.assign ((size_t) channels, std::vector<float> ((size_t) block));
        out.assign ((size_t) channels, std::vector<float> ((size_t) block));
    }

    /** `seconds` of input x(t) (per channel) with output outputGain * x(t). */
    template <typename Signal>
    void run (double seconds, Signal x, float outputGain = 1.0f, int64_t* clock = nullptr)
    {
        int64_t t0 = clock != nullptr ? *clock : 0;
        const auto blocks = (int64_t) std::ceil (seconds * meter.rate / block);
        for (int64_t b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const float v = x (c, t0 + i);
                    in[(size_t) c][(size_t) i] = v;
                    out[(size_t) c][(size_t) i] = v * outputGain;
                }
            step (block);
            t0 += block;
        }
        if (clock != nullptr)
            *clock = t0;
    }

    void step (int n)
    {
        std::vector<const float*> inPtr, outPtr;
        for (int c = 0; c < channels; ++c)
        {
            inPtr.push_back (in[(size_t) c].data());
            outPtr.push_back (out[(size_t) c].data());
        }
        meter.measureInput (inPtr.data(), channels, n);
        meter.measureOutput (outPtr.data(), channels, n);
    }
};

auto sine (double frequency, double peak, double rate)
{
    return [=] (int, int64_t t) { return (float) (peak * std::sin (2.0 * std::numbers::pi * frequency * (double) t / rate)); };
}

// BS.1770 loudness of one channel from the meter's window: -0.691 + 10 log10 of the K-weighted
// mean square, read here as the mean of the smoothed level's square root.
double windowLoudness (const LoudnessMeter& meter)
{
    return -0.691 + 20.0 * std::log10 (meter.inputWindowSum / meter.samplesInWindow);
}
} // namespace

// The standard publishes the K-weighting's coefficients at 48 kHz; the design from the analog
// prototypes reproduces them.
TEST (LoudnessMeter, KWeightingCoefficientsAt48kHzAreTheStandardOnes)
{
    LoudnessMeter meter;
    prepareAsEngine (meter, 48000.0);
    const auto& s = meter.shelfCoefficients;
    const auto& h = meter.highPassCoefficients;
    EXPECT_NEAR (s.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR (s.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR (s.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR (s.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR (s.a2, 0.73248077421585, 1e-12);
    EXPECT_EQ (h.b0, 1.0);
    EXPECT_EQ (h.b1, -2.0);
    EXPECT_EQ (h.b2, 1.0);
    EXPECT_NEAR (h.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR (h.a2, 0.99007225036621, 1e-12);
}

// A 997 Hz sine of -20 dBFS peak reads -23.01 LKFS in one channel (-20 LKFS on two channels, whose
// powers the standard adds; the meter averages them, so two equal channels read as one). The
// weighting's gain at other frequencies follows the standard's curve.
TEST (LoudnessMeter, SinesReadTheStandardsLoudness)
{
    struct Case { double rate; int channels; double frequency; double peakDb; double lkfs; double tolerance; };
    const double minus3 = 20.0 * std::log10 (std::sqrt (0.5)); // RMS of a sine against its peak
    const Case cases[] = {
        { 48000, 1, 997, -20, -23.010, 0.02 },
        { 48000, 2, 997, -20, -23.010, 0.02 },
        { 44100, 1, 997, -20, -23.010, 0.02 },
        { 96000, 1, 997, -20, -23.010, 0.03 }, // the bilinear design moves 0.02 dB at 96 kHz
        { 48000, 1, 997, -40, -43.010, 0.02 },
        // The standard's curve at 48 kHz: -1.13 dB at 100 Hz, +3.97 dB at 4 kHz, +4.04 dB at 10 kHz.
        { 48000, 1, 100, -20, -20 + minus3 - 1.1335 - 0.691, 0.02 },
        { 48000, 1, 4000, -20, -20 + minus3 + 3.9680 - 0.691, 0.02 },
        { 48000, 1, 10000, -20, -20 + minus3 + 4.0419 - 0.691, 0.02 },
    };
    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        prepareAsEngine (meter, c.rate);
        Feeder feed (meter, c.channels, 512);
        feed.run (3.0, sine (c.frequency, std::pow (10.0, c.peakDb / 20.0), c.rate));
        ASSERT_EQ (meter.state, LoudnessMeter::ready) << c.rate << " " << c.frequency;
        EXPECT_NEAR (windowLoudness (meter), c.lkfs, c.tolerance) << c.rate << " Hz rate, " << c.frequency << " Hz, "
                                                                  << c.channels << " channels";
        EXPECT_NEAR (meter.levelDifferenceDb(), 0.0f, 1e-4f);
    }

}

TEST (LoudnessMeter, LevelDifferenceIsInputOverOutput)
{
    LoudnessMeter meter;
    prepareAsEngine (meter, 48000);
    EXPECT_EQ (meter.levelDifferenceDb(), 0.0f) << "empty window";
    Feeder feed (meter, 2, 256);
    feed.run (3.0, sine (440, 0.3, 48000), 0.5f);
    EXPECT_NEAR (meter.levelDifferenceDb(), 6.0206f, 0.01f);
}

// The input delay line returns each sample exactly `delay` samples later: read before write (a
// line exactly as long as the delay), a wrapped index before `delay` samples have arrived (a line
// longer than the delay), and after the write position has wrapped.
TEST (LoudnessMeter, DelayedInputArrivesExactlyDelaySamplesLater)
{
    struct Case { int delay, maximum, start; };
    const Case cases[] = { { 1, 1, 0 }, { 3, 3, 0 }, { 3, 5, 0 }, { 3, 5, 12 }, { 256, 256, 0 },
                           { 256, 1024, 0 }, { 256, 1024, 2600 }, { 100, 300, 777 }, { 0, 0, 5 } };
    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        prepareAsEngine (meter, 48000);
        meter.setDelay (c.delay, c.maximum);
        ASSERT_EQ (meter.getRingSize(), std::max ({ 1, c.delay, c.maximum }));

        // One impulse at `start`, zeros around it, fed sample by sample: the smoothed input level
        // is 0 until the impulse leaves the line.
        float sample = 0.0f;
        const float* channels[] = { &sample, &sample };
        int arrival = -1;
        for (int t = 0; t < c.start + c.delay + 10 && arrival < 0; ++t)
        {
            sample = t == c.start ? 1.0f : 0.0f;
            meter.measureInput (channels, 2, 1);
            if (meter.blockInputSum > 0.0)
                arrival = t;
        }
        EXPECT_EQ (arrival, c.start + c.delay) << "delay " << c.delay << ", line " << c.maximum << ", start " << c.start;
    }
}

// The engine changes the delay on the audio thread when its latency changes: no allocation, the
// line keeps its length, the old contents and the window go, a ready meter measures again.
TEST (LoudnessMeter, DelayChangeKeepsTheLineAndRestartsTheWindow)
{
    LoudnessMeter meter;
    prepareAsEngine (meter, 48000);
    meter.setDelay (256, 1024);
    Feeder feed (meter, 2, 512);
    feed.run (3.0, sine (1000, 0.2, 48000));
    ASSERT_EQ (meter.state, LoudnessMeter::ready);
    const double* line = meter.delayLine.data();

    {
        const Pellucida::test::CountAllocations counting;
        EXPECT_FALSE (meter.changeDelay (256));
        EXPECT_EQ (meter.state, LoudnessMeter::ready) << "the same delay changes nothing";
        EXPECT_TRUE (meter.changeDelay (700));
        EXPECT_EQ (counting.count(), 0);
    }
    EXPECT_EQ (meter.delay, 700);
    EXPECT_EQ (meter.getRingSize(), 1024);
    EXPECT_EQ (meter.delayLine.data(), line);
    EXPECT_EQ (meter.samplesInWindow, 0);
    EXPECT_EQ (meter.state, LoudnessMeter::measuring);
    for (double v : meter.delayLine)
        ASSERT_EQ (v, 0.0);

    EXPECT_TRUE (meter.changeDelay (5000));
    EXPECT_EQ (meter.delay, 1024) << "clamped to the line";
    EXPECT_TRUE (meter.changeDelay (-3));
    EXPECT_EQ (meter.delay, 0);
}

TEST (LoudnessMeter, StatesFollowActivityAndSilence)
{
    LoudnessMeter meter;
    prepareAsEngine (meter, 48000);
    Feeder feed (meter, 1, 480); // 10 ms blocks
    const auto tone = sine (1000, 0.1, 48000);
    const auto silence = [] (int, int64_t) { return 0.0f; };

    // Idle until 0.2 s of active output, then measuring; ready once 2 s are in the window.
    feed.run (0.19, tone);
    EXPECT_EQ (meter.state, LoudnessMeter::idle);
    feed.run (0.02, tone);
    EXPECT_EQ (meter.state, LoudnessMeter::measuring);
    feed.run (1.97, tone); // the window started with the block that reached 0.2 s
    EXPECT_EQ (meter.state, LoudnessMeter::measuring);
    feed.run (0.01, tone);
    EXPECT_EQ (meter.state, LoudnessMeter::ready);

    // The window holds the last 5 s.
    feed.run (8.0, tone);
    EXPECT_LE (meter.samplesInWindow, 240000 + 256);
    EXPECT_GE (meter.samplesInWindow, 240000 - 256);

    // Silent input: once the smoothed level has fallen below -70 dB (0.15 s from this tone),
    // 0.4 s more make the meter idle, with an empty window.
    feed.run (0.5, silence);
    EXPECT_EQ (meter.state, LoudnessMeter::ready);
    EXPECT_TRUE (meter.inputSilent);
    feed.run (0.1, silence);
    EXPECT_EQ (meter.state, LoudnessMeter::idle);
    EXPECT_EQ (meter.samplesInWindow, 0);

    // Input without output: measuring after 1.5 s of anything.
    feed.run (1.45, tone, 0.0f);
    EXPECT_EQ (meter.state, LoudnessMeter::idle);
    feed.run (0.06, tone, 0.0f);
    EXPECT_EQ (meter.state, LoudnessMeter::measuring);
}

TEST (LoudnessMeter, QuietInputFlagsTheWindow)
{
    LoudnessMeter meter;
    prepareAsEngine (meter, 48000);
    Feeder feed (meter, 1, 512);
    feed.run (3.0, sine (1000, std::pow (10.0, -64.0 / 20.0), 48000)); // about -66 dB: quiet, not silent
    EXPECT_FALSE (meter.inputSilent);
    EXPECT_TRUE (meter.windowQuiet);
    feed.run (5.5, sine (1000, 0.01, 48000));
    EXPECT_FALSE (meter.windowQuiet);
}

// A sample that is not a number or infinite, in the input or the output, counts as silence: the
// filters and sums stay finite and the meter goes on measuring.
TEST (LoudnessMeter, NonFiniteSamplesDoNotPoisonTheMeter)
{
    LoudnessMeter meter;
    prepareAsEngine (meter, 48000);
    meter.setDelay (256, 256);
    Feeder feed (meter, 2, 512);
    int64_t clock = 0;
    const auto tone = sine (1000, 0.2, 48000);
    feed.run (1.0, tone, 0.5f, &clock);
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        for (int c = 0; c < 2; ++c)
        {
            feed.in[(size_t) c][100] = bad;
            feed.out[(size_t) c][300] = bad;
        }
        feed.step (512);
    }
    feed.run (6.0, tone, 0.5f, &clock);
    EXPECT_TRUE (std::isfinite (meter.inputWindowSum));
    EXPECT_TRUE (std::isfinite (meter.outputWindowSum));
    EXPECT_EQ (meter.state, LoudnessMeter::ready);
    EXPECT_NEAR (meter.levelDifferenceDb(), 6.0206f, 0.01f);
}

TEST (LoudnessMeter, MeasuringDoesNotAllocate)
{
    LoudnessMeter meter;
    prepareAsEngine (meter, 44100);
    meter.setDelay (256, 512);
    Feeder feed (meter, 2, 441);
    const float* in[] = { feed.in[0].data(), feed.in[1].data() };
    const float* out[] = { feed.out[0].data(), feed.out[1].data() };
    const Pellucida::test::CountAllocations counting;
    for (int b = 0; b < 1000; ++b)
    {
        for (int i = 0; i < 441; ++i)
            feed.in[0][(size_t) i] = feed.in[1][(size_t) i] = feed.out[0][(size_t) i] = (float) std::sin (0.01 * (b * 441 + i));
        meter.measureInput (in, 2, 441);
        meter.measureOutput (out, 2, 441);
        if (b == 500)
        {
            meter.changeDelay (400);
            meter.reset();
        }
    }
    EXPECT_EQ (meter.state, LoudnessMeter::ready);
    EXPECT_EQ (counting.count(), 0);
}
