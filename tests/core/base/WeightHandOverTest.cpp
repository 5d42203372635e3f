#include "core/engine/WeightHandOver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Pellucida::WeightHandOver;

namespace
{
// Tensors of the sizes the slot is made for, every value `value`.
struct Set
{
    std::vector<std::vector<float>> tensors;
    std::vector<const float*> data;
    std::vector<int64_t> sizes;

    Set (const std::vector<size_t>& lengths, float value)
    {
        for (const size_t n : lengths)
            tensors.emplace_back (n, value);
        for (const auto& t : tensors)
        {
            data.push_back (t.data());
            sizes.push_back ((int64_t) t.size());
        }
    }
};
const std::vector<size_t> lengths { 3, 1000, 17 };
} // namespace

// A set published is taken once, whole, with its conditioning; a newer one replaces one not yet
// taken; sets that do not fit the slot are refused, and so is a take into tensors of other sizes.
TEST (WeightHandOver, HandsOverTheNewestWholeSetOnce)
{
    WeightHandOver slot;
    slot.resize (Set (lengths, 0.0f).tensors);
    Set active (lengths, 0.0f);
    WeightHandOver::Conditioning conditioning {};
    EXPECT_FALSE (slot.take (active.tensors, conditioning)) << "nothing published yet";

    const Set first (lengths, 1.0f), second (lengths, 2.0f);
    ASSERT_TRUE (slot.publish (first.data.data(), first.sizes.data(), first.data.size(), { 0.0f, 0.1f }));
    ASSERT_TRUE (slot.publish (second.data.data(), second.sizes.data(), second.data.size(), { 1.0f, 0.2f }));
    EXPECT_TRUE (slot.isReady());
    ASSERT_TRUE (slot.take (active.tensors, conditioning));
    EXPECT_EQ (active.tensors, second.tensors);
    EXPECT_EQ (conditioning, (WeightHandOver::Conditioning { 1.0f, 0.2f }));
    EXPECT_FALSE (slot.take (active.tensors, conditioning)) << "taken once";

    const Set wrong ({ 3, 999, 17 }, 5.0f);
    EXPECT_FALSE (slot.publish (wrong.data.data(), wrong.sizes.data(), wrong.data.size(), { 0.0f, 0.0f }));
    EXPECT_FALSE (slot.publish (first.data.data(), first.sizes.data(), 2, { 0.0f, 0.0f }));
    EXPECT_FALSE (slot.isReady());

    ASSERT_TRUE (slot.publish (first.data.data(), first.sizes.data(), first.data.size(), { 0.0f, 0.1f }));
    Set otherShape ({ 3, 999, 17 }, 0.0f);
    EXPECT_FALSE (slot.take (otherShape.tensors, conditioning));
    EXPECT_EQ (otherShape.tensors, Set ({ 3, 999, 17 }, 0.0f).tensors) << "nothing copied into the wrong tensors";

    ASSERT_TRUE (slot.publish (first.data.data(), first.sizes.data(), first.data.size(), { 0.0f, 0.1f }));
    slot.clear();
    EXPECT_FALSE (slot.take (active.tensors, conditioning)) << "cleared";
}

// A writer publishing set after set while a reader takes them: every set the reader gets is
// whole (all its values from one publication, matching its conditioning) and the sets arrive in
// order; the reader never waits.
TEST (WeightHandOver, AReaderNeverGetsAMixOfTwoSets)
{
    WeightHandOver slot;
    slot.resize (Set (lengths, 0.0f).tensors);
    constexpr int sets = 3000;
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        for (int k = 1; k <= sets; ++k)
        {
            const Set set (lengths, (float) k);
            slot.publish (set.data.data(), set.sizes.data(), set.data.size(), { 0.0f, (float) k });
        }
        done = true;
    });

    Set active (lengths, 0.0f);
    int taken = 0, mixed = 0;
    float last = 0.0f;
    bool ordered = true;
    while (! done.load() || slot.isReady())
    {
        WeightHandOver::Conditioning conditioning {};
        if (! slot.take (active.tensors, conditioning))
            continue;
        ++taken;
        for (const auto& tensor : active.tensors)
            for (const float v : tensor)
                mixed += v != conditioning[1] ? 1 : 0;
        ordered = ordered && conditioning[1] > last;
        last = conditioning[1];
    }
    writer.join();
    EXPECT_GT (taken, 0);
    EXPECT_EQ (mixed, 0);
    EXPECT_TRUE (ordered);
    EXPECT_EQ (last, (float) sets) << "the last set published is the last taken";
}
