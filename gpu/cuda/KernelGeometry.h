#pragma once

#include "gpu/cuda/CudaDevice.h"
#include "gpu/kernels/Tiles.h"

#include <cstdint>

namespace Pellucida::gpu
{
/** The launch geometry of every GPU kernel; the stream index is the last grid dimension. */
namespace geometry
{
/** kk1: (splits x frame tiles, out / 32, streams), 256 threads, the input tile of one split in
    shared memory besides the fixed part. */
LaunchGeometry convolution (const TileChoice& tiles, int32_t out, int32_t kernel, int32_t frames, int32_t streams);
/** Frame tiles of one split. */
int32_t timeTiles (const TileChoice& tiles, int32_t frames);
/** kk2: (frames x out / 128, streams). */
LaunchGeometry reduceSplits (int32_t out, int32_t frames, int32_t streams);
/** kk4: (frames x in / 128, streams). */
LaunchGeometry depthwise (int32_t in, int32_t frames, int32_t streams);
/** kk10 and kk11: (in x (kernel - 1) / 128, streams). */
LaunchGeometry state (int32_t in, int32_t kernel, int32_t streams);
/** kk3: ((frames / factor) x channels / 128, streams). */
LaunchGeometry downsample (int32_t channels, int32_t frames, int32_t factor, int32_t streams);
/** kk5: (frames / 32, hidden / 8, streams), 256 threads. */
LaunchGeometry gateHidden (int32_t hidden, int32_t frames, int32_t streams);
/** kk6: (frames x channels / 128, streams). */
LaunchGeometry gateOutput (int32_t channels, int32_t frames, int32_t streams);
/** kk7: (frames / 128, streams). */
LaunchGeometry head (int32_t frames, int32_t streams);
/** kk8: (n / 128). */
LaunchGeometry scale (int32_t n);
/** kk9: one thread. */
LaunchGeometry probe();
} // namespace geometry
} // namespace Pellucida::gpu
