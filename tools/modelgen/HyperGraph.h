#pragma once

#include "tools/modelgen/NetworkWeights.h"

#include <onnx/onnx_pb.h>

namespace Pellucida::modelgen
{
/** Builds the hypernetwork that feeds the effect network of `layout`: one output per layer
    tensor, in order and shape, computed from the conditioning {mode, reduction} as
    `LayerTensor` describes. For a static layout the hypernetwork only passes the
    conditioning on to the effect network's unused input. */
onnx::ModelProto buildHyperModel (const NetworkLayout& layout, const NetworkWeights& weights);
} // namespace Pellucida::modelgen
