#pragma once
// A host block longer than the most samples per block the host announced in setupProcessing,
// handed to the framework's wrapper in slices of at most that size (the wrapper's buffers are
// sized from the announcement and would overflow).
#include "plugin/ProcessDataCheck.h"

#include <array>

namespace Pellucida::vst3
{
class LongBlockSplitter
{
public:
    /** Processes `data` (already checked against the layout) through `processor` in consecutive
        slices of at most `sliceLength` samples. Each slice sees the host's channels from its own
        offset on; the parameter changes and events go with the first slice, the output changes
        and events with the last, and the transport position advances from slice to slice.
        Returns the first result that is not kResultOk, else kResultOk. Allocates nothing. */
    tresult process (Vst::IAudioProcessor& processor, Vst::ProcessData& data, int32 sliceLength) noexcept;

private:
    void pointInto (const Vst::AudioBusBuffers* source, int32 count, std::array<Vst::AudioBusBuffers, maxGuardedBuses>& buses,
                    std::array<void*, maxGuardedBuses * maxGuardedChannels>& channels, size_t byteOffset) noexcept;

    std::array<Vst::AudioBusBuffers, maxGuardedBuses> inputBuses {}, outputBuses {};
    std::array<void*, maxGuardedBuses * maxGuardedChannels> inputChannels {}, outputChannels {};
    Vst::ProcessContext context {};
};
} // namespace Pellucida::vst3
