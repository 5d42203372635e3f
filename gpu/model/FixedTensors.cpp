/*
 * Checks and collects the non-layer tensors of an effect model. fixedTensorFloatCount derives each
 * tensor's expected float count from the description's base width J, its resampling factors and
 * its I/O channels. readFixedTensors looks each tensor up by name among a decoded graph's
 * initializers and compares the count. Only when every tensor matches does it hand the set to the
 * caller.
 */
#include "gpu/model/FixedTensors.h"

namespace Pellucida::gpu
{
int64_t fixedTensorFloatCount (const ModelDesc& desc, int index)
{
    const int64_t j = desc.baseChannels;
    const auto& f = desc.resampleFactors;
    switch (index)
    {
        // Learned resamplers: J = 16 with f0 = 4 expects 64 floats for tensor 0, and f2 = 4
        // expects 256 for tensor 1.
        case 0: return j * f[0];
        case 1: return 4 * j * f[2];
        case 2: return 8 * j * f[5];
        case 3: return 2 * j * f[7];
        case format::fixedTensorCount - 2: return j * desc.ioChannels;
        case format::fixedTensorCount - 1: return desc.ioChannels;
        default: break;
    }
    // Negative indices and indices past the head fall through the first switch and end here.
    if (index < 4 || index >= format::fixedTensorCount)
        return 0;

    const int level = (index - 4) / format::gateTensorCount;
    // Gate width halves per level: J = 16 gives C = 128, H = 64 at level 0, so w1 holds 8192
    // floats; level 1 gives C = 64, H = 32.
    const int64_t c = (8 * j) >> level, h = c / 2;
    switch ((index - 4) % format::gateTensorCount)
    {
        case format::gateW1: case format::gateW2: return h * c;
        case format::gateB1: case format::gateB2: case format::gateW3: return h;
        default: return 1;
    }
}

bool readFixedTensors (const OnnxGraph& graph, const ModelDesc& desc, FixedTensors& fixed, std::string* error)
{
    // Filling a local copy leaves `fixed` untouched when any tensor fails the check.
    FixedTensors result;
    for (int i = 0; i < format::fixedTensorCount; ++i)
    {
        const auto name = format::fixedTensorName (i);
        const auto* tensor = graph.findInitializer (name);
        if (tensor == nullptr || (int64_t) tensor->values.size() != fixedTensorFloatCount (desc, i))
        {
            if (error != nullptr)
                *error = "fixed tensor " + std::to_string (i) + (tensor == nullptr ? " missing" : " has the wrong size");
            return false;
        }
        // Copies the initializer's floats, so the result does not depend on the graph's lifetime.
        result.values[(size_t) i] = tensor->values;
    }
    fixed = std::move (result);
    return true;
}

bool readFixedTensors (const uint8_t* bytes, std::size_t size, const ModelDesc& desc, FixedTensors& fixed, std::string* error)
{
    OnnxGraph graph;
    if (! readModelProto (bytes, size, graph))
    {
        if (error != nullptr)
            *error = "not an ONNX ModelProto";
        return false;
    }
    return readFixedTensors (graph, desc, fixed, error);
}
} // namespace Pellucida::gpu
