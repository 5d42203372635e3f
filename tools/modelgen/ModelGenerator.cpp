/*
 * Produces serialized pairs of hypernetwork and effect models. Each public maker derives a layout
 * from options or reads one from trained weights, and fills `NetworkWeights`. `makePair` then
 * builds both ONNX graphs and serializes them. Every serialized model is re-parsed and checked by
 * `validateModel` before it is returned, and any failure throws `logic_error`. `gainModelGain`
 * repeats the hypernetwork's gain arithmetic in C++. `coverageOptions` derives the two structures
 * used by the random models.
 */
#include "tools/modelgen/ModelGenerator.h"

#include "tools/modelgen/EffectGraph.h"
#include "tools/modelgen/HyperGraph.h"
#include "tools/modelgen/NetworkWeights.h"
#include "tools/modelgen/TrainedWeights.h"

#include <onnx/checker.h>
#include <onnx/shape_inference/implementation.h>

#include <stdexcept>

namespace Pellucida::modelgen
{
namespace
{
// The serialized bytes are passed through `validateModel`, so the bytes that were checked are
// exactly the bytes returned.
std::vector<uint8_t> serialize (const onnx::ModelProto& model)
{
    std::string bytes;
    if (! model.SerializeToString (&bytes))
        throw std::logic_error ("model could not be serialized");

    std::vector<uint8_t> result (bytes.begin(), bytes.end());
    std::string error;
    if (! validateModel (result, error))
        throw std::logic_error ("generated model is not valid: " + error);
    return result;
}

GeneratedPair makePair (const NetworkLayout& layout, const NetworkWeights& weights)
{
    // The pair holds the hypernetwork model first and the effect model second.
    return { serialize (buildHyperModel (layout, weights)), serialize (buildEffectModel (layout, weights)) };
}

/** C1 and UC2 carry the audio: plain layers without activation. */
ModelOptions withCopyPath (ModelOptions options)
{
    // In both C1 and UC2 the code turns off `separable` and sets the activation to `none`.
    for (auto slot : { slotC1, slotUC2 })
    {
        options.layers[(size_t) slot].separable = false;
        options.layers[(size_t) slot].activation = Activation::none;
    }
    return options;
}
} // namespace

GeneratedPair makePassthroughPair (const ModelOptions& options)
{
    const auto layout = makeLayout (withCopyPath (options));
    NetworkWeights weights (layout);
    setPassthroughWeights (layout, weights);
    return makePair (layout, weights);
}

GeneratedPair makeGainPair (const ModelOptions& options)
{
    auto dynamicOptions = withCopyPath (options);
    // Dynamic weights are forced because a static layout's hypernetwork only forwards the
    // conditioning and never computes a gain.
    dynamicOptions.staticWeights = false;

    const auto layout = makeLayout (dynamicOptions);
    NetworkWeights weights (layout);
    setPassthroughWeights (layout, weights);
    // C1's copy taps become the gain; everything downstream copies exactly.
    weights.layer (slotC1, false, false).gainScaled = true;
    return makePair (layout, weights);
}

float gainModelGain (float mode, float reduction)
{
    // The same float operations, in the same order, as the gain model's hypernetwork.
    const float scaled = mode * 0.25f;
    const float slope = scaled + 0.5f;
    const float amount = reduction * slope;
    return 1.0f - amount;
}

GeneratedPair makeRandomPair (const ModelOptions& options, uint32_t seed)
{
    const auto layout = makeLayout (options);
    NetworkWeights weights (layout);
    // The last argument passes whether the layout is dynamic, that is, not `staticWeights`.
    setRandomWeights (layout, weights, seed, ! options.staticWeights);
    return makePair (layout, weights);
}

GeneratedPair makeTrainedPair (const std::string& weightFile)
{
    return makeTrainedPair (readTrainedWeights (weightFile));
}

GeneratedPair makeTrainedPair (const TrainedWeights& trained)
{
    return makePair (trained.layout, trained.weights);
}

std::string trainedWeightFileName (int sampleRate)
{
    return std::to_string (sampleRate) + ".pcw";
}

ModelOptions coverageOptions (int variant)
{
    if (variant != 0 && variant != 1)
        throw std::invalid_argument ("coverage variant must be 0 or 1");

    ModelOptions options;
    options.baseChannels = 4;
    options.withOutputLayer = variant == 0;
    options.staticWeights = variant == 1;
    options.downFactors = variant == 0 ? std::array<int, 4> { 2, 4, 8, 4 } : std::array<int, 4> { 8, 2, 4, 4 };

    for (int slot = 0; slot < slotCount; ++slot)
    {
        auto& layer = options.layers[(size_t) slot];
        // The kernel cycles through 1..4 with the slot. For variant 0, slot 0 gets 1, slot 3 gets
        // 4 and slot 4 gets 1 again, and variant 1 shifts each by one. The activation cycles
        // through enumerator values 0..2, with the pointwise activation one step ahead, so within
        // a slot the two always differ.
        layer.kernel = 1 + (slot + variant) % 4;
        layer.activation = Activation ((slot + variant) % 3);
        layer.pointwiseActivation = Activation ((slot + variant + 1) % 3);
    }

    const auto separable = variant == 0 ? std::array<int, 2> { slotUC5, slotUC3 } : std::array<int, 2> { slotUC4, slotUC2 };
    for (auto slot : separable)
        options.layers[(size_t) slot].separable = true;

    return options;
}

bool validateModel (const std::vector<uint8_t>& modelBytes, std::string& error)
{
    onnx::ModelProto model;
    // Bytes that do not parse as a ModelProto fail here with "not an ONNX model".
    if (! model.ParseFromArray (modelBytes.data(), (int) modelBytes.size()))
    {
        error = "not an ONNX model";
        return false;
    }

    try
    {
        onnx::checker::check_model (model);
        // Strict shape inference: every node's inputs must fit, and inferred shapes must agree
        // with the declared inputs and outputs.
        onnx::shape_inference::InferShapes (model, onnx::OpSchemaRegistry::Instance(),
                                            onnx::ShapeInferenceOptions (true, 1, false));
    }
    catch (const std::exception& e)
    {
        // Any exception from the checker or from shape inference becomes the error text, and the
        // function returns false.
        error = e.what();
        return false;
    }

    return true;
}
} // namespace Pellucida::modelgen
