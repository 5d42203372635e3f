#pragma once

// What the engine tests share: the runtime, generated model sets in temporary folders, an engine
// driven tick by tick from the test thread, and streaming through it. Only the engine and the
// framework's core and audio basics: no processor, no editor.

#include "core/model/OnnxRuntimeLibrary.h"
#include "core/model/OrtAudioModel.h"
#include "core/model/OrtHyperModel.h"
#include "core/engine/PellucidaCompressor.h"
#include "tools/modelgen/ModelGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Pellucida::enginetest
{
/** Loads the runtime the tests were built against (once per process). */
inline void loadRuntime()
{
    ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_TEST_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();
}

/** The generated pairs, made once per process. */
inline const modelgen::GeneratedPair& passthroughPair()
{
    static const auto pair = modelgen::makePassthroughPair();
    return pair;
}

inline const modelgen::GeneratedPair& gainPair()
{
    static const auto pair = modelgen::makeGainPair();
    return pair;
}

/** A fresh folder holding the eight resource files, deleted with the object. */
class ModelFolder
{
public:
    explicit ModelFolder (const modelgen::GeneratedPair& pair)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("pellucida-engine-" + juce::Uuid().toDashedString()))
    {
        std::string error;
        written = modelgen::writeResourceSet (path(), pair, error);
        EXPECT_TRUE (written) << error;
    }

    ~ModelFolder() { folder.deleteRecursively(); }

    std::string path() const { return folder.getFullPathName().toStdString(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }

    ModelFolder (const ModelFolder&) = delete;
    ModelFolder& operator= (const ModelFolder&) = delete;

private:
    juce::File folder;
    bool written = false;
};

/** Deterministic noise in [-amplitude, amplitude]. */
inline std::vector<float> noise (size_t count, int64_t seed, float amplitude = 0.5f)
{
    juce::Random random (seed);
    std::vector<float> values (count);
    for (auto& v : values)
        v = (random.nextFloat() * 2.0f - 1.0f) * amplitude;
    return values;
}

inline std::vector<float> sine (size_t count, double frequency, double rate, float amplitude = 0.5f)
{
    std::vector<float> values (count);
    for (size_t i = 0; i < count; ++i)
        values[i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate);
    return values;
}

/** An engine set up as the processor sets it up, reading its models from `folder`. Its tick is
    not on a thread of its own: the test calls tick() between blocks, so every step happens at a
    known point. Output gain 0 dB, auto gain off. */
struct TestEngine
{
    PellucidaCompressor engine;
    int alerts = 0;

    explicit TestEngine (const std::string& folder)
    {
        engine.resourceOverrideFolder = folder;
        engine.buildResourcePaths ("/nonexistent");
        engine.allocateEngineBuffers();
        engine.hyperInput.assign (2, 0.0f);
        engine.showUnsupportedRateAlert = [this] (double) { ++alerts; };
        engine.autoGainEnabled = false;
        engine.outputGainDb = -10.0f; // 0 dB of gain at the end of the engine
        engine.appliedMakeupDb = 0.0f;
    }

    void tick() { engine.engineTick(); }

    bool process (juce::AudioBuffer<float>& buffer, double rate)
    {
        return engine.resampling ? engine.processResampledBlock (buffer, rate) : engine.processEngineBlock (buffer, rate);
    }

    /** First tick, preparation, then silent blocks and ticks until a block is processed; the
        stream is then restarted, so that the next block is the first of a fresh stream. */
    ::testing::AssertionResult start (double rate, int maxBlock, int channels)
    {
        tick();
        engine.prepareEngine (rate, maxBlock, 2);
        juce::AudioBuffer<float> silence (channels, maxBlock);
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            silence.clear();
            if (process (silence, rate))
            {
                engine.restartStreaming();
                return ::testing::AssertionSuccess();
            }
            tick();
        }
        return ::testing::AssertionFailure() << "the engine did not start processing at " << rate << " Hz";
    }
};

/** Input and output of a run, channel by channel, and whether each block was processed. */
struct Run
{
    std::vector<std::vector<float>> input, output;
    std::vector<bool> processed;
    std::vector<int> blockStarts;
};

/** Streams `input` (channels x samples) through `blockFor (index)`-sized blocks with
    `process (buffer)`; `between (index)` runs before each block. */
template <typename Process, typename BlockSize, typename Between>
Run stream (const std::vector<std::vector<float>>& input, Process&& process, BlockSize&& blockFor, Between&& between)
{
    Run run;
    run.input = input;
    const int channels = (int) input.size();
    const size_t length = input[0].size();
    run.output.resize ((size_t) channels);
    for (auto& channel : run.output)
        channel.assign (length, 0.0f);
    size_t position = 0;
    for (int index = 0; position < length; ++index)
    {
        const int n = (int) std::min<size_t> ((size_t) blockFor (index), length - position);
        between (index);
        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy_n (input[(size_t) c].begin() + (long) position, n, buffer.getWritePointer (c));
        run.blockStarts.push_back ((int) position);
        run.processed.push_back (process (buffer));
        for (int c = 0; c < channels; ++c)
            std::copy_n (buffer.getReadPointer (c), n, run.output[(size_t) c].begin() + (long) position);
        position += (size_t) n;
    }
    return run;
}

/** Success when output[c][t] == expected[c][t - delay] (0 before the start) for t in [from, to). */
inline ::testing::AssertionResult isDelayed (const std::vector<std::vector<float>>& output,
                                             const std::vector<std::vector<float>>& expected, int delay, size_t from,
                                             size_t to = SIZE_MAX)
{
    for (size_t c = 0; c < output.size(); ++c)
        for (size_t t = from; t < std::min (to, output[c].size()); ++t)
        {
            const float want = t >= (size_t) delay ? expected[c][t - (size_t) delay] : 0.0f;
            if (output[c][t] != want)
                return ::testing::AssertionFailure() << "channel " << c << " sample " << t << ": " << output[c][t]
                                                     << " != " << want;
        }
    return ::testing::AssertionSuccess();
}

/** For an output that is its input times a gain that moves (a model of constant gain, and the
    processor's fades between it and the dry signal): the largest change of that gain from one
    sample to the next over t in [from, to), all channels, where the input is at least `floor`
    at both samples (the gain is output[t] / input[t - delay]). A jump between processed and dry
    output shows as a step the size of the difference of their gains. */
inline float largestGainStep (const std::vector<std::vector<float>>& output, const std::vector<std::vector<float>>& input,
                              int delay, size_t from, size_t to, float floor = 0.05f)
{
    float largest = 0.0f;
    for (size_t c = 0; c < output.size(); ++c)
        for (size_t t = std::max (from, (size_t) delay + 1); t < std::min (to, output[c].size()); ++t)
        {
            const float x0 = input[c][t - 1 - (size_t) delay], x1 = input[c][t - (size_t) delay];
            if (std::abs (x0) < floor || std::abs (x1) < floor)
                continue;
            largest = std::max (largest, std::abs (output[c][t] / x1 - output[c][t - 1] / x0));
        }
    return largest;
}

/** Largest |output[t] - expected[t - delay]| over t in [from, to), all channels. */
inline float largestError (const std::vector<std::vector<float>>& output, const std::vector<std::vector<float>>& expected,
                           int delay, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t c = 0; c < output.size(); ++c)
        for (size_t t = from; t < std::min (to, output[c].size()); ++t)
            largest = std::max (largest, std::abs (output[c][t] - expected[c][t - (size_t) delay]));
    return largest;
}
} // namespace Pellucida::enginetest
