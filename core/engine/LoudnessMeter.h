#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Pellucida
{
/** The K-weighted level (ITU-R BS.1770 weighting) of the engine's input and of its output over a
    sliding window, and their difference in dB: what auto gain needs to bring the output level
    back to the input level.

    The input is measured through a delay line of the engine's latency, so that each input sample
    meets the output sample it became. Levels are smoothed mean squares (13 ms at the engine's
    settings); the window holds the sums of their square roots in 256-sample sub-blocks, so its
    cost per block does not depend on its length.

    States: idle (0) until the output has been active long enough or anything has run for a
    while, measuring (1) until enough seconds are in the window, ready (2). A long enough run of
    silent input returns it to idle.

    Lifecycle: prepareLoudnessMeter and setDelay allocate (the prepare step). reset, clearWindow,
    changeDelay, measureInput and measureOutput never allocate, lock or wait (the audio thread).
    Threads: everything runs on the audio thread except preparation, which never runs while a
    block is being measured. */
class LoudnessMeter
{
public:
    /** One biquad of a K-weighting cascade (transposed direct form II). */
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;

        double process (double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    /** Stage 1 (high shelf) then stage 2 (high pass). */
    using Cascade = std::array<Biquad, 2>;

    static constexpr int32_t subBlock = 256;
    static constexpr int32_t idle = 0;
    static constexpr int32_t measuring = 1;
    static constexpr int32_t ready = 2;

    /** Designs the K-weighting for `rate`, sizes the window (windowSeconds long, ready after
        min(windowSeconds, readySeconds)), sets the thresholds and times, keeps the current delay
        and resets. Allocates. */
    void prepareLoudnessMeter (double rate, double windowSeconds, double activeSecondsValue, double silenceHoldSeconds,
                               double lowDb, double silenceDb, double readySeconds, double smoothingSeconds);

    /** delay := max(current, 0); the delay line holds max(1, delay, maximum) samples per channel,
        all zero. Allocates. */
    void setDelay (int32_t current, int32_t maximum);

    /** Audio-thread delay change: the delay becomes `current` clamped to 0..the line's length,
        without reallocating. A different delay zeroes the line, clears the window and sends a
        ready meter back to measuring. Returns true when the delay changed. */
    bool changeDelay (int32_t current) noexcept;

    /** Filters, delay line and window cleared; back to idle. */
    void reset() noexcept;

    /** Empties the window (both rings, sums and the sub-block in progress). */
    void clearWindow() noexcept;

    /** Measures a block of the engine's input (up to two channels are used). Non-finite samples
        count as silence. */
    void measureInput (const float* const* x, int32_t channels, int32_t n) noexcept;

    /** Measures the same block after processing; only after a measureInput. Moves the states. */
    void measureOutput (const float* const* x, int32_t channels, int32_t n) noexcept;

    /** Input level over output level of the window in dB; 0 while the window is empty. */
    float levelDifferenceDb() const noexcept;

    /** Samples of the delay line per channel. */
    int32_t getRingSize() const noexcept { return ringSize; }

    // Filters: [signal][channel], signal 0 the input, 1 the output.
    std::array<std::array<Cascade, 2>, 2> filters {};
    Biquad shelfCoefficients;
    Biquad highPassCoefficients;

    double rate = 48000.0;
    double coef = 0.0;
    double inputPower = 0.0;
    double outputPower = 0.0;

    // Input delay line, channel-interleaved, with its write position.
    std::vector<double> delayLine = std::vector<double> (2, 0.0);
    int32_t count = 0;
    int32_t delay = 0;
    int32_t ringSize = 1;

    // The window: sums of 256-sample sub-blocks.
    std::vector<double> inputSums;
    std::vector<double> outputSums;
    int32_t writeSlot = 0;
    int32_t usedSlots = 0;
    int32_t samplesInWindow = 0;
    int32_t recountCounter = 0;
    int32_t windowSamples = 240000;
    int32_t readySamples = 96000;
    double inputWindowSum = 0.0;
    double outputWindowSum = 0.0;

    // The sub-block in progress.
    double inputPart = 0.0;
    double outputPart = 0.0;
    int32_t subBlockSamples = 0;

    double blockInputSum = 0.0;
    double blockInputMean = 0.0;

    int32_t state = idle;
    double activeSeconds = 9600.0; // in samples
    double silenceHold = 19200.0;  // in samples
    double startSamples = 72000.0;
    double outputActive = 0.0;
    double active = 0.0;
    double silentRun = 0.0;
    double lowLevel = 0.001;
    double silenceLevel = 0.00032;
    bool inputSilent = true;
    bool windowQuiet = false;
    bool inputMeasured = false;

private:
    void accumulate (double a, double b, int32_t n) noexcept;
    void dropOldestSlot() noexcept;
    int32_t entries() const noexcept { return static_cast<int32_t> (inputSums.size()); }
};
} // namespace Pellucida
