// Auto gain at the end of the engine's block: Track, Static and Snap on generated signals through
// the generated gain model (output = input x gainModelGain (mode, reduction), 256 samples late),
// and the output gain when auto gain is off.
#include "core/model/OnnxRuntimeLibrary.h"
#include "core/engine/PellucidaCompressor.h"
#include "tests/core/base/AllocationCounter.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

using namespace Pellucida;
namespace fs = std::filesystem;

namespace
{
constexpr int32_t track = PellucidaCompressor::autoGainTrack;
constexpr int32_t staticMode = PellucidaCompressor::autoGainStatic;
constexpr int32_t snap = PellucidaCompressor::autoGainSnap;

class AutoGain : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
        folder() = fs::temp_directory_path() / ("pellucida-autogain-" + std::to_string (::getpid()));
        std::string error;
        ASSERT_TRUE (modelgen::writeResourceSet (folder().string(), modelgen::makeGainPair(), error)) << error;
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all (folder(), ignored);
    }

    static fs::path& folder()
    {
        static fs::path path;
        return path;
    }
};

/** A standalone engine with the gain model loaded (its periodic thread is not started: the test
    runs the tick itself), fed with generated mono or stereo blocks. */
struct GainEngine
{
    PellucidaCompressor engine;
    double rate;
    int block;
    int channels;
    int64_t clock = 0; // samples fed since the start
    juce::AudioBuffer<float> buffer;
    std::vector<float> input, output; // channel 0, all blocks

    GainEngine (const fs::path& models, float reduction = 0.6f, double sampleRate = 48000.0, int blockLength = 512,
                int numChannels = 1)
        : rate (sampleRate), block (blockLength), channels (numChannels), buffer (numChannels, blockLength)
    {
        engine.resourceOverrideFolder = models.string();
        engine.buildResourcePaths ("");
        engine.allocateEngineBuffers();
        engine.hyperInput.assign (2, 0.0f);
        engine.mode = 0.0f;
        engine.reduction = reduction;
        engine.prepareEngine (rate, block, channels);
        // The tick loads the pair and switches the channel layout; silent blocks run meanwhile.
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            engine.engineTick();
            buffer.clear();
            if (engine.processEngineBlock (buffer, rate))
                break;
        }
        EXPECT_TRUE (engine.audioModelPresent.load()) << engine.lastTickError();
        clock = 0;
    }

    /** The gain the model applies. */
    float modelGain() const { return modelgen::gainModelGain (engine.mode.load(), engine.reduction.load()); }

    /** Input level over engine output level in dB: what auto gain has to make up. */
    float modelLossDb() const { return -20.0f * std::log10 (modelGain()); }

    /** Changes the model's gain as the listener and the tick would. */
    void setReduction (float r)
    {
        engine.reduction = r;
        engine.weightsStale = true;
        engine.engineTick();
    }

    void switchAutoGainOn (int32_t mode, float staticDb)
    {
        engine.staticMakeupDb = staticDb;
        engine.autoGainMode = mode;
        engine.snapRearm = true;
        engine.autoGainEnabled = true;
    }

    /** Runs `seconds` of x(t) on every channel; `each` is called after every block. */
    void run (double seconds, const std::function<float (int64_t)>& x, const std::function<void()>& each = {})
    {
        const auto blocks = (int64_t) std::llround (seconds * rate / block);
        for (int64_t b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                const float v = x (clock + i);
                for (int c = 0; c < channels; ++c)
                    buffer.setSample (c, i, v);
                input.push_back (v);
            }
            ASSERT_TRUE (engine.processEngineBlock (buffer, rate));
            for (int i = 0; i < block; ++i)
                output.push_back (buffer.getSample (0, i));
            clock += block;
            if (each)
                each();
        }
    }

    double seconds() const { return (double) clock / rate; }

    /** Output level over input level (dB) over the last `length` samples, the input taken 256
        samples earlier as the engine's latency has it. */
    double outputOverInputDb (size_t length) const
    {
        double in = 0.0, out = 0.0;
        for (size_t t = output.size() - length; t < output.size(); ++t)
        {
            out += (double) output[t] * output[t];
            in += (double) input[t - 256] * input[t - 256];
        }
        return 10.0 * std::log10 (out / in);
    }
};

