#pragma once

#include "gpu/ModelFormat.h"
#include "gpu/model/ModelDesc.h"
#include "gpu/model/OnnxGraph.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Pellucida::gpu
{
/** The tensors every effect model stores besides its layer weights, in the backends' order
    (format::fixedTensorName): 0, 1 the learned down-samplers (J x f0, 4J x f2), 2, 3 the learned
    up-samplers (8J x f5, 2J x f7), 4 + 6 x level + tensor the attention gates (w1, b1, w2, b2,
    w3, b3 on C = 8J >> level channels with H = C / 2 hidden units: H x C, H, H x C, H, H, 1),
    28 the head weight (ioChannels x J) and 29 the head bias (ioChannels). */
struct FixedTensors
{
    std::array<std::vector<float>, format::fixedTensorCount> values;
};

/** The number of floats fixed tensor `index` holds for a description; 0 out of range. */
int64_t fixedTensorFloatCount (const ModelDesc& desc, int index);

/** Takes the fixed tensors of a decoded model. False, naming the first missing or wrongly
    sized tensor in `error`, unless every one is there with exactly its count of values. */
bool readFixedTensors (const OnnxGraph& graph, const ModelDesc& desc, FixedTensors& fixed, std::string* error = nullptr);

/** The same from model bytes (decoded with readModelProto). */
bool readFixedTensors (const uint8_t* bytes, std::size_t size, const ModelDesc& desc, FixedTensors& fixed,
                       std::string* error = nullptr);
} // namespace Pellucida::gpu
