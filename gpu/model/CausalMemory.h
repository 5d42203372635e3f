#pragma once

#include "gpu/model/ModelDesc.h"

#include <cstdint>

namespace Pellucida::gpu
{
/** How far back the effect network's output reaches into its input, in samples (frames of
    the top level). Every layer keeps kernel - 1 frames of its input at its own level, so the
    network's memory is finite: no output sample depends on an input sample more than
    `longest` samples older than itself, and every output sample depends on input at least
    `shortest` samples back. The two differ by where the sample lies in its block of D
    samples (the deep levels advance once per block). */
struct CausalMemory
{
    int64_t shortest = 0;
    int64_t longest = 0;
};

/** The memory of a description's structure, computed from its kernels, its resampling factors
    and whether OC is present. Factors must be powers of two (as a parsed description's are). */
CausalMemory causalMemoryFrames (const ModelDesc& desc);
} // namespace Pellucida::gpu
