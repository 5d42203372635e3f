#include "gpu/model/CausalMemory.h"

#include <algorithm>
#include <limits>

namespace Pellucida::gpu
{
namespace
{
/** earliest (t): the oldest input sample that frame t of a tensor depends on. Every such
    function is non-decreasing in t, so the oldest of a window of frames is its first one. */
class Earliest
{
public:
    explicit Earliest (const ModelDesc& d) : desc (d) {}

    /** The network output at sample n. */
    int64_t output (int64_t n) const { return fusion (13, n); }

private:
    int64_t history (int slot) const { return desc.layers[(size_t) slot].kernel - 1; }
    int64_t factor (int i) const { return desc.resampleFactors[(size_t) i]; }

    /** Encoder: C1 reads the input, C2..C5 the level above, down-sampled by f0..f3 (learned or
        pooled: output frame t of a resampler covers input frames t f .. t f + f - 1). */
    int64_t encoder (int slot, int64_t t) const
    {
        const auto first = t - history (slot);
        return slot == 0 ? first : encoder (slot - 1, first * factor (slot - 1));
    }

    /** C5's output, with OC's in place of its last J channels when OC is present. */
    int64_t bottom (int64_t t) const
    {
        const auto c5 = encoder (4, t);
        return desc.layers[5].present ? std::min (c5, encoder (4, t - history (5))) : c5;
    }

    /** The up-sampling layer U5, U4, U3 or U2 (slot 6, 8, 10, 12): nearest or learned
        up-sampling by its factor, frame t reads frame t / f of the level below. */
    int64_t upsampling (int slot, int64_t t) const
    {
        const auto level = (slot - 6) / 2;            // 0 for U5 .. 3 for U2
        const auto below = (t - history (slot)) / factor (4 + level);
        return slot == 6 ? bottom (below) : fusion (slot - 1, below);
    }

    /** UC5, UC4, UC3 or UC2 (slot 7, 9, 11, 13): the skip tensor of its level gated by the
        up-sampling layer's output, followed by that output; the gate works frame by frame. */
    int64_t fusion (int slot, int64_t t) const
    {
        const auto first = t - history (slot);
        const auto skipSlot = 3 - (slot - 7) / 2;     // C4, C3, C2, C1
        return std::min (upsampling (slot - 1, first), encoder (skipSlot, first));
    }

    const ModelDesc& desc;
};
} // namespace

CausalMemory causalMemoryFrames (const ModelDesc& desc)
{
    const Earliest earliest (desc);
    const auto d = std::max<int64_t> (1, desc.blockMultiple());

    // The structure repeats every block of D samples: one block of output samples shows every
    // case. It starts far enough from zero that no frame index of the walk is negative (so
    // integer division rounds down).
    const int64_t start = d * (int64_t (1) << 24);
    CausalMemory memory { std::numeric_limits<int64_t>::max(), 0 };
    for (int64_t n = start; n < start + d; ++n)
    {
        const auto back = n - earliest.output (n);
        memory.shortest = std::min (memory.shortest, back);
        memory.longest = std::max (memory.longest, back);
    }
    return memory;
}
} // namespace Pellucida::gpu