std::function<float (int64_t)> tone (double frequency = 1000.0, double peak = 0.25, double rate = 48000.0)
{
    return [=] (int64_t t) { return (float) (peak * std::sin (2.0 * std::numbers::pi * frequency * (double) t / rate)); };
}

float silence (int64_t) { return 0.0f; }
} // namespace

// A steady tone in Track mode: nothing moves during the first 2 s; then the offset moves toward
// the measured difference at no more than 6 dB per second and comes to rest within 0.05 dB, with
// the output back at the input's level.
TEST_F (AutoGain, TrackFollowsASteadyToneAfterTwoSeconds)
{
    GainEngine g (folder());
    const float st = 1.0f;
    g.switchAutoGainOn (track, st);
    auto& e = g.engine;
    const float wanted = g.modelLossDb() - st; // the offset that makes up the model's loss

    float previous = 0.0f;
    double firstMove = -1.0, lastMove = -1.0;
    double fastest = 0.0;
    g.run (14.0, tone(), [&] {
        const float offset = e.trackOffsetDb;
        const float step = offset - previous;
        if (step != 0.0f)
        {
            if (firstMove < 0.0)
                firstMove = g.seconds();
            lastMove = g.seconds();
            fastest = std::max (fastest, std::abs ((double) step) / (g.block / g.rate));
            EXPECT_GT (step * (wanted - previous), 0.0f) << "moves toward the measured difference at " << g.seconds();
        }
        previous = offset;
        EXPECT_EQ (e.autoGainDb.load(), e.makeupDb);
    });

    EXPECT_GE (firstMove, 2.0) << "no correction during the first 2 s";
    EXPECT_LT (firstMove, 2.5);
    EXPECT_LE (fastest, 6.0 + 1e-4) << "dB per second";
    EXPECT_GT (fastest, 0.5);
    EXPECT_NEAR (e.trackOffsetDb, wanted, 0.05f);
    EXPECT_FALSE (e.trackActive) << "at rest";
    EXPECT_LT (lastMove, 13.0) << "stopped moving";
    EXPECT_GT (lastMove, 8.0) << "followed with its time constant";
    EXPECT_NEAR (e.makeupDb, st + e.trackOffsetDb, 0.01f);
    EXPECT_NEAR (g.outputOverInputDb (48000), 0.0, 0.06);
    EXPECT_FALSE (e.autoGainCapturing.load());
}

// Snap: capturing from the start, a value after 2 s of sound; "Snap again" measures anew while the
// old value stays in use.
TEST_F (AutoGain, SnapCapturesAfterTwoSecondsAndAgainOnRequest)
{
    GainEngine g (folder());
    const float st = 0.5f;
    g.switchAutoGainOn (snap, st);
    auto& e = g.engine;

    double heldAt = -1.0;
    g.run (4.0, tone(), [&] {
        if (heldAt < 0.0 && e.publishedSnapHeld.load())
            heldAt = g.seconds();
        EXPECT_EQ (e.autoGainCapturing.load(), heldAt < 0.0) << g.seconds();
    });
    EXPECT_GE (heldAt, 2.0);
    EXPECT_LT (heldAt, 2.5);
    const float first = g.modelLossDb() - st;
    EXPECT_NEAR (e.publishedSnapDb.load(), first, 0.02f);
    EXPECT_NEAR (g.outputOverInputDb (24000), 0.0, 0.05);

    // The material changes; the held value stays until "Snap again".
    g.setReduction (0.2f);
    g.run (1.0, tone());
    EXPECT_EQ (e.publishedSnapDb.load(), std::clamp (e.snapMakeupDb, -15.0f, 15.0f));
    EXPECT_NEAR (e.publishedSnapDb.load(), first, 0.02f);

    e.captureRequested = true;
    double recapturedAt = -1.0;
    const double requestedAt = g.seconds();
    g.run (3.5, tone(), [&] {
        EXPECT_FALSE (e.captureRequested.load());
        if (recapturedAt < 0.0)
        {
            EXPECT_TRUE (e.publishedSnapHeld.load());
            if (! e.autoGainCapturing.load())
                recapturedAt = g.seconds();
            else
                EXPECT_NEAR (e.publishedSnapDb.load(), first, 0.02f) << "old value in use while capturing";
        }
    });
    EXPECT_GE (recapturedAt - requestedAt, 2.0);
    EXPECT_LT (recapturedAt - requestedAt, 2.5);
    EXPECT_NEAR (e.publishedSnapDb.load(), g.modelLossDb() - st, 0.02f);
    EXPECT_NEAR (g.outputOverInputDb (12000), 0.0, 0.05);
}

