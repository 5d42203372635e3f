#pragma once
// What the guard checks of a host's audio call before the framework's wrapper sees it: the audio
// buses the host hands over against the layout the component has agreed to, and silence for the
// outputs of a block that is not processed.
#include "plugin/Vst3Interfaces.h"

#include <array>
#include <atomic>

namespace Pellucida::vst3
{
/** The most audio buses in each direction, and channels on one bus, that the guard handles (the
    plug-in has one stereo bus each way); a host that hands over more is refused. */
inline constexpr int32 maxGuardedBuses = 8;
inline constexpr int32 maxGuardedChannels = 32;

/** The audio buses the component has agreed to: how many in each direction, and each bus's
    channel count (the most the host may hand over on it). Written by the control thread during a
    reconfiguration, read by the audio thread; atomics, so that a block that meets a
    reconfiguration and only writes silence reads them safely. */
class KnownBusLayout
{
public:
    /** Reads the layout from the component (control thread, inside a reconfiguration). */
    void refresh (Vst::IComponent& component, Vst::IAudioProcessor& processor);

    int32 busCount (bool input) const noexcept { return (input ? inputBuses : outputBuses).load (std::memory_order_relaxed); }
    int32 channelCount (bool input, int32 bus) const noexcept
    {
        return (input ? inputChannels : outputChannels)[(size_t) bus].load (std::memory_order_relaxed);
    }

private:
    std::atomic<int32> inputBuses { 0 }, outputBuses { 0 };
    std::array<std::atomic<int32>, maxGuardedBuses> inputChannels {}, outputChannels {};
};

/** kResultOk when the block's sizes, bus arrays and channel arrays are within what the host may
    send: no negative sample or bus count, no more buses than the component has, no bus with more
    channels than agreed or with channels but no channel array, and the sample size that the
    processing was set up for. kInvalidArgument otherwise. Reads nothing but the host's arrays
    within those bounds. */
tresult checkProcessData (const Vst::ProcessData& data, const KnownBusLayout& layout, int32 symbolicSampleSize) noexcept;

/** Writes silence into the host's output channels for a block that is not processed, as far as
    `layout` and the sample size processing was set up for (`agreedSampleSize`) let them be
    trusted: never beyond the agreed channel counts, never 64-bit samples unless both the block
    and the setup say so, never a null pointer, nothing for a negative size. Allocates nothing. */
void clearOutputs (Vst::ProcessData& data, const KnownBusLayout& layout, int32 agreedSampleSize) noexcept;
} // namespace Pellucida::vst3
