/*
 * Builds the signals the static make-up is measured on and measures their K-weighted power.
 * drumHits and pinkNoise draw from SeededRandom. referenceProgramme gives them fixed seeds and
 * mixes them, so every call at a given rate and length returns the same samples. kFilter designs a
 * shelf and a high-pass Biquad for the rate. kWeightedPowerDb runs a signal through both filters
 * and averages the squared output.
 */
#include "tools/reference/ReferenceProgramme.h"

#include "tools/reference/SignalTools.h"

#include <algorithm>
#include <cmath>

namespace Pellucida::reference
{
namespace
{
/** One biquad section in direct form I. */
struct Biquad
{
    // Coefficients are already divided by a0; the feedback terms a1 and a2 are subtracted.
    double b0, b1, b2, a1, a2;
    // History starts at zero, as if silence came before.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double operator() (double x)
    {
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

/** The two stages of the K filter for a sample rate (cookbook designs of the analog stages). */
std::pair<Biquad, Biquad> kFilter (double rate)
{
    const auto shelf = [&] {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const auto a = std::pow (10.0, gainDb / 40.0), w = twoPi * f0 / rate, alpha = std::sin (w) / (2.0 * q);
        const auto c = std::cos (w), s = 2.0 * std::sqrt (a) * alpha;
        const auto a0 = (a + 1) - (a - 1) * c + s;
        return Biquad { a * ((a + 1) + (a - 1) * c + s) / a0, -2 * a * ((a - 1) + (a + 1) * c) / a0,
                        a * ((a + 1) + (a - 1) * c - s) / a0, 2 * ((a - 1) - (a + 1) * c) / a0, ((a + 1) - (a - 1) * c - s) / a0 };
    }();
    const auto highPass = [&] {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const auto w = twoPi * f0 / rate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1 + alpha;
        return Biquad { (1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0 };
    }();
    return { shelf, highPass };
}
} // namespace

DrumHits drumHits (double rate, uint32_t seed, float peakDb, int64_t length)
{
    SeededRandom random (seed);
    DrumHits signal { std::vector<float> ((size_t) length, 0.0f), {} };
    // The first hit starts within the first 20 ms.
    auto position = int64_t (random.uniform (0.0, 0.02 * rate));
    while (position < length)
    {
        signal.onsets.push_back (position);
        // uniform never reaches its upper bound, so the kind is 0, 1 or 2.
        const auto kind = int (random.uniform (0, 3));
        const auto velocity = gainOf (float (random.uniform (-6, 0)));
        // Decay time constants: kind 0 80–180 ms, kind 1 40–70 ms, kind 2 10–25 ms.
        const auto body = kind == 0 ? random.uniform (0.08, 0.18) : kind == 1 ? random.uniform (0.04, 0.07) : random.uniform (0.01, 0.025);
        double phase = 0.0, previous = 0.0;
        // Each hit runs to the end of the buffer and is added onto it, so decaying tails overlap
        // later hits.
        for (auto i = position; i < length; ++i)
        {
            const auto t = double (i - position) / rate;
            double value;
            if (kind == 0)
            {
                // The pitch glides from 130 Hz toward 50 Hz with a 25 ms time constant; adding up
                // the phase keeps the glide free of jumps.
                phase += twoPi * (50.0 + 80.0 * std::exp (-t / 0.025)) / rate;
                value = std::sin (phase);
            }
            else if (kind == 1)
            {
                value = 0.6 * random.normal() + std::sin (twoPi * 180.0 * t);
            }
            else
            {
                const auto white = random.normal();
                // The difference of successive white samples tilts the noise toward high
                // frequencies.
                value = white - previous;
                previous = white;
            }
            // A linear 0.4 ms fade-in (about 19 samples at 48 kHz) avoids a step at each onset.
            signal.samples[(size_t) i] += float (velocity * value * std::exp (-t / body) * std::min (1.0, t / 0.0004));
        }
        // The next onset comes 50 to 250 ms later.
        position += int64_t (random.uniform (0.05, 0.25) * rate);
    }
    // Normalised after all hits are summed, so overlapping peaks count.
    normalisePeak (signal.samples, peakDb);
    return signal;
}

std::vector<float> pinkNoise (double rate, uint32_t seed, float rmsDb, int64_t length)
{
    // White noise through a sum of one-pole low passes whose corners lie two octaves apart, each
    // 6 dB below the one before: within 1.5 dB of -3 dB per octave from 20 Hz to 20 kHz.
    SeededRandom random (seed);
    constexpr int poles = 6;
    double corners[poles], coefficients[poles], states[poles] {};
    for (int p = 0; p < poles; ++p)
    {
        // The corners are 20, 80, 320, 1280, 5120 and 20480 Hz.
        corners[p] = 20.0 * std::pow (4.0, p);
        coefficients[p] = std::exp (-twoPi * corners[p] / rate);
    }
    std::vector<float> x ((size_t) length);
    double power = 0.0;
    for (auto& v : x)
    {
        const auto white = random.normal();
        double sum = 0.0;
        for (int p = 0; p < poles; ++p)
        {
            states[p] = coefficients[p] * states[p] + (1.0 - coefficients[p]) * white;
            // The weight sqrt(20/corner) halves from each pole to the next, which is the 6 dB
            // step.
            sum += states[p] * std::sqrt (corners[0] / corners[p]);
        }
        v = float (sum);
        power += sum * sum;
    }
    // Scales by the measured RMS; `max (length, 1)` avoids dividing by zero when there are no
    // samples.
    const auto scale = gainOf (rmsDb) / std::sqrt (power / double (std::max<int64_t> (length, 1)));
    for (auto& v : x)
        v = float (v * scale);
    return x;
}

std::vector<float> referenceProgramme (double rate, double seconds)
{
    const auto length = (int64_t) std::llround (rate * seconds);
    // Fixed seeds make the programme identical at every call.
    auto programme = pinkNoise (rate, 1812u, -18.0f, length);
    const auto hits = drumHits (rate, 4711u, -8.0f, length);
    for (size_t i = 0; i < programme.size(); ++i)
        programme[i] += hits.samples[i];
    return programme;
}

double kWeightedPowerDb (const std::vector<float>& signal, double rate, int64_t from)
{
    // Fresh filters for each call, starting from zero state.
    auto [shelf, highPass] = kFilter (rate);
    double sum = 0.0;
    int64_t count = 0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto y = highPass (shelf (signal[i]));
        // The filters also run before `from` so their state settles; only samples from `from` on
        // are counted.
        if ((int64_t) i >= from)
        {
            sum += y * y;
            ++count;
        }
    }
    // The 1e-30 floor gives -300 dB for silence or when no samples are counted.
    return 10.0 * std::log10 (std::max (sum / double (std::max<int64_t> (count, 1)), 1e-30));
}
} // namespace Pellucida::reference
