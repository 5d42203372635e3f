#pragma once

#include "tools/modelgen/NetworkWeights.h"

#include <string>

namespace Pellucida::modelgen
{
/** A trained network as tools/train writes it: one little-endian file per rate family.

      "PCW1", u32 sample rate
      u32 J, u32 hidden feature count H, u32 kernel (all slots), u32 f0..f3,
      u8 activation code of each of the 14 slots
      f32 hidden feature weights [H, 2] and biases [H]
      u32 layer tensor count, then per tensor (hypernetwork output order): u32 n,
          f16 coefficients [4 + H, n] (rows for 1, mode, reduction, mode x reduction, then
          the hidden features)
      u32 fixed tensor count, then per tensor (generator order): u32 n, f32 values [n]

    The structure is one input channel, OC present, no separable slot, hypernetwork-driven
    weights. */
struct TrainedWeights
{
    int sampleRate = 0;
    NetworkLayout layout;
    NetworkWeights weights;
};

/** Reads a weight file. Throws std::runtime_error naming the file and what does not fit. */
TrainedWeights readTrainedWeights (const std::string& path);
} // namespace Pellucida::modelgen
