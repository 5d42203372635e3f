#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Pellucida::gpu
{
/** One processor's streams of a CUDA model: its recurrent state ring and its two weight sets
    (device memory). */
struct CudaInstance
{
    static constexpr int ringSize = 4;

    int32_t modelSlot = -1;
    /** 1 or 2. */
    int32_t streams = 0;
    std::atomic<bool> inUse { false };
    /** Per stream, four state buffers of `stateFloats` floats each. */
    std::array<std::array<float*, ringSize>, 2> stateRing {};
    /** Passes completed since creation. Pass p reads ring entry p mod 4 and writes entry
        (p + 1) mod 4. */
    std::atomic<int64_t> passCounter { 0 };
    std::array<float*, 2> weightBuffers {};
    /** The weight buffer passes use. */
    int32_t activeWeights = 0;
    /** The other buffer holds newer weights. */
    bool weightsPending = false;
    /** The model's state floats per stream, kept here so that a state read-back need not look
        at the model records. */
    int64_t stateFloats = 0;
};
} // namespace Pellucida::gpu
