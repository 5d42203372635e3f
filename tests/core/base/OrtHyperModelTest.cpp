/*
 * Tests the hypernetwork wrapper against generated model pairs. Its one input is a 1x2
 * conditioning vector holding mode and reduction. Its outputs must match the effect network's
 * weight inputs one for one, in name, shape and size. Running it must give finite outputs of the
 * described shapes, which change with the conditioning and repeat when the conditioning repeats.
 * Through RunningPair, a gain pair must scale audio by the gain the generator predicts, and bad
 * input lists or bad bytes must raise Ort::Exception.
 */
#include "OrtModelTestSupport.h"

#include <string>

using namespace Pellucida;
using namespace Pellucida::testing;

namespace
{
// Adds nothing of its own; each test gets the base fixture's SetUp, which loads the runtime
// library and fails the test if it cannot.
class OrtHyperModelTest : public OrtModelTest
{
};

// Copies each output element by element into an owned vector, so the results of separate runs
// compare by content rather than by pointer.
std::vector<std::vector<float>> runOn (OrtHyperModel& model, float mode, float reduction)
{
    const float conditioning[2] = { mode, reduction };
    // run takes one pointer per model input; the single input here is the two-float conditioning
    // array.
    const float* inputs[] = { conditioning };
    std::vector<std::vector<float>> result;
    for (const auto& output : model.run (inputs))
        result.emplace_back (output.data, output.data + output.elementCount);
    return result;
}
} // namespace

TEST_F (OrtHyperModelTest, DescribesOneWeightTensorPerEffectNetworkWeightInput)
{
    // The pair is random (coverage options 0, seed 1), so the test checks how the two models
    // relate rather than fixed counts.
    const auto pair = modelgen::makeRandomPair (modelgen::coverageOptions (0), 1);
    OrtHyperModel hyper (pair.hyperModel.data(), pair.hyperModel.size());
    OrtAudioModel audio (pair.effectModel.data(), pair.effectModel.size());

    ASSERT_EQ (hyper.getNumInputs(), 1u);
    EXPECT_EQ (hyper.getInputShape (0), (std::vector<int64_t> { 1, 2 }));
    EXPECT_EQ (hyper.getInputElementCount (0), 2);

    // The outputs match the effect network's weight inputs, which sit between the 14 state
    // inputs and the audio.
    const auto stateInputs = static_cast<std::size_t> (audio.getNumStateInputs());
    // The audio is the last input, hence the minus 1: an effect network with 14 state inputs and
    // 20 inputs in all leaves 20 - 14 - 1 = 5 weight inputs, and so 5 hypernetwork outputs.
    ASSERT_EQ (hyper.getNumOutputs(), audio.getNumInputs() - stateInputs - 1);
    ASSERT_EQ (hyper.getWeightTensors().size(), hyper.getNumOutputs());
    for (std::size_t i = 0; i < hyper.getNumOutputs(); ++i)
    {
        SCOPED_TRACE ("output " + std::to_string (i));
        EXPECT_EQ (hyper.getOutputName (i), audio.getInputName (stateInputs + i));
        EXPECT_EQ (hyper.getOutputShape (i), audio.getInputShape (stateInputs + i));
        EXPECT_EQ (hyper.getOutputElementCount (i), audio.getInputElementCount (stateInputs + i));
        // Each weight tensor holds exactly one output's elements, which RunningPair::condition
        // relies on when it copies the outputs in.
        EXPECT_EQ (static_cast<int64_t> (hyper.getWeightTensors()[i].size()), hyper.getOutputElementCount (i));
    }
}

