#pragma once

#include "tools/modelgen/NetworkWeights.h"

#include <onnx/onnx_pb.h>

namespace Pellucida::modelgen
{
/** Builds the effect network for a layout. With static weights the layer tensors' `values`
    become initializers; otherwise each layer tensor is a graph input. */
onnx::ModelProto buildEffectModel (const NetworkLayout& layout, const NetworkWeights& weights);
} // namespace Pellucida::modelgen
