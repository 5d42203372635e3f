/*
 * Picks the frame tile, input-channel chunk and split count for the tiled convolution. One split's
 * input tile must fit the shared-memory budget, and the grid must have enough blocks to keep the
 * device busy. Zero or negative sizes are clamped to 1 first.
 */
#include "gpu/kernels/Tiles.h"

#include <algorithm>

namespace Pellucida::gpu
{
namespace
{
int64_t ceilDiv (int64_t a, int64_t b) { return (a + b - 1) / b; }
} // namespace

TileChoice chooseTiles (int32_t inChannels, int32_t outChannels, int32_t kernelTaps, int32_t frameCount,
                        int32_t streamCount, int32_t parallelismUnits, int64_t sharedBudget)
{
    const int64_t in = std::max<int32_t> (inChannels, 1), out = std::max<int32_t> (outChannels, 1);
    const int64_t k = std::max<int32_t> (kernelTaps, 1), frames = std::max<int32_t> (frameCount, 1);
    const int64_t streams = std::max<int32_t> (streamCount, 1), parallelism = std::max<int32_t> (parallelismUnits, 1);

    // The tile is halved from 32 while all input channels do not fit. The loop stops after halving
    // a tile below 18, so the tile goes 32, 16, 8 and never falls below 8.
    int64_t tile = 32;
    while (in * (k + tile - 1) * 4 + tileFixedSharedBytes > sharedBudget)
    {
        const bool last = tile < 18;
        tile /= 2;
        if (last)
            break;
    }
    if (frames < tile)
        tile = frames < 16 ? 8 : 16;

    // capacity is the number of channels that fit at the chosen tile. It becomes 0 when even the
    // fixed part exceeds the budget, and chunk is then clamped to 1.
    const int64_t capacity = std::max<int64_t> ((sharedBudget - tileFixedSharedBytes) / ((k + tile - 1) * 4), 0);
    const int64_t blocks = streams * ceilDiv (frames, tile) * ceilDiv (out, 32);

    int64_t chunk = std::max<int64_t> (std::min (capacity, in), 1);
    int64_t splits = ceilDiv (in, chunk);
    // When there are too few blocks, the input is split further. For example, with in 64, 8 blocks
    // and parallelism 40, target = min(ceil(80 / 8), 64) = 10, chunk = ceil(64 / 10) = 7 and
    // splits = ceil(64 / 7) = 10.
    if (blocks * splits < 2 * parallelism && splits < in)
    {
        const int64_t target = std::min (ceilDiv (2 * parallelism, blocks), in);
        chunk = ceilDiv (in, target);
        splits = ceilDiv (in, chunk);
    }
    return { int32_t (tile), int32_t (chunk), int32_t (splits) };
}
} // namespace Pellucida::gpu
