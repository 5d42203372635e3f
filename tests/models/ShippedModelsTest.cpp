// The shipped models on the CPU path, run as the engine runs them (OrtHyperModel conditioning
// OrtAudioModel, chunk by chunk), against the reference compressor/limiter they learned.
#include "GainAgreement.h"
#include "HeldOutSignals.h"
#include "ShippedModel.h"

#include "core/model/OnnxRuntimeLibrary.h"
#include "tools/reference/CompressorCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>

namespace Pellucida::models
{
namespace
{
class ShippedModels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_MODELS_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
    }

    ShippedModel& model (int rate)
    {
        auto& m = models[rate];
        if (m == nullptr)
            m = std::make_unique<ShippedModel> (bundleResourceFolder(), rate);
        return *m;
    }

private:
    std::map<int, std::unique_ptr<ShippedModel>> models;
};

const char* modeName (float mode) { return mode < 0.5f ? "Comp" : "Limit"; }


/** Level of the last 40% of a signal relative to the same part of another, in dB. */
float steadyGainDb (const std::vector<float>& input, const std::vector<float>& output)
{
    double in = 0.0, out = 0.0;
    for (auto i = input.size() * 6 / 10; i < input.size(); ++i)
    {
        in += double (input[i]) * input[i];
        out += double (output[i]) * output[i];
    }
    return float (10.0 * std::log10 (out / in));
}

/** Reference gain of the same measurement: the reference applied to the signal. */
float referenceSteadyGainDb (const std::vector<float>& input, int rate, float mode, float reduction)
{
    const auto gains = referenceGainDb (input, rate, mode, reduction);
    std::vector<float> output (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        output[i] = input[i] * std::pow (10.0f, gains[i] / 20.0f);
    return steadyGainDb (input, output);
}

struct CurvePoint
{
    float levelDb, networkDb, referenceDb;
};

std::vector<CurvePoint> staticCurve (ShippedModel& model, int rate, float mode, float reduction)
{
    std::vector<CurvePoint> curve;
    model.condition (mode, reduction);
    for (float level = -40.0f; level <= 0.0f; level += 5.0f)
    {
        const auto input = sine (rate, 1000.0, level, rate / 4);
        curve.push_back ({ level, steadyGainDb (input, model.process (input)), referenceSteadyGainDb (input, rate, mode, reduction) });
    }
    return curve;
}

/** Output level change per input level change between two curve points. */
float slope (const CurvePoint& a, const CurvePoint& b, bool network)
{
    const auto gainA = network ? a.networkDb : a.referenceDb;
    const auto gainB = network ? b.networkDb : b.referenceDb;
    return 1.0f + (gainB - gainA) / (b.levelDb - a.levelDb);
}
} // namespace

namespace
{
/** A sine's peak level in dBFS where the reference's knee begins. */
float kneeStartDb (float mode, float reduction)
{
    const auto& curve = reference::curveForMode (mode);
    return curve.thresholdDb (reduction) - 0.5f * curve.kneeDb + (curve.detector == reference::Detector::rms ? 3.01f : 0.0f);
}

void printCurve (int rate, float mode, float reduction, const std::vector<CurvePoint>& curve)
{
    std::printf ("%d Hz %-5s reduction %3d, gain in dB from -40 to 0 dBFS (network/reference):", rate, modeName (mode), int (reduction * 100));
    for (const auto& p : curve)
        std::printf (" %.1f/%.1f", p.networkDb, p.referenceDb);
    std::printf ("\n");
}

/** Output level change per input level change from the last level below the knee to 0 dBFS. */
float slopeAboveKnee (const std::vector<CurvePoint>& curve, float mode, float reduction)
{
    size_t first = 0;
    while (first + 1 < curve.size() && curve[first + 1].levelDb <= kneeStartDb (mode, reduction))
        ++first;
    return slope (curve[first], curve.back(), true);
}
} // namespace

