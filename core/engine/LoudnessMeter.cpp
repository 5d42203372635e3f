// The loudness meter of auto gain: K-weighting, the delayed input, the sliding window.
#include "core/engine/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Pellucida
{
namespace
{
// The K-weighting of ITU-R BS.1770 from its analog prototypes (a high shelf of about +4 dB above
// 1.7 kHz, then a second-order high pass at 38 Hz), mapped to the rate by the bilinear transform.
// At 48 kHz this gives the standard's published coefficients; the high pass keeps the standard's
// numerator 1, -2, 1, which the standard's -0.691 dB loudness offset is calibrated for.
constexpr double shelfFrequency = 1681.974450955533;
constexpr double shelfGainDb = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfBandExponent = 0.4996667741545416; // band gain = high-frequency gain ^ this
constexpr double highPassFrequency = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;

LoudnessMeter::Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    LoudnessMeter::Biquad q;
    q.b0 = b0 / a0;
    q.b1 = b1 / a0;
    q.b2 = b2 / a0;
    q.a1 = a1 / a0;
    q.a2 = a2 / a0;
    return q;
}

LoudnessMeter::Biquad highShelf (double fs) noexcept
{
    const double k = std::tan (std::numbers::pi * shelfFrequency / fs);
    const double vh = std::pow (10.0, shelfGainDb / 20.0);
    const double vb = std::pow (vh, shelfBandExponent);
    return normalised (vh + vb * k / shelfQ + k * k, 2.0 * (k * k - vh), vh - vb * k / shelfQ + k * k,
                       1.0 + k / shelfQ + k * k, 2.0 * (k * k - 1.0), 1.0 - k / shelfQ + k * k);
}

LoudnessMeter::Biquad highPass (double fs) noexcept
{
    const double k = std::tan (std::numbers::pi * highPassFrequency / fs);
    const double a0 = 1.0 + k / highPassQ + k * k;
    LoudnessMeter::Biquad q = normalised (1.0, -2.0, 1.0, a0, 2.0 * (k * k - 1.0), 1.0 - k / highPassQ + k * k);
    q.b0 = 1.0;
    q.b1 = -2.0;
    q.b2 = 1.0;
    return q;
}

// A host sample that is not a number or infinite counts as silence: once inside a filter state
// or a running sum it would stay there for good.
inline double finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? static_cast<double> (x) : 0.0;
}
} // namespace

void LoudnessMeter::prepareLoudnessMeter (double fs, double windowSeconds, double activeSecondsValue,
                                          double silenceHoldSeconds, double lowDb, double silenceDb,
                                          double readySeconds, double smoothingSeconds)
{
    shelfCoefficients = highShelf (fs);
    highPassCoefficients = highPass (fs);

    rate = fs;
    windowSamples = static_cast<int32_t> (std::lround (fs * windowSeconds));
    readySamples = static_cast<int32_t> (std::lround (std::min (windowSeconds, readySeconds) * fs));
    silenceHold = fs * silenceHoldSeconds;
    activeSeconds = fs * activeSecondsValue;
    startSamples = fs * 1.5;
    lowLevel = std::pow (10.0, lowDb / 20.0);
    silenceLevel = std::pow (10.0, silenceDb / 20.0);
    coef = 1.0 - std::exp (-1.0 / (fs * smoothingSeconds));

    const int32_t slots = std::max (windowSamples, 0) / subBlock + 2;
    inputSums.assign (static_cast<size_t> (slots), 0.0);
    outputSums.assign (static_cast<size_t> (slots), 0.0);

    setDelay (delay, -1);
    reset();
}

void LoudnessMeter::setDelay (int32_t current, int32_t maximum)
{
    delay = std::max (current, 0);
    ringSize = std::max ({ 1, delay, maximum });
    delayLine.assign (2 * static_cast<size_t> (ringSize), 0.0);
    count = 0;
}

bool LoudnessMeter::changeDelay (int32_t current) noexcept
{
    const int32_t clamped = std::clamp (current, 0, ringSize);
    if (clamped == delay)
        return false;
    delay = clamped;
    std::fill (delayLine.begin(), delayLine.end(), 0.0);
    count = 0;
    clearWindow();
    if (state == ready)
        state = measuring;
    return true;
}

void LoudnessMeter::reset() noexcept
{
    for (auto& signal : filters)
        for (auto& cascade : signal)
        {
            cascade[0] = shelfCoefficients;
            cascade[1] = highPassCoefficients;
            for (auto& stage : cascade)
                stage.s1 = stage.s2 = 0.0;
        }
    inputPower = outputPower = 0.0;
    std::fill (delayLine.begin(), delayLine.end(), 0.0);
    count = 0;
    clearWindow();
    silentRun = silenceHold;
    state = idle;
    outputActive = 0.0;
    active = 0.0;
    inputMeasured = false;
    inputSilent = true;
    windowQuiet = false;
}

void LoudnessMeter::clearWindow() noexcept
{
    std::fill (inputSums.begin(), inputSums.end(), 0.0);
    std::fill (outputSums.begin(), outputSums.end(), 0.0);
    writeSlot = usedSlots = samplesInWindow = 0;
    recountCounter = 0;
    inputWindowSum = outputWindowSum = 0.0;
    inputPart = outputPart = 0.0;
    subBlockSamples = 0;
    windowQuiet = false;
}

