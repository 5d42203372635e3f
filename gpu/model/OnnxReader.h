#pragma once

#include "gpu/model/ModelDesc.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Pellucida::gpu
{
/** Limits a model must keep to, checked before any size is narrowed or multiplied: every
    dimension of a layer weight, a layer's group and its input channels lie in
    1..maxLayerDimension, and a kernel in 1..maxLayerKernel. */
inline constexpr int64_t maxLayerDimension = 16384;
inline constexpr int64_t maxLayerKernel = 64;

/** Reads the effect network's ONNX model bytes into `desc`. On success every field but
    `modelSlot` and `instance` is written and the result is true. On failure `desc` is left as
    it was, `error` (when given) receives "not an ONNX ModelProto" (the bytes do not decode)
    or one of the codes "e1" ... "e22", and the result is false.

    Beyond the graph conventions, a model is refused when (code in brackets):
    - a layer convolution has no output [e7];
    - a weight dimension, the group or the input channels lie outside 1..maxLayerDimension, or
      the kernel outside 1..maxLayerKernel [e6];
    - a convolution has no bias, or its weight does not hold out x in / group x kernel values
      or its bias out values (declared shape of a run-time tensor, value count of a stored one)
      [e11];
    - it mixes stored and run-time layer weights, or one run-time tensor feeds two places
      [e10];
    - a third convolution arrives for a separable slot [e9];
    - a nearest up-sampling factor is not a finite number in the 32-bit range [e21].
    A pure function: it may run on any thread. */
bool parseOnnxModel (const uint8_t* bytes, std::size_t size, ModelDesc& desc, std::string* error = nullptr);

/** The layer slot 0..13 a module name stands for, -1 when it names no layer. */
int32_t layerSlotFromName (std::string_view moduleName);
} // namespace Pellucida::gpu
