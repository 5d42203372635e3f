#pragma once

#include "gpu/vulkan/VulkanDevice.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace Pellucida::gpu
{
/** One instance: the recurrent state of one model for one or two streams, with a ring of four
    state slots per stream on the device and its mirror on the host, and two weight sets. A
    record is never moved or freed while the backend lives, so the lock-free state read may
    always look at it. */
struct VulkanInstance
{
    int32_t modelSlot = -1;
    int32_t streams = 0;
    int64_t stateFloatsPerStream = 0;
    std::atomic<bool> inUse { false };
    /** Stream s, slot k at float (4 s + k) x stateFloatsPerStream. */
    VulkanBuffer stateRing;
    VulkanBuffer stateMirror;
    /** Passes completed since creation. */
    std::atomic<uint64_t> passCounter { 0 };
    std::array<VulkanBuffer, 2> weightBuffers;
    int32_t activeWeights = 0;
    bool weightsPending = false;
};
} // namespace Pellucida::gpu
