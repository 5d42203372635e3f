#pragma once

#include "tools/modelgen/NetworkWeights.h"

#include <array>
#include <string>

namespace Pellucida::modelgen
{
/** A trained network as tools/train writes it: one little-endian file per rate family.

      "PCW2", u32 sample rate
      u32 J, u32 hidden feature count H, u32 f0..f3,
      u8 kernel size of each of the 14 slots (slot order C1 C2 C3 C4 C5 OC U5 UC5 U4 UC4 U3
          UC3 U2 UC2)
      u8 activation code of each of the 14 slots
      f32 hidden feature weights [H, 2] and biases [H]
      u32 layer tensor count, then per tensor (hypernetwork output order): u32 n,
          f16 coefficients [4 + H, n] (rows for 1, mode, reduction, mode x reduction, then
          the hidden features)
      u32 fixed tensor count, then per tensor (generator order): u32 n, f32 values [n]

    The older "PCW1" files are read too: they hold one u32 kernel size for every slot after H,
    before f0..f3, and no per-slot kernel bytes. A weight tensor [out, in, K] stores its taps
    oldest first (index K - 1 is the newest frame).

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

/** The same network with longer kernels: slot i gets kernels[i] taps, the added ones in front
    (oldest) and zero in every coefficient row, so the network computes exactly what it did.
    Throws std::invalid_argument when a kernel would shrink or is out of range. */
TrainedWeights widenKernels (const TrainedWeights& trained, const std::array<int, slotCount>& kernels);
} // namespace Pellucida::modelgen
