/*
 * Presents held changes and the host's current list as one IParameterChanges. Indices below
 * heldCount are held single-point queues, and the rest map onto the host's list shifted down by
 * heldCount. hold stores a skipped block's last values in the fixed held vector, relay records the
 * host's list for the next block and decides whether the framework gets the relay at all, and
 * handedOn empties what was held. Every count read from the host is clamped to bound.
 */
#include "plugin/ParameterChangeRelay.h"

#include <algorithm>

namespace Pellucida::vst3
{
// A negative bound becomes 0, so the held vector is never given a negative size; with bound 0,
// hold keeps nothing.
ParameterChangeRelay::ParameterChangeRelay (int32 parameters) : bound (std::max<int32> (parameters, 0)), held ((size_t) bound) {}

int32 ParameterChangeRelay::boundedCount (Vst::IParameterChanges& changes) const noexcept
{
    return std::clamp<int32> (changes.getParameterCount(), 0, bound);
}

void ParameterChangeRelay::hold (Vst::IParameterChanges* hostChanges) noexcept
{
    if (hostChanges == nullptr)
        return;
    // Only the first bound queues are read: a host claiming 10000 queues with bound 4 is read for
    // 4.
    for (int32 i = 0, n = boundedCount (*hostChanges); i < n; ++i)
    {
        auto* queue = hostChanges->getParameterData (i);
        if (queue == nullptr)
            continue;
        const auto points = queue->getPointCount();
        int32 offset = 0;
        Vst::ParamValue value = 0;
        // Queues with no points, or whose last point cannot be read, are skipped. Only the last
        // point's value is kept, and its offset is dropped.
        if (points <= 0 || queue->getPoint (points - 1, offset, value) != kResultOk)
            continue;
        const auto id = queue->getParameterId();
        const auto end = held.begin() + heldCount;
        // A linear search among the held entries, so a parameter already held has its value
        // replaced in place.
        auto found = std::find_if (held.begin(), end, [id] (const HeldChange& c) { return c.id == id; });
        if (found == end)
        {
            if (heldCount == bound)
                continue; // more distinct parameters than there are: not one of ours
            ++heldCount;
        }
        // found is now either a match or the slot just past the old count, which the increment
        // above has just taken in.
        found->id = id;
        found->value = value;
    }
}

Vst::IParameterChanges* ParameterChangeRelay::relay (Vst::IParameterChanges* hostChanges) noexcept
{
    host = hostChanges;
    // The host's count is fixed once per block, so getParameterCount stays stable while the
    // framework reads it.
    hostCount = host != nullptr ? boundedCount (*host) : 0;
    // The relay is returned even for a null host list while held changes wait, so they still reach
    // the framework.
    return host == nullptr && heldCount == 0 ? nullptr : this;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChangeRelay::getParameterData (int32 index)
{
    if (index < 0)
        return nullptr;
    if (index < heldCount)
        return &held[(size_t) index];
    index -= heldCount;
    // Host queues follow the held ones: with 2 held and 3 from the host, indices 2 to 4 read host
    // queues 0 to 2, and 5 returns null.
    return index < hostCount ? host->getParameterData (index) : nullptr;
}

tresult PLUGIN_API ParameterChangeRelay::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    if (offerInterface<Vst::IParameterChanges> (this, wantedIid, object) || offerInterface<FUnknown, Vst::IParameterChanges> (this, wantedIid, object))
        return kResultOk;
    *object = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ParameterChangeRelay::HeldChange::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue)
{
    // A held change has exactly one point, at sample offset 0, so it applies from the start of the
    // block.
    if (index != 0)
        return kResultFalse;
    sampleOffset = 0;
    pointValue = value;
    return kResultOk;
}

tresult PLUGIN_API ParameterChangeRelay::HeldChange::queryInterface (const TUID wantedIid, void** object)
{
    if (object == nullptr)
        return kInvalidArgument;
    if (offerInterface<Vst::IParamValueQueue> (this, wantedIid, object) || offerInterface<FUnknown, Vst::IParamValueQueue> (this, wantedIid, object))
        return kResultOk;
    *object = nullptr;
    return kNoInterface;
}
} // namespace Pellucida::vst3