// A Snap value restored from the saved state is held from the first block, without a capture;
// a value out of range is clamped, one that is not finite holds 0 dB.
TEST_F (AutoGain, RestoredSnapValueIsHeldWithoutCapture)
{
    struct Case { float restored, held; };
    const Case cases[] = { { 4.5f, 4.5f }, { -40.0f, -15.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                           { std::numeric_limits<float>::infinity(), 0.0f } };
    for (const auto& c : cases)
    {
        GainEngine g (folder());
        const float st = 1.0f;
        g.switchAutoGainOn (snap, st); // as the state restore does: auto gain on in Snap mode
        g.engine.requestSnapRestore (c.restored);
        auto& e = g.engine;
        g.run (3.0, tone(), [&] {
            EXPECT_FALSE (e.autoGainCapturing.load()) << c.restored;
            EXPECT_TRUE (e.publishedSnapHeld.load());
            EXPECT_EQ (e.publishedSnapDb.load(), c.held);
        });
        EXPECT_FALSE (e.snapRestoreRequested.load());
        EXPECT_NEAR (e.makeupDb, st + c.held, 1e-3f);
        EXPECT_EQ (e.loudnessMeter.state, LoudnessMeter::idle) << "nothing measured";
    }
}

// Switching from Track to Snap holds the Track offset at once and stops measuring.
TEST_F (AutoGain, TrackToSnapHoldsTheOffset)
{
    GainEngine g (folder());
    const float st = -3.0f;
    g.switchAutoGainOn (track, st);
    auto& e = g.engine;
    g.run (4.0, tone());
    const float offset = e.trackOffsetDb;
    ASSERT_GT (std::abs (offset), 0.5f) << "Track has moved";

    e.autoGainMode = snap;
    g.run (g.block / g.rate, tone()); // the block that sees the switch still measures
    const int window = e.loudnessMeter.samplesInWindow;
    g.run (3.0, tone(), [&] {
        EXPECT_TRUE (e.publishedSnapHeld.load());
        EXPECT_FALSE (e.autoGainCapturing.load());
        EXPECT_EQ (e.publishedSnapDb.load(), offset);
    });
    EXPECT_EQ (e.loudnessMeter.samplesInWindow, window) << "the meter rests while Snap holds";
    EXPECT_NEAR (e.makeupDb, st + offset, 1e-3f);
}

// Digital silence returns the meter to idle; the make-up keeps its value. Silence or quiet input
// never gives a Snap value.
TEST_F (AutoGain, SilenceReturnsTheMeterToIdleAndKeepsTheMakeup)
{
    {
        GainEngine g (folder());
        g.switchAutoGainOn (track, 0.0f);
        auto& e = g.engine;
        g.run (8.0, tone());
        ASSERT_EQ (e.loudnessMeter.state, LoudnessMeter::ready);
        ASSERT_GT (e.trackOffsetDb, 1.0f);
        ASSERT_TRUE (e.trackActive) << "still following when the silence comes";

        // The smoothed input level takes about 0.15 s to fall below -70 dB; 0.4 s later the
        // meter is idle. From then on nothing moves.
        const double silenceFrom = g.seconds();
        double idleAt = -1.0;
        float offset = 0.0f;
        g.run (2.0, silence, [&] {
            if (idleAt < 0.0 && e.loudnessMeter.state == LoudnessMeter::idle)
            {
                idleAt = g.seconds();
                offset = e.trackOffsetDb;
            }
        });
        EXPECT_GT (idleAt - silenceFrom, 0.4);
        EXPECT_LT (idleAt - silenceFrom, 0.7);
        EXPECT_EQ (e.loudnessMeter.state, LoudnessMeter::idle);
        EXPECT_EQ (e.trackOffsetDb, offset);
        EXPECT_NEAR (e.makeupDb, offset, 1e-3f) << "the make-up keeps its value";
    }
    struct Case { const char* what; std::function<float (int64_t)> signal; };
    const Case cases[] = { { "silence", silence }, { "quiet tone", tone (1000.0, std::pow (10.0, -64.0 / 20.0)) } };
    for (const auto& c : cases)
    {
        GainEngine g (folder());
        g.switchAutoGainOn (snap, 0.0f);
        g.run (4.0, c.signal);
        EXPECT_TRUE (g.engine.autoGainCapturing.load()) << c.what;
        EXPECT_FALSE (g.engine.publishedSnapHeld.load()) << c.what;
        EXPECT_EQ (g.engine.makeupDb, 0.0f) << c.what;
    }
}

// A static value that moves by 0.5 dB or more from the one the window was measured against (or an
// input trim that does) restarts the window; a smaller move does not.
TEST_F (AutoGain, HalfADecibelOfStaticValueRestartsTheWindow)
{
    GainEngine g (folder());
    float st = 2.0f;
    g.switchAutoGainOn (track, st);
    auto& e = g.engine;
    auto& meter = e.loudnessMeter;
    g.run (3.0, tone());
    ASSERT_EQ (meter.state, LoudnessMeter::ready);

    struct Step { float staticDb, trimDb; bool restarts; };
    const Step steps[] = {
        { 2.4f, 0.0f, false }, // 0.4 dB from 2.0
        { 2.5f, 0.0f, true },  // 0.5 dB from 2.0, the value last measured against
        { 2.0f, 0.0f, true },  // -0.5 dB
        { 2.0f, 0.3f, false },
        { 2.0f, 0.5f, true },  // the input trim likewise
    };
    for (const auto& s : steps)
    {
        const int before = meter.samplesInWindow;
        e.staticMakeupDb = s.staticDb;
        e.inputTrimDb = s.trimDb;
        g.run (g.block / g.rate, tone());
        if (s.restarts)
        {
            EXPECT_EQ (meter.samplesInWindow, 0) << s.staticDb << " " << s.trimDb;
            EXPECT_EQ (meter.state, LoudnessMeter::measuring);
            g.run (2.1, tone());
            EXPECT_EQ (meter.state, LoudnessMeter::ready);
        }
        else
        {
            EXPECT_GE (meter.samplesInWindow, before) << s.staticDb << " " << s.trimDb;
            EXPECT_EQ (meter.state, LoudnessMeter::ready);
        }
    }
}

// Static mode: the make-up is the static value, smoothed over 0.15 s, and nothing is measured.
TEST_F (AutoGain, StaticModeUsesTheStaticValue)
{
    GainEngine g (folder());
    g.switchAutoGainOn (staticMode, 3.0f);
    g.run (2.0, tone());
    EXPECT_NEAR (g.engine.makeupDb, 3.0f, 1e-3f);
    EXPECT_EQ (g.engine.loudnessMeter.samplesInWindow, 0);
    g.engine.staticMakeupDb = -1.0f;
    g.run (0.15, tone());
    EXPECT_NEAR (g.engine.makeupDb, 3.0f - 4.0f * (1.0f - std::exp (-1.0f)), 0.05f) << "one time constant";
}

// Auto gain off: "outputgain" -30 mutes; 0 applies +10 dB; the default -5.34 applies 4.66 dB.
TEST_F (AutoGain, OutputGainWhenAutoGainIsOff)
{
    struct Case { float outputGain; double gainDb; };
    const Case cases[] = { { -30.0f, -1000.0 }, { 0.0f, 10.0 }, { -5.34f, 4.66 }, { 30.0f, 40.0 } };
    for (const auto& c : cases)
    {
        GainEngine g (folder());
        g.engine.outputGainDb.store (c.outputGain, std::memory_order_release);
        g.run (0.1, tone());
        const float expected = g.modelGain() * (float) std::pow (10.0, c.gainDb / 20.0);
        // After the first block (its ramp) every sample is the model's output times the gain.
        for (size_t t = (size_t) g.block; t < g.output.size(); ++t)
        {
            if (c.gainDb < -100.0)
                ASSERT_EQ (g.output[t], 0.0f) << t;
            else
                ASSERT_NEAR (g.output[t], g.input[t - 256] * expected, 2e-6f * (1.0f + expected)) << c.outputGain << " at " << t;
        }
    }
}

// Non-finite make-up state (from anywhere) is reset instead of muting the instance for good.
TEST_F (AutoGain, NonFiniteMakeupStateIsReset)
{
    GainEngine g (folder());
    g.switchAutoGainOn (track, 0.0f);
    auto& e = g.engine;
    g.run (0.5, tone());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    e.makeupDb = nan;
    e.trackOffsetDb = nan;
    e.snapMakeupDb = nan;
    e.appliedMakeupDb = nan;
    g.run (0.5, tone());
    EXPECT_TRUE (std::isfinite (e.makeupDb));
    EXPECT_TRUE (std::isfinite (e.autoGainDb.load()));
    EXPECT_TRUE (std::isfinite (e.publishedSnapDb.load()));
    for (size_t t = g.output.size() - (size_t) g.block; t < g.output.size(); ++t)
        ASSERT_TRUE (std::isfinite (g.output[t]));
    EXPECT_GT (std::abs (g.output.back()) + std::abs (g.output[g.output.size() - 20]), 0.0f);

    // Auto gain off: the ramp's start value likewise.
    e.autoGainEnabled = false;
    e.appliedMakeupDb = nan;
    g.run (0.1, tone());
    EXPECT_TRUE (std::isfinite (g.output.back()));
    EXPECT_NEAR (e.appliedMakeupDb, 4.66f, 1e-4f);
}

// The meter runs at the internal rate, its input delayed by the latency in internal samples.
TEST (AutoGainPreparation, MeterRateAndDelayFollowTheInternalRate)
{
    struct Case { double hostRate; double meterRate; int delay; };
    // The resampled rates' latencies in host samples are measured figures (131 and 518): in internal
    // samples they are twice and half as many.
    const Case cases[] = { { 44100, 44100, 256 },
                           { 96000, 96000, 256 },
                           { 24000, 48000, 2 * PellucidaCompressor::doubledRateLatency },
                           { 192000, 96000, PellucidaCompressor::halvedRateLatency / 2 } };
    for (const auto& c : cases)
    {
        PellucidaCompressor engine;
        engine.allocateEngineBuffers();
        engine.prepareEngine (c.hostRate, 512, 2);
        EXPECT_EQ (engine.loudnessMeter.rate, c.meterRate) << c.hostRate;
        EXPECT_EQ (engine.loudnessMeter.delay, c.delay) << c.hostRate;
        EXPECT_EQ (engine.loudnessMeter.windowSamples, (int) std::lround (5.0 * c.meterRate));
    }
}

// The audio thread allocates nothing: the meter's delay update and measurements and
// updateAutoGain, in the order of the engine's block, through every mode, request and change.
TEST (AutoGainRealtime, BlocksAllocateNothing)
{
    PellucidaCompressor e;
    e.allocateEngineBuffers();
    e.prepareEngine (48000.0, 480, 2);
    e.staticMakeupDb = 0.0f;
    e.autoGainMode = track;
    e.autoGainEnabled = true;
    e.snapRearm = true;
    juce::AudioBuffer<float> buffer (2, 480);
    int allocations = 0;
    for (int b = 0; b < 3000; ++b)
    {
        switch (b)
        {
            case 300: e.autoGainMode = snap; break;
            case 500: e.captureRequested = true; break;
            case 700: e.requestSnapRestore (2.0f); break;
            case 800: e.autoGainMode = staticMode; break;
            case 900: e.autoGainMode = track; break;
            case 1000: e.staticMakeupDb = 1.5f; break;
            case 1100: e.autoGainEnabled = false; break;
            case 1200: e.snapRearm = true; e.autoGainEnabled = true; break;
            case 1300: e.inputTrimDb = -3.0f; break;
            case 1500: e.autoGainMode = snap; break;
            case 2500: e.baseLatency = 100; break; // a latency change resets the meter's delay
            default: break;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
                buffer.setSample (c, i, b > 1600 && b < 1700 ? 0.0f : 0.2f * (float) std::sin (0.05 * (b * 480 + i) + c));
        const Pellucida::test::CountAllocations counting;
        e.loudnessMeter.changeDelay (e.getCurrentLatency());
        e.loudnessMeter.measureInput (buffer.getArrayOfReadPointers(), 2, 480);
        buffer.applyGain (0.5f); // the engine's output
        e.loudnessMeter.measureOutput (buffer.getArrayOfReadPointers(), 2, 480);
        e.updateAutoGain (buffer, 480);
        allocations += counting.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (e.loudnessMeter.delay, 100);
    EXPECT_TRUE (std::isfinite (e.makeupDb));
}
