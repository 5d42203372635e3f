#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Pellucida
{
/** One set of run-time weights, computed off the audio thread and handed to it without a lock:
    the engine's tick writes the newest set into the slot, and the audio thread copies it into the
    tensors its model runs with at a chunk boundary, so a set never changes under a running chunk
    and the tick never holds the mutex the audio thread's runs take.

    One writer thread at a time (the tick, or the offline audio thread while the tick is held
    off) and one reader (the audio thread). `take` never waits; `publish` waits only while the
    reader copies the previous set out (a few tens of microseconds), and replaces a set the reader
    has not taken yet. `resize` and `clear` only while no take can run. */
class WeightHandOver
{
public:
    using Conditioning = std::array<float, 2>;

    /** Gives the slot one tensor of each of these sizes and empties it (allocates). */
    void resize (const std::vector<std::vector<float>>& like);

    /** Copies `count` tensors (tensor i: sizes[i] floats at data[i]) and their conditioning into
        the slot and marks it ready. False, with nothing ready, when the tensors do not match the
        slot's sizes. */
    bool publish (const float* const* data, const int64_t* sizes, size_t count, Conditioning conditioning) noexcept;

    /** When a set is ready: copies it into `weights` (which must have the slot's sizes), sets
        `conditioning`, empties the slot and returns true. Never waits. */
    bool take (std::vector<std::vector<float>>& weights, Conditioning& conditioning) noexcept;

    bool isReady() const noexcept { return state.load (std::memory_order_acquire) == ready; }

    /** Drops a set that is ready (it is older than the weights in use). */
    void clear() noexcept;

private:
    enum : int32_t
    {
        empty,
        writing,
        ready,
        reading
    };
    std::atomic<int32_t> state { empty };
    std::vector<std::vector<float>> tensors;
    Conditioning slotConditioning {};
};
} // namespace Pellucida
