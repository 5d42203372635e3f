#pragma once

#include <onnx/onnx_pb.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Pellucida::modelgen::test
{
/** What the program's ONNX reader makes of an effect network, worked out on the decoded
    model with the reader's rules: op types and module names by the shared literal table,
    activations by the nodes consuming a layer's convolution, weights by "_k"/"_b" inputs or
    initializers, state by "_s" inputs. */
struct Interpretation
{
    struct Layer
    {
        bool present = false;
        int inChannels = 0, outChannels = 0, kernel = 1, group = 1, activation = 0;
        int pointwiseOut = 0, pointwiseActivation = 0;
    };

    struct Tensor
    {
        int slot = -1;
        bool pointwise = false;
        bool isBias = false;
        int64_t floatCount = 0;
    };

    std::string error;                  ///< empty, or the reader's error code
    int baseChannels = 0;
    int ioChannels = 0;
    bool isStatic = false;
    std::array<Layer, 14> layers {};
    std::array<int, 8> factors { 4, 4, 4, 4, 4, 4, 4, 4 };
    std::vector<Tensor> tensors;
    std::array<int, 14> stateInputIndex {};
    /** Value count of every float initializer, by name. */
    std::map<std::string, int64_t> initializerCounts;
};

Interpretation interpretEffectModel (const onnx::ModelProto& model);
} // namespace Pellucida::modelgen::test
