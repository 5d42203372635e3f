#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pellucida
{
/** A fixed ring of floats whose reader trails its writer by `delay` samples after a reset.
    Neither side checks the other: the engine keeps them apart by construction.
    Sized once (may allocate); reset, write and read never allocate. */
struct EngineRing
{
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t capacity = 0;
    int32_t delay = 0;
    std::vector<float> data;

    void allocate (int32_t newCapacity, int32_t newDelay)
    {
        capacity = newCapacity;
        delay = newDelay;
        data.assign (static_cast<std::size_t> (capacity), 0.0f);
        reset();
    }

    /** Zeroes the contents and puts the reader `delay` samples behind the writer. */
    void reset() noexcept
    {
        std::fill (data.begin(), data.end(), 0.0f);
        readIndex = 0;
        writeIndex = delay;
    }

    /** reset(), then `lead` in the `delay` samples the reader takes before the first write. */
    void reset (float lead) noexcept
    {
        reset();
        std::fill_n (data.begin(), std::min<std::size_t> (static_cast<std::size_t> (delay), data.size()), lead);
    }

    void write (float value) noexcept
    {
        data[static_cast<std::size_t> (writeIndex)] = value;
        writeIndex = writeIndex + 1 == capacity ? 0 : writeIndex + 1;
    }

    /** Moves the reader on by `count` samples without reading them. */
    void skip (int32_t count) noexcept
    {
        if (capacity > 0)
            readIndex = (readIndex + count % capacity) % capacity;
    }

    float read() noexcept
    {
        const float value = data[static_cast<std::size_t> (readIndex)];
        readIndex = readIndex + 1 == capacity ? 0 : readIndex + 1;
        return value;
    }
};
} // namespace Pellucida
