#pragma once

#include <chrono>
#include <cstdint>

namespace Pellucida::gpu
{
/** The monotonic nanosecond clock every time of the GPU engine comes from. */
inline int64_t engineNowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace Pellucida::gpu
