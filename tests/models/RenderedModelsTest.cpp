// The shipped models in the built bundle, rendered with pellucida-render as a user runs it:
// a steady tone is reduced as on the CPU path (the reference's figure is printed alongside).
#include "GainAgreement.h"
#include "HeldOutSignals.h"
#include "ShippedModel.h"

#include "Artefacts.h"
#include "RenderRun.h"
#include "TempFolder.h"
#include "WavFile.h"
#include "core/model/OnnxRuntimeLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Pellucida::models
{
namespace
{
/** Level of output over input in dB, both measured over [from, to). */
float levelRatioDb (const float* input, const float* output, int from, int to)
{
    // Sums of squares, accumulated in double; since both sums cover the same span, their ratio is
    // the ratio of mean powers.
    double in = 0.0, out = 0.0;
    for (int i = from; i < to; ++i)
    {
        in += double (input[i]) * input[i];
        out += double (output[i]) * output[i];
    }
    // 10·log10 because the sums hold squared amplitudes: an output at half the input's amplitude
    // gives 10·log10(0.25) ≈ -6.02 dB.
    return float (10.0 * std::log10 (out / in));
}

/** The Gain knob's display number 30 is -10.14 dB on the parameter, which the engine applies as
    -0.14 dB of output gain. */
constexpr const char* nearUnityGain = "outputgain=30";
// Subtracted from the rendered level, so that it can be compared with the CPU path, where no
// output gain is applied.
constexpr float nearUnityGainDb = -0.14f;
} // namespace

TEST (RenderedModels, SteadyToneIsReducedAsOnTheCpuPath)
{
    // ONNX Runtime must be loaded before any ShippedModel is built; on failure the test stops with
    // the loader's reason.
    ASSERT_TRUE (OnnxRuntimeLibrary::loadFile (PELLUCIDA_MODELS_ORT_LIBRARY)) << OnnxRuntimeLibrary::failureReason();

    for (const auto rate : { 44100, 96000 })
    {
        // Both rates are in ShippedModel's family table; any other rate would make this
        // constructor throw.
        ShippedModel cpu (bundleResourceFolder(), rate);
        // One second (rate samples) of 1 kHz at -3 dBFS peak.
        const auto tone = sine (rate, 1000.0, -3.0f, rate);

        for (const auto* mode : { "Comp", "Limit" })
            for (const auto reduction : { 0, 50, 100 })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz " + mode + " reduction " + std::to_string (reduction));
                e2e::TempFolder temp;
                // One channel of exactly rate samples at that rate, so the output's length can be
                // checked against it.
                render::WavAudio input { juce::AudioBuffer<float> (1, rate), double (rate) };
                std::copy (tone.begin(), tone.end(), input.samples.getWritePointer (0));
                juce::String error;
                ASSERT_TRUE (render::writeWavFile (temp.file ("in.wav"), input, error)) << error;

                const auto run = e2e::runRenderTool ({ "--bundle", e2e::builtBundle().getFullPathName(),
                                                       "--out", temp.file ("out.wav").getFullPathName(),
                                                       "--param", juce::String ("mode=") + mode,
                                                       "--param", "reduction=" + juce::String (reduction),
                                                       "--param", nearUnityGain,
                                                       temp.file ("in.wav").getFullPathName() });
                ASSERT_EQ (run.exitCode, 0) << run.output;

                render::WavAudio output;
                ASSERT_TRUE (render::readWavFile (temp.file ("out.wav"), output, error)) << error;
                // Asserted, because the windows measured below index up to 0.9 × rate samples into
                // the output.
                ASSERT_EQ (output.samples.getNumSamples(), rate);

                // The steady part, well after the onset and the plug-in's latency.
                const auto rendered = levelRatioDb (tone.data(), output.samples.getReadPointer (0), rate / 2, rate * 9 / 10)
                                    - nearUnityGainDb;

                // Comp conditions as 0 and Limit as 1; the Reduction parameter's 0 to 100 becomes
                // 0 to 1.
                const auto modeValue = std::string (mode) == "Limit" ? 1.0f : 0.0f;
                cpu.condition (modeValue, float (reduction) / 100.0f);
                // process starts from a zero state on each call, so the earlier settings of the
                // loop do not carry into this one.
                const auto onCpu = cpu.process (tone);
                const auto cpuGain = levelRatioDb (tone.data(), onCpu.data(), rate / 2, rate * 9 / 10);

                // The reference's per-sample gains in dB are applied to the tone as linear
                // factors, so that it is measured over the same window as the other two.
                const auto referenceGains = referenceGainDb (tone, rate, modeValue, float (reduction) / 100.0f);
                std::vector<float> referenceOutput (tone.size());
                for (size_t i = 0; i < tone.size(); ++i)
                    referenceOutput[i] = tone[i] * std::pow (10.0f, referenceGains[i] / 20.0f);
                const auto referenceGain = levelRatioDb (tone.data(), referenceOutput.data(), rate / 2, rate * 9 / 10);

                std::printf ("%d Hz %-5s reduction %3d: rendered %.2f dB, CPU path %.2f dB, reference %.2f dB\n", rate, mode,
                             reduction, rendered, cpuGain, referenceGain);
                // Only the CPU path's figure is checked against; the reference's is printed. At
                // Reduction 0 the tone must pass within 0.5 dB, and otherwise be reduced by more
                // than 3 dB.
                EXPECT_NEAR (rendered, cpuGain, 0.25f);
                if (reduction == 0)
                    EXPECT_NEAR (rendered, 0.0f, 0.5f);
                else
                    EXPECT_LT (rendered, -3.0f);
            }
    }
}
} // namespace Pellucida::models