TEST_F (ShippedModels, StaticCurvesCompressInBothModes)
{
    for (const auto rate : familyRates)
    {
        std::map<std::pair<float, float>, float> reductionAtFullScale, slopeAbove;
        const auto at = [] (auto& table, float mode, float reduction) { return table[std::make_pair (mode, reduction)]; };

        for (const auto mode : { 0.0f, 1.0f })
            for (const auto reduction : { 0.0f, 0.5f, 1.0f })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz " + modeName (mode) + " reduction " + std::to_string (reduction));
                const auto curve = staticCurve (model (rate), rate, mode, reduction);
                printCurve (rate, mode, reduction, curve);

                // Well below the knee, and everywhere at Reduction 0, the output follows the input.
                for (const auto& p : curve)
                    if (reduction == 0.0f || p.levelDb <= kneeStartDb (mode, reduction) - 10.0f)
                    {
                        EXPECT_NEAR (p.networkDb, 0.0f, 0.5f) << "at " << p.levelDb << " dBFS";
                    }

                reductionAtFullScale[std::make_pair (mode, reduction)] = -curve.back().networkDb;
                if (reduction > 0.0f)
                {
                    // Above the knee the output rises far less than the input.
                    const auto above = slopeAboveKnee (curve, mode, reduction);
                    slopeAbove[std::make_pair (mode, reduction)] = above;
                    EXPECT_LT (above, 0.6f);
                }
            }

        SCOPED_TRACE (std::to_string (rate) + " Hz");
        for (const auto mode : { 0.0f, 1.0f })
        {
            EXPECT_GT (at (reductionAtFullScale, mode, 0.5f), at (reductionAtFullScale, mode, 0.0f) + 5.0f) << modeName (mode);
            EXPECT_GT (at (reductionAtFullScale, mode, 1.0f), at (reductionAtFullScale, mode, 0.5f) + 5.0f) << modeName (mode);
        }
        for (const auto reduction : { 0.5f, 1.0f })
            EXPECT_LT (at (slopeAbove, 1.0f, reduction), at (slopeAbove, 0.0f, reduction)) << "Limit is flatter than Comp";
    }
}

// A floor for retraining: each curve stays as close to the reference's as the shipped models
// are, with a margin (Limit's curve is up to 2.5 dB deeper than the reference's just above the
// knee, at 96 kHz; Comp's within 1.4 dB), and as flat above the knee.
TEST_F (ShippedModels, StaticCurvesMatchTheReference)
{
    for (const auto rate : familyRates)
        for (const auto mode : { 0.0f, 1.0f })
        {
            auto worstDb = 0.0f;
            for (const auto reduction : { 0.0f, 0.5f, 1.0f })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz " + modeName (mode) + " reduction " + std::to_string (reduction));
                const auto curve = staticCurve (model (rate), rate, mode, reduction);
                printCurve (rate, mode, reduction, curve);
                for (const auto& p : curve)
                {
                    EXPECT_NEAR (p.networkDb, p.referenceDb, mode < 0.5f ? 1.75f : 2.75f) << "at " << p.levelDb << " dBFS";
                    worstDb = std::max (worstDb, std::abs (p.networkDb - p.referenceDb));
                }
                if (reduction > 0.0f)
                {
                    EXPECT_LT (slopeAboveKnee (curve, mode, reduction), mode < 0.5f ? 0.5f : 0.3f);
                }
            }
            std::printf ("%d Hz %-5s static curve within %.2f dB of the reference's\n", rate, modeName (mode), worstDb);
        }
}

namespace
{
/** Milliseconds from `from` until the gain has covered `fraction` of the way from `start` to
    `end` (gains in dB, averaged over 0.25 ms so a single sample cannot decide). */
float timeToReachMs (const std::vector<float>& gains, size_t from, float start, float end, float fraction, int rate)
{
    const auto window = (size_t) std::max (1, rate / 4000);
    const auto goal = start + fraction * (end - start);
    for (auto i = from; i + window < gains.size(); ++i)
    {
        float mean = 0.0f;
        for (size_t k = 0; k < window; ++k)
            mean += gains[i + k];
        mean /= float (window);
        if ((end < start && mean <= goal) || (end >= start && mean >= goal))
            return float (i - from) * 1000.0f / float (rate);
    }
    return 1e9f;
}

/** Mean of the gains over [from, to), ignoring zero-input samples (gain exactly 0 there). */
float meanGain (const std::vector<float>& gains, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += gains[i];
    return float (sum / double (to - from));
}
} // namespace

