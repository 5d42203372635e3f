/*
 * Keeps the layout that host blocks are checked against and uses it twice: checkProcessData
 * refuses a block whose bus or channel counts exceed it, and clearOutputs writes silence only
 * within it. refresh fills the atomics from the component on the control thread, storing each
 * bus's channel count before that direction's bus count. The audio thread reads both with relaxed
 * loads.
 */
#include "plugin/ProcessDataCheck.h"

#include <algorithm>
#include <cstring>

namespace Pellucida::vst3
{
void KnownBusLayout::refresh (Vst::IComponent& component, Vst::IAudioProcessor& processor)
{
    for (const bool input : { true, false })
    {
        const auto direction = input ? Vst::kInput : Vst::kOutput;
        // Bus counts outside 0 to maxGuardedBuses are clamped, so the channel arrays are never
        // indexed past their end.
        const auto count = std::clamp (component.getBusCount (Vst::kAudio, direction), 0, maxGuardedBuses);
        auto& channels = input ? inputChannels : outputChannels;
        // Every slot is written, including those beyond count, so a layout that shrinks leaves 0
        // channels on buses that no longer exist.
        for (int32 bus = 0; bus < maxGuardedBuses; ++bus)
        {
            Vst::SpeakerArrangement arrangement = 0;
            int32 n = 0;
            // A bus whose arrangement cannot be read gets 0 channels, so the host may hand over no
            // channels on it.
            if (bus < count && processor.getBusArrangement (direction, bus, arrangement) == kResultOk)
                n = std::clamp (Vst::SpeakerArr::getChannelCount (arrangement), 0, maxGuardedChannels);
            channels[(size_t) bus].store (n, std::memory_order_relaxed);
        }
        (input ? inputBuses : outputBuses).store (count, std::memory_order_relaxed);
    }
}

namespace
{
bool busesFit (const Vst::AudioBusBuffers* buses, int32 count, const KnownBusLayout& layout, bool input) noexcept
{
    // A count of 0 passes even with a null array; more buses than the layout has are refused.
    if (count < 0 || count > layout.busCount (input))
        return false;
    if (count > 0 && buses == nullptr)
        return false;
    for (int32 bus = 0; bus < count; ++bus)
    {
        const auto& b = buses[bus];
        if (b.numChannels < 0 || b.numChannels > layout.channelCount (input, bus))
            return false;
        // A bus with channels must have a channel array; the individual channel pointers are not
        // checked here.
        if (b.numChannels > 0 && b.channelBuffers32 == nullptr)
            return false;
    }
    return true;
}
} // namespace

tresult checkProcessData (const Vst::ProcessData& data, const KnownBusLayout& layout, int32 symbolicSampleSize) noexcept
{
    // The sample size must match the setup exactly, so the buffers are read at the width the
    // framework was prepared for.
    if (data.numSamples < 0 || data.symbolicSampleSize != symbolicSampleSize)
        return kInvalidArgument;
    if (! busesFit (data.inputs, data.numInputs, layout, true) || ! busesFit (data.outputs, data.numOutputs, layout, false))
        return kInvalidArgument;
    return kResultOk;
}

void clearOutputs (Vst::ProcessData& data, const KnownBusLayout& layout, int32 agreedSampleSize) noexcept
{
    if (data.numSamples <= 0 || data.outputs == nullptr)
        return;
    // A block whose flag differs from the setup is refused: its buffers may be of either size.
    const bool wide = data.symbolicSampleSize == Vst::kSample64 && agreedSampleSize == Vst::kSample64;
    // 256 samples at 64-bit clear 2048 bytes per channel, for example; if only one of the block
    // and the setup says 64-bit, 1024 bytes are cleared.
    const auto bytes = (size_t) data.numSamples * (wide ? sizeof (Vst::Sample64) : sizeof (Vst::Sample32));
    const auto buses = std::min (data.numOutputs, layout.busCount (false));
    for (int32 bus = 0; bus < buses; ++bus)
    {
        auto& b = data.outputs[bus];
        if (b.channelBuffers32 == nullptr)
            continue;
        // Channels beyond the agreed count are left untouched, even if the host claims more.
        const auto channels = std::min (b.numChannels, layout.channelCount (false, bus));
        for (int32 c = 0; c < channels; ++c)
            if (void* channel = b.channelBuffers32[c])
                std::memset (channel, 0, bytes);
        // Each cleared channel gets its bit set, so 2 channels give 0b11. At 64 or more channels
        // all bits are set, since shifting by 64 is undefined.
        if (channels > 0)
            b.silenceFlags = channels >= 64 ? ~uint64 (0) : (uint64 (1) << channels) - 1;
    }
}
} // namespace Pellucida::vst3
