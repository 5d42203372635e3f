/*
 * Hands one set of weight tensors and its conditioning from a writer to a reader through a single
 * slot whose atomic state cycles empty, writing, ready, reading, empty. publish claims the slot
 * from any state but reading and leaves it ready; take claims only a ready slot and always leaves
 * it empty. resize fixes the tensor sizes both sides must match.
 */
#include "core/engine/WeightHandOver.h"

#include <algorithm>
#include <thread>

namespace Pellucida
{
void WeightHandOver::resize (const std::vector<std::vector<float>>& like)
{
    tensors.resize (like.size());
    for (size_t i = 0; i < like.size(); ++i)
        tensors[i].assign (like[i].size(), 0.0f);
    state.store (empty, std::memory_order_release);
}

bool WeightHandOver::publish (const float* const* data, const int64_t* sizes, size_t count, Conditioning conditioning) noexcept
{
    // Take the slot from whatever it holds; while the reader copies a set out, wait for it.
    for (;;)
    {
        int32_t seen = state.load (std::memory_order_acquire);
        // Only a slot being read out is waited for; any other state, ready included, is taken
        // over, so a set not yet taken is overwritten.
        if (seen == reading)
        {
            std::this_thread::yield();
            continue;
        }
        if (state.compare_exchange_weak (seen, writing, std::memory_order_acquire))
            break;
    }

    bool fits = count == tensors.size();
    for (size_t i = 0; fits && i < count; ++i)
        fits = data[i] != nullptr && sizes[i] == (int64_t) tensors[i].size();
    if (! fits)
    {
        // A mismatched set leaves the slot empty, so an older ready set is dropped as well.
        state.store (empty, std::memory_order_release);
        return false;
    }
    for (size_t i = 0; i < count; ++i)
        std::copy_n (data[i], (size_t) sizes[i], tensors[i].data());
    slotConditioning = conditioning;
    state.store (ready, std::memory_order_release);
    return true;
}

bool WeightHandOver::take (std::vector<std::vector<float>>& weights, Conditioning& conditioning) noexcept
{
    int32_t expected = ready;
    if (! state.compare_exchange_strong (expected, reading, std::memory_order_acquire))
        return false;
    bool fits = weights.size() == tensors.size();
    for (size_t i = 0; fits && i < tensors.size(); ++i)
        fits = weights[i].size() == tensors[i].size();
    if (fits)
    {
        for (size_t i = 0; i < tensors.size(); ++i)
            std::copy (tensors[i].begin(), tensors[i].end(), weights[i].begin());
        conditioning = slotConditioning;
    }
    // Emptied even on a size mismatch, so that set is dropped rather than offered again.
    state.store (empty, std::memory_order_release);
    return fits;
}

void WeightHandOver::clear() noexcept
{
    int32_t expected = ready;
    state.compare_exchange_strong (expected, empty, std::memory_order_acq_rel);
}
} // namespace Pellucida