namespace
{
struct StepTimes
{
    float settledNetworkDb, settledReferenceDb;
    float attackMs, attackReferenceMs, releaseMs, releaseReferenceMs;
};

/** A 1 kHz tone steps from -30 dBFS (below the knee at Reduction 50) to 0 dBFS for 200 ms and
    back for 400 ms: 90% attack and release times of the network and of the reference. */
StepTimes measureStep (ShippedModel& model, int rate, float mode)
{
    const auto up = (size_t) rate / 10, down = (size_t) rate * 3 / 10;
    const auto input = levelStep (rate, 997.0, -30.0f, 0.0f, (int) up, (int) down, (int) down + rate * 4 / 10);
    model.condition (mode, 0.5f);
    const auto network = gainDb (input, model.process (input));
    const auto reference = referenceGainDb (input, rate, mode, 0.5f);

    StepTimes t {};
    t.settledNetworkDb = meanGain (network, down - (size_t) rate / 50, down);
    t.settledReferenceDb = meanGain (reference, down - (size_t) rate / 50, down);
    t.attackMs = timeToReachMs (network, up, 0.0f, t.settledNetworkDb, 0.9f, rate);
    t.attackReferenceMs = timeToReachMs (reference, up, 0.0f, t.settledReferenceDb, 0.9f, rate);
    t.releaseMs = timeToReachMs (network, down, t.settledNetworkDb, 0.0f, 0.9f, rate);
    t.releaseReferenceMs = timeToReachMs (reference, down, t.settledReferenceDb, 0.0f, 0.9f, rate);
    std::printf ("%d Hz %-5s settled %.1f dB (reference %.1f), attack %.2f ms (reference %.2f), release %.2f ms (reference %.2f)\n",
                 rate, modeName (mode), t.settledNetworkDb, t.settledReferenceDb, t.attackMs, t.attackReferenceMs, t.releaseMs,
                 t.releaseReferenceMs);
    return t;
}
} // namespace

TEST_F (ShippedModels, LevelStepShowsAttackAndRelease)
{
    for (const auto rate : familyRates)
        for (const auto mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz " + modeName (mode));
            const auto t = measureStep (model (rate), rate, mode);
            // (how far the settled reduction is from the reference's is the static curve's
            // matter, see StaticCurvesMatchTheReference)
            EXPECT_LT (t.settledNetworkDb, -5.0f);
            // The reduction comes in within twice the reference's time (plus 3 ms) ...
            EXPECT_LT (t.attackMs, 2.0f * t.attackReferenceMs + 3.0f);
            // ... and goes over a release carried from chunk to chunk, not at once, as long as
            // the reference's within half of it either way.
            EXPECT_GT (t.releaseMs, 0.5f * t.releaseReferenceMs);
            EXPECT_LT (t.releaseMs, 1.5f * t.releaseReferenceMs);
        }
}

TEST_F (ShippedModels, LevelStepMatchesTheReferenceTimes)
{
    for (const auto rate : familyRates)
        for (const auto mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz " + modeName (mode));
            const auto t = measureStep (model (rate), rate, mode);
            // Floors for retraining at the shipped models' figures with a margin: Comp's attack
            // is up to 10.3 ms slower than the reference's (its level detector averages 10 ms),
            // its release up to 22 ms slower or 11 ms faster; Limit releases up to 26 ms slower
            // (of about 100), and settles up to 1.0 dB away from the reference.
            const auto comp = mode < 0.5f;
            EXPECT_NEAR (t.settledNetworkDb, t.settledReferenceDb, 1.25f);
            EXPECT_NEAR (t.attackMs, t.attackReferenceMs + (comp ? 6.0f : 0.0f), comp ? 6.0f : 1.0f);
            EXPECT_NEAR (t.releaseMs, t.releaseReferenceMs, comp ? 25.0f : 30.0f);
        }
}