TEST_F (OrtHyperModelTest, RunReturnsEveryOutputWithItsShape)
{
    const auto pair = modelgen::makeRandomPair (modelgen::coverageOptions (0), 2);
    OrtHyperModel hyper (pair.hyperModel.data(), pair.hyperModel.size());

    const float conditioning[2] = { 1.0f, 0.3f };
    const float* inputs[] = { conditioning };
    const auto outputs = hyper.run (inputs);
    ASSERT_EQ (outputs.size(), hyper.getNumOutputs());
    for (std::size_t i = 0; i < outputs.size(); ++i)
    {
        SCOPED_TRACE ("output " + std::to_string (i));
        EXPECT_EQ (outputs[i].shape, hyper.getOutputShape (i));
        EXPECT_EQ (outputs[i].elementCount, hyper.getOutputElementCount (i));
        // A fatal assertion, so the finiteness check below never builds a span over a null
        // pointer.
        ASSERT_NE (outputs[i].data, nullptr);
        EXPECT_TRUE (allFinite ({ outputs[i].data, static_cast<std::size_t> (outputs[i].elementCount) }));
    }

    // Every weight of this hypernetwork depends on the conditioning.
    const auto a = runOn (hyper, 0.0f, 0.2f);
    // Changing the reduction alone and the mode alone must each change the outputs; rerunning the
    // first conditioning must reproduce a exactly, so the differences come from the inputs and not
    // from run-to-run variation.
    const auto b = runOn (hyper, 0.0f, 0.9f);
    const auto c = runOn (hyper, 1.0f, 0.2f);
    EXPECT_NE (a, b);
    EXPECT_NE (a, c);
    EXPECT_EQ (runOn (hyper, 0.0f, 0.2f), a);
}

TEST_F (OrtHyperModelTest, ConditioningSetsTheGainOfTheEffectNetwork)
{
    struct Case
    {
        float mode;
        float reduction;
    };
    // Covers both modes and reductions of 0, 0.6 and 1; the first and last cases give the gain
    // extremes checked after the loop.
    const Case cases[] = { { 0.0f, 0.0f }, { 0.0f, 0.6f }, { 0.0f, 1.0f }, { 1.0f, 0.6f }, { 1.0f, 1.0f } };

    // The test expects the gain pair's output to be the input times gainModelGain (mode,
    // reduction), sample for sample.
    RunningPair pair (modelgen::makeGainPair());
    const int32_t length = 768;
    const auto input = noise (length, 9);

    std::vector<float> gains;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mode " + std::to_string (c.mode) + ", reduction " + std::to_string (c.reduction));
        // The same pair is reconditioned for each case, so the loop also shows the weights are
        // replaced rather than kept from the previous case.
        pair.condition (c.mode, c.reduction);
        const float gain = modelgen::gainModelGain (c.mode, c.reduction);
        const auto output = pair.run (input, length);
        ASSERT_EQ (output.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_FLOAT_EQ (output[i], input[i] * gain) << "sample " << i;
        gains.push_back (gain);
    }

    // The cases really ask for different gains (1 down to 0.25).
    EXPECT_FLOAT_EQ (gains.front(), 1.0f);
    EXPECT_FLOAT_EQ (gains.back(), 0.25f);
    // Cases 1 and 3 share reduction 0.6 but differ in mode, so unequal gains show that the mode
    // matters as well.
    EXPECT_NE (gains[1], gains[3]);
}

TEST_F (OrtHyperModelTest, RefusesBadInputsAndBadBytes)
{
    const auto pair = modelgen::makeGainPair();
    OrtHyperModel hyper (pair.hyperModel.data(), pair.hyperModel.size());

    const float conditioning[2] = { 0.0f, 0.5f };
    // An empty list, two inputs and a null pointer each break the one-input contract and must
    // raise rather than crash.
    const float* none[] = { nullptr };
    const float* two[] = { conditioning, conditioning };
    EXPECT_THROW (hyper.run (std::span<const float* const> {}), Ort::Exception);
    EXPECT_THROW (hyper.run (two), Ort::Exception);
    EXPECT_THROW (hyper.run (none), Ort::Exception);

    // A repeated-byte buffer, a valid model cut in half and no bytes at all must each fail at
    // construction.
    const std::vector<uint8_t> junk (500, 0xa5);
    EXPECT_THROW (OrtHyperModel (junk.data(), junk.size()), Ort::Exception);
    EXPECT_THROW (OrtHyperModel (pair.hyperModel.data(), pair.hyperModel.size() / 2), Ort::Exception);
    EXPECT_THROW (OrtHyperModel (nullptr, 0), Ort::Exception);
}
