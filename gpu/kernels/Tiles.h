#pragma once

#include <cstdint>

namespace Pellucida::gpu
{
/** Shared memory every tiled convolution launch uses besides its input tile, in bytes. */
inline constexpr int64_t tileFixedSharedBytes = 8320;

/** The tiling of one dense convolution launch. */
struct TileChoice
{
    /** Frames per tile: 32, 16 or 8. */
    int32_t tile = 32;
    /** Input channels per split, at least 1. */
    int32_t chunk = 1;
    /** ceil (in / chunk). */
    int32_t splits = 1;
};

/** Chooses the tile and the input-channel split of a dense causal convolution of `in` to `out`
    channels with `kernel` taps over `frames` frames for `streams` streams: the largest tile
    whose input (in x (kernel + tile - 1) floats plus the fixed part) fits the shared-memory
    budget, as many channels per split as fit, and, when the launch would give fewer than two
    blocks per unit of `parallelism`, the channels split further so that the device stays busy.
    Non-positive sizes count as 1. */
TileChoice chooseTiles (int32_t in, int32_t out, int32_t kernel, int32_t frames, int32_t streams, int32_t parallelism,
                        int64_t sharedBudget);
} // namespace Pellucida::gpu