namespace
{
/** The drum signals Limit's hold of peaks is checked on: the drum test's, then five others. */
constexpr uint32_t drumSeeds[] = { 4242u, 2718u, 1111u, 3141u, 5555u, 8080u };

/** The loudest output peak of drum hits (from 0 dBFS), leaving out the first 1 ms of each hit
    (the attack), in dBFS. */
float drumPeakAfterAttackDb (const TestSignal& signal, const std::vector<float>& output, int rate)
{
    const auto attack = (size_t) rate / 1000;
    std::vector<bool> inAttack (output.size(), false);
    for (auto onset : signal.onsets)
        for (auto i = (size_t) onset; i < std::min (output.size(), (size_t) onset + attack); ++i)
            inAttack[i] = true;

    float peak = 0.0f;
    for (size_t i = 0; i < output.size(); ++i)
        if (! inAttack[i])
            peak = std::max (peak, std::abs (output[i]));
    return 20.0f * std::log10 (peak);
}
} // namespace

// The target itself: the reference limiter, with its instant attack, holds the drum peaks at
// its ceiling.
TEST (ReferenceLimiter, HoldsDrumPeaksNearItsCeiling)
{
    for (const auto rate : familyRates)
        for (const auto seed : drumSeeds)
        {
            const auto signal = drums (rate, seed, 0.0f, rate);
            for (const auto reduction : { 0.5f, 1.0f })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz seed " + std::to_string (seed) + " reduction " + std::to_string (reduction));
                const auto gains = referenceGainDb (signal.samples, rate, 1.0f, reduction);
                std::vector<float> output (signal.samples.size());
                for (size_t i = 0; i < output.size(); ++i)
                    output[i] = signal.samples[i] * std::pow (10.0f, gains[i] / 20.0f);
                const auto ceilingDb = reference::limitCurve.thresholdDb (reduction);
                const auto peakDb = drumPeakAfterAttackDb (signal, output, rate);
                EXPECT_LE (peakDb, ceilingDb + 0.1f);
                EXPECT_GT (peakDb, ceilingDb - 3.0f);
            }
        }
}

namespace
{
/** How far Limit lets drum peaks pass its ceiling after each hit's first millisecond in each
    family: on the drum test's signal and on the five others, at Reduction 50 and 100 and every
    offset (the shipped models' worst figures with a margin of about 0.25 dB, so that a retrain
    cannot get worse unnoticed). The worst of them fall just past that first millisecond, where
    the network's attack, unlike the reference's, is not yet complete. */
struct DrumBound
{
    int rate;
    float testSignalDb, otherSignalsDb;
};

constexpr DrumBound drumBounds[] { { 44100, 0.85f, 3.65f }, { 48000, 1.2f, 2.65f }, { 88200, 1.3f, 1.8f }, { 96000, 1.25f, 4.0f } };

float drumBound (int rate, bool testSignal)
{
    for (const auto& b : drumBounds)
        if (b.rate == rate)
            return testSignal ? b.testSignalDb : b.otherSignalsDb;
    return 0.0f;
}

/** Limit holds the peaks of the drum signal of `seed` within `boundDb` of its ceiling after each
    hit's first millisecond, with the hits at every 16th sample of the model's 256-sample blocks
    (a host can place a hit anywhere in them); prints the worst peak. */
void expectDrumPeaksHeld (ShippedModel& model, int rate, uint32_t seed, float boundDb)
{
    const auto hits = drums (rate, seed, 0.0f, rate);
    for (const auto reduction : { 0.5f, 1.0f })
    {
        model.condition (1.0f, reduction);
        const auto ceilingDb = reference::limitCurve.thresholdDb (reduction);
        auto worstDb = -100.0f;
        for (int offset = 0; offset < 256; offset += 16)
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz seed " + std::to_string (seed) + " reduction "
                          + std::to_string (reduction) + " offset " + std::to_string (offset));
            auto signal = hits;
            signal.samples.insert (signal.samples.begin(), (size_t) offset, 0.0f);
            for (auto& onset : signal.onsets)
                onset += offset;
            const auto peakDb = drumPeakAfterAttackDb (signal, model.process (signal.samples), rate);
            EXPECT_LE (peakDb, ceilingDb + boundDb) << "ceiling " << ceilingDb << " dBFS";
            // and it is a limiter, not a mute: the peaks reach near the ceiling
            EXPECT_GT (peakDb, ceilingDb - 3.0f);
            worstDb = std::max (worstDb, peakDb - ceilingDb);
        }
        std::printf ("%d Hz Limit reduction %3d, drums of seed %u: peaks after the attack at most %+.2f dB over the ceiling\n",
                     rate, int (reduction * 100), seed, worstDb);
    }
}
} // namespace