void LoudnessMeter::measureInput (const float* const* x, int32_t channels, int32_t n) noexcept
{
    inputMeasured = false;
    if (n <= 0 || channels <= 0 || x == nullptr)
        return;
    const int32_t k = std::min (channels, 2);
    // The line holds ringSize >= delay samples per channel (setDelay and changeDelay see to it).
    const bool delayed = delay > 0;
    double blockSum = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        double p = 0.0;
        for (int32_t j = 0; j < k; ++j)
        {
            auto& cascade = filters[0][(size_t) j];
            double y = cascade[1].process (cascade[0].process (finiteOrZero (x[j][i])));
            if (delayed)
            {
                // The sample written `delay` samples ago is read before this one takes a slot, which
                // may be the same slot when the line is exactly as long as the delay. Before that
                // many samples have arrived the index wraps to the (zeroed) end of the line.
                const int32_t slot = (count - delay + ringSize) % ringSize;
                const double older = delayLine[2 * static_cast<size_t> (slot) + (size_t) j];
                delayLine[2 * static_cast<size_t> (count) + (size_t) j] = y;
                y = older;
            }
            p += y * y;
        }
        if (delayed)
            count = count + 1 >= ringSize ? 0 : count + 1;
        inputPower += (p / k - inputPower) * coef;
        blockSum += std::sqrt (inputPower);
    }
    blockInputSum = blockSum;
    blockInputMean = blockSum / n;
    inputMeasured = true;
}

void LoudnessMeter::measureOutput (const float* const* x, int32_t channels, int32_t n) noexcept
{
    if (! inputMeasured || n <= 0 || channels <= 0 || x == nullptr)
        return;
    inputMeasured = false;
    const int32_t k = std::min (channels, 2);

    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
    {
        double p = 0.0;
        for (int32_t j = 0; j < k; ++j)
        {
            auto& cascade = filters[1][(size_t) j];
            const double y = cascade[1].process (cascade[0].process (finiteOrZero (x[j][i])));
            p += y * y;
        }
        outputPower += (p / k - outputPower) * coef;
        sum += std::sqrt (outputPower);
    }

    inputSilent = silenceLevel > blockInputMean;
    if (inputSilent)
    {
        silentRun += n;
        if (silentRun >= silenceHold && state != idle)
        {
            state = idle;
            clearWindow();
            outputActive = 0.0;
            active = 0.0;
        }
        return;
    }
    silentRun = 0.0;

    if (state == idle)
    {
        active += n;
        if (sum / n >= silenceLevel)
            outputActive += n;
        else
            outputActive = 0.0;
        if (! (outputActive >= activeSeconds || active >= startSamples))
            return;
        state = measuring;
        clearWindow();
    }

    accumulate (blockInputSum, sum, n);

    if (state == measuring && samplesInWindow >= readySamples)
        state = ready;
    windowQuiet = samplesInWindow > 0 && lowLevel > inputWindowSum / samplesInWindow;
}

void LoudnessMeter::dropOldestSlot() noexcept
{
    const int32_t e = entries();
    const auto oldest = static_cast<size_t> ((e + writeSlot - usedSlots) % e);
    inputWindowSum -= inputSums[oldest];
    outputWindowSum -= outputSums[oldest];
    --usedSlots;
    samplesInWindow -= subBlock;
}

void LoudnessMeter::accumulate (double a, double b, int32_t n) noexcept
{
    const int32_t e = entries();
    if (e <= 0 || n <= 0)
        return;
    int32_t remaining = n;
    while (remaining > 0)
    {
        const int32_t m = std::min (subBlock - subBlockSamples, remaining);
        const double share = static_cast<double> (m) / n;
        inputPart += share * a;
        outputPart += share * b;
        subBlockSamples += m;
        remaining -= m;
        if (subBlockSamples < subBlock)
            continue;

        if (usedSlots >= e)
            dropOldestSlot();
        inputSums[(size_t) writeSlot] = inputPart;
        outputSums[(size_t) writeSlot] = outputPart;
        inputWindowSum += inputPart;
        outputWindowSum += outputPart;
        writeSlot = (writeSlot + 1) % e;
        ++usedSlots;
        samplesInWindow += subBlock;
        while (samplesInWindow - subBlock >= windowSamples && usedSlots > 1)
            dropOldestSlot();

        // The running sums drift by rounding; a full recount now and then bounds that.
        if (++recountCounter >= e)
        {
            recountCounter = 0;
            inputWindowSum = outputWindowSum = 0.0;
            for (int32_t u = 0; u < usedSlots; ++u)
            {
                const auto slot = static_cast<size_t> ((e + writeSlot - usedSlots + u) % e);
                inputWindowSum += inputSums[slot];
                outputWindowSum += outputSums[slot];
            }
        }

        inputPart = outputPart = 0.0;
        subBlockSamples = 0;
    }
}

float LoudnessMeter::levelDifferenceDb() const noexcept
{
    if (samplesInWindow <= 0)
        return 0.0f;
    return static_cast<float> (20.0 * std::log10 (std::max (1e-12, inputWindowSum / std::max (outputWindowSum, 1e-20))));
}
} // namespace Pellucida
