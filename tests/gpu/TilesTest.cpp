#include "gpu/kernels/Tiles.h"
#include "gpu/model/ModelDesc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace Pellucida::gpu;

namespace
{
constexpr int64_t cudaBudget = 45056;

struct TileCase
{
    const char* what;
    int32_t in, out, kernel, frames, streams, parallelism;
    int32_t tile, chunk, splits;
};
} // namespace

TEST (ChooseTiles, FollowsTheSharedMemoryAndOccupancyRules)
{
    const TileCase cases[] = {
        // 512 x 34 x 4 + 8320 and 512 x 18 x 4 + 8320 exceed the budget: tile 8, where the
        // halving stops; then (45056 - 8320) / (10 x 4) = 918 channels fit.
        { "wide input halves the tile twice", 512, 64, 3, 4096, 8, 1, 8, 512, 1 },
        { "frames 12 take tile 8", 16, 64, 3, 12, 8, 1, 8, 16, 1 },
        { "frames 20 take tile 16", 16, 64, 3, 20, 8, 1, 16, 16, 1 },
        // blocks = 1 x 2 x 1 = 2 < 60 and 1 split < 8 channels: target min (30, 8), chunk 1.
        { "few blocks split the input", 8, 8, 1, 64, 1, 30, 32, 1, 8 },
        { "enough blocks keep one split", 8, 64, 1, 4096, 2, 30, 32, 8, 1 },
        // Only 765 channels of 12 frames fit: three splits from shared memory alone.
        { "shared memory splits the input", 2048, 32, 5, 4096, 1, 1, 8, 765, 3 },
        // One block: target min (60, 100) = 60 splits, chunk ceil (100 / 60) = 2, 50 splits.
        { "split count rounds through the chunk", 100, 32, 1, 32, 1, 30, 32, 2, 50 },
        // A tile that does not fit even at 8 frames still gets one channel per split.
        { "nothing fits", 100, 32, 10000, 4096, 1, 1, 8, 1, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto got = chooseTiles (c.in, c.out, c.kernel, c.frames, c.streams, c.parallelism, cudaBudget);
        EXPECT_EQ (got.tile, c.tile);
        EXPECT_EQ (got.chunk, c.chunk);
        EXPECT_EQ (got.splits, c.splits);
    }
}

TEST (ChooseTiles, LongBottomKernelsFitSharedMemoryAtEveryChunkLength)
{
    // The shipped structure with 33 taps in C5 and OC: every dense layer's input tile fits the
    // CUDA budget and the smallest budget a Vulkan device may have, at every chunk length the
    // engine runs, for any stream count and device size.
    ModelDesc desc;
    desc.baseChannels = 4;
    for (auto& layer : desc.layers)
        layer.kernel = 3;
    desc.layers[4].kernel = 33;
    desc.layers[5].kernel = 33;

    for (const int64_t budget : { cudaBudget, int64_t (32768) })
    {
        int64_t largest = 0;
        for (int32_t length = 256; length <= 4096; length += 256)
            for (const int32_t streams : { 1, 2, 3, 16, 64 })
                for (const int32_t parallelism : { 1, 32, 80 })
                    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
                    {
                        const auto channels = desc.topologyChannels (slot);
                        const auto kernel = desc.layers[(size_t) slot].kernel;
                        const auto frames = (int32_t) (length / desc.frameDivisor (slot));
                        const auto t = chooseTiles ((int32_t) channels[0], (int32_t) channels[1], kernel, frames,
                                                    streams, parallelism, budget);
                        const int64_t bytes = int64_t (kernel + t.tile - 1) * t.chunk * 4 + tileFixedSharedBytes;
                        ASSERT_LE (bytes, budget) << "slot " << slot << ", " << length << " samples, " << streams
                                                  << " streams, parallelism " << parallelism;
                        largest = std::max (largest, bytes);
                    }
        std::cout << "[ shared   ] budget " << budget << ": at most " << largest << " bytes per launch\n";
    }
}