TEST_F (ShippedModels, LimitHoldsDrumPeaksUnderItsCeiling)
{
    for (const auto rate : familyRates)
        expectDrumPeaksHeld (model (rate), rate, drumSeeds[0], drumBound (rate, true));
}

TEST_F (ShippedModels, LimitHoldsThePeaksOfOtherDrumSignals)
{
    for (const auto rate : familyRates)
        for (size_t s = 1; s < std::size (drumSeeds); ++s)
            expectDrumPeaksHeld (model (rate), rate, drumSeeds[s], drumBound (rate, false));
}

TEST_F (ShippedModels, ReductionZeroIsTransparentOnEverySignal)
{
    for (const auto rate : familyRates)
    {
        const auto signals = heldOutSignals (rate, 3, 16384);
        for (const auto mode : { 0.0f, 1.0f })
        {
            model (rate).condition (mode, 0.0f);
            for (const auto& signal : signals)
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz " + modeName (mode) + " " + signal.name);
                const auto gains = gainDb (signal.samples, model (rate).process (signal.samples));
                const auto [low, high] = std::minmax_element (gains.begin(), gains.end());
                EXPECT_GT (*low, -0.5f);
                EXPECT_LT (*high, 0.5f);
            }
        }
    }
}

TEST_F (ShippedModels, ChunkLengthDoesNotChangeTheOutput)
{
    for (const auto rate : familyRates)
    {
        auto signal = drums (rate, 77u, -3.0f, 3 * 4096).samples;
        const auto step = levelStep (rate, 440.0, -35.0f, -2.0f, 5000, 9000, 3 * 4096);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = 0.5f * (signal[i] + step[i]);

        for (const auto mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz " + modeName (mode));
            model (rate).condition (mode, 0.8f);
            const auto reference = model (rate).process (signal, 256);
            for (const auto chunk : { 1024, 4096 })
            {
                const auto output = model (rate).process (signal, chunk);
                float largest = 0.0f;
                for (size_t i = 0; i < output.size(); ++i)
                    largest = std::max (largest, std::abs (output[i] - reference[i]));
                EXPECT_LT (largest, 1e-6f) << "chunks of " << chunk;
            }
        }
    }
}

TEST_F (ShippedModels, GainAgreesWithTheReferenceOnHeldOutSignals)
{
    for (const auto rate : familyRates)
        for (const auto mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz " + modeName (mode));
            const auto a = measureAgreement (model (rate), rate, mode);
            std::printf ("%d Hz %-5s gain error: median %.2f dB, 95th percentile %.2f dB\n", rate, modeName (mode), a.medianDb, a.percentile95Db);
            // A model that passes the audio through unchanged has a 95th percentile near 11 dB.
            EXPECT_LT (a.medianDb, 0.1f);
            EXPECT_LT (a.percentile95Db, 2.5f);
        }
}
} // namespace Pellucida::models
