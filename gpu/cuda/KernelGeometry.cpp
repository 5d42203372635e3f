/*
 * Turns layer sizes into grid and block shapes for each kernel. Most kernels are element-wise: x
 * holds one 128-thread block per 128 items, and y holds the stream index. The convolution and gate
 * kernels use 3-D grids with streams in z. blocksFor rounds up and never returns 0, so an empty
 * layer still launches one block, whose threads stop at the kernel bodies' bounds checks.
 */
#include "gpu/cuda/KernelGeometry.h"

#include "gpu/cuda/KernelBodies.h"

namespace Pellucida::gpu::geometry
{
namespace
{
// Uses ceiling division, e.g. 300 items at 128 per block gives 3 blocks. Zero or negative items
// give 1, since a grid dimension of 0 cannot be launched.
uint32_t blocksFor (int64_t items, int64_t perBlock)
{
    return uint32_t (items > 0 ? (items + perBlock - 1) / perBlock : 1);
}

LaunchGeometry elementwise (int64_t items, int32_t streams)
{
    return { blocksFor (items, kernels::elementThreads), uint32_t (streams), 1, uint32_t (kernels::elementThreads), 0 };
}
} // namespace

int32_t timeTiles (const TileChoice& tiles, int32_t frames)
{
    return int32_t (blocksFor (frames, tiles.tile));
}

LaunchGeometry convolution (const TileChoice& tiles, int32_t out, int32_t kernel, int32_t frames, int32_t streams)
{
    LaunchGeometry g;
    // x lays each split's frame tiles side by side: 2 splits, 100 frames and tile 32 give 2 x 4 =
    // 8 blocks.
    g.gridX = uint32_t (tiles.splits) * uint32_t (timeTiles (tiles, frames));
    g.gridY = blocksFor (out, kernels::convolutionChannels);
    g.gridZ = uint32_t (streams);
    g.threads = kernels::convolutionThreads;
    // Shared memory holds chunk channels over kernel - 1 + tile frames of 4-byte floats, plus the
    // fixed part. For kernel 3, tile 32 and chunk 64, that is 34 x 64 x 4 = 8704 bytes plus
    // tileFixedSharedBytes.
    g.sharedBytes = uint32_t (int64_t (kernel + tiles.tile - 1) * tiles.chunk * 4 + tileFixedSharedBytes);
    return g;
}

LaunchGeometry reduceSplits (int32_t out, int32_t frames, int32_t streams)
{
    return elementwise (int64_t (frames) * out, streams);
}

LaunchGeometry depthwise (int32_t in, int32_t frames, int32_t streams)
{
    return elementwise (int64_t (frames) * in, streams);
}

LaunchGeometry state (int32_t in, int32_t kernel, int32_t streams)
{
    // With kernel 1 this has 0 items, so one block launches and the state bodies return at once
    // because history < 1.
    return elementwise (int64_t (in) * (kernel - 1), streams);
}

LaunchGeometry downsample (int32_t channels, int32_t frames, int32_t factor, int32_t streams)
{
    return elementwise (int64_t (frames / factor) * channels, streams);
}

LaunchGeometry gateHidden (int32_t hidden, int32_t frames, int32_t streams)
{
    return { blocksFor (frames, kernels::gateFrames), blocksFor (hidden, kernels::gateUnits), uint32_t (streams),
             uint32_t (kernels::gateFrames * kernels::gateUnits), 0 };
}

LaunchGeometry gateOutput (int32_t channels, int32_t frames, int32_t streams)
{
    return elementwise (int64_t (frames) * channels, streams);
}

LaunchGeometry head (int32_t frames, int32_t streams)
{
    return elementwise (frames, streams);
}

LaunchGeometry scale (int32_t n)
{
    return { blocksFor (n, kernels::elementThreads), 1, 1, uint32_t (kernels::elementThreads), 0 };
}

LaunchGeometry probe()
{
    return { 1, 1, 1, 1, 0 };
}
} // namespace Pellucida::gpu::geometry
