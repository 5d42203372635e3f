/*
 * Splits one host block into slices the framework can take, reusing bus and channel-pointer arrays
 * held in the object, so nothing is allocated per block. For each slice, pointInto copies every
 * bus and moves its channel pointers to the slice's start. process then builds a ProcessData copy
 * with those buses, the parameter changes and events that belong to the slice's position and a
 * shifted transport context, and calls the processor. After each slice, the output silence flags
 * are folded back into the host's buses.
 */
#include "plugin/LongBlockSplitter.h"

#include <algorithm>

namespace Pellucida::vst3
{
void LongBlockSplitter::pointInto (const Vst::AudioBusBuffers* source, int32 count, std::array<Vst::AudioBusBuffers, maxGuardedBuses>& buses,
                             std::array<void*, maxGuardedBuses * maxGuardedChannels>& channels, size_t byteOffset) noexcept
{
    // Precondition: count is at most maxGuardedBuses and each bus's numChannels at most
    // maxGuardedChannels, as checkProcessData against the clamped layout ensures.
    for (int32 bus = 0; bus < count; ++bus)
    {
        const auto& from = source[bus];
        auto& to = buses[(size_t) bus];
        to = from;
        if (from.channelBuffers32 == nullptr)
            continue;
        // Each bus has its own fixed block of maxGuardedChannels pointer slots, so bus 1 uses
        // slots 32 to 63.
        auto** pointers = channels.data() + (size_t) bus * maxGuardedChannels;
        for (int32 c = 0; c < from.numChannels; ++c)
        {
            // The offset is added in bytes through char*, so one path serves both sample sizes.
            // channelBuffers32 and channelBuffers64 share storage in AudioBusBuffers.
            auto* channel = static_cast<char*> (static_cast<void*> (from.channelBuffers32[c]));
            pointers[c] = channel == nullptr ? nullptr : channel + byteOffset;
        }
        to.channelBuffers32 = reinterpret_cast<Vst::Sample32**> (pointers);
    }
}

tresult LongBlockSplitter::process (Vst::IAudioProcessor& processor, Vst::ProcessData& data, int32 sliceLength) noexcept
{
    // The width of one sample turns a sample offset into bytes: at 64-bit, offset 512 moves each
    // pointer by 4096 bytes.
    const auto sampleBytes = data.symbolicSampleSize == Vst::kSample64 ? sizeof (Vst::Sample64) : sizeof (Vst::Sample32);
    tresult result = kResultOk;
    for (int32 offset = 0; offset < data.numSamples; offset += sliceLength)
    {
        // With numSamples 1000 and sliceLength 512, for example, the slices start at 0 (512
        // samples) and 512 (488 samples), and the second is last.
        const auto length = std::min (sliceLength, data.numSamples - offset);
        const bool first = offset == 0, last = offset + length >= data.numSamples;

        Vst::ProcessData slice = data;
        slice.numSamples = length;
        pointInto (data.inputs, data.numInputs, inputBuses, inputChannels, (size_t) offset * sampleBytes);
        pointInto (data.outputs, data.numOutputs, outputBuses, outputChannels, (size_t) offset * sampleBytes);
        slice.inputs = data.numInputs > 0 ? inputBuses.data() : data.inputs;
        slice.outputs = data.numOutputs > 0 ? outputBuses.data() : data.outputs;
        // Input changes and events go only with the first slice and outputs only with the last, so
        // the framework sees each exactly once.
        slice.inputParameterChanges = first ? data.inputParameterChanges : nullptr;
        slice.inputEvents = first ? data.inputEvents : nullptr;
        slice.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
        slice.outputEvents = last ? data.outputEvents : nullptr;
        if (data.processContext != nullptr)
        {
            context = *data.processContext;
            // The context is copied into a member, so each slice gets its own positions and the
            // host's context is left as it was.
            context.projectTimeSamples += offset;
            context.continousTimeSamples += offset;
            if ((context.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0
                && (context.state & Vst::ProcessContext::kTempoValid) != 0 && context.sampleRate > 0)
                context.projectTimeMusic += offset / context.sampleRate * context.tempo / 60.0;
            slice.processContext = &context;
        }

        const auto sliceResult = processor.process (slice);
        // The first result that is not OK is kept, but the remaining slices are still processed.
        if (result == kResultOk)
            result = sliceResult;

        // A channel of the host's block is silent when it is silent in every slice.
        for (int32 bus = 0; bus < data.numOutputs; ++bus)
            data.outputs[bus].silenceFlags = first ? outputBuses[(size_t) bus].silenceFlags
                                                   : data.outputs[bus].silenceFlags & outputBuses[(size_t) bus].silenceFlags;
    }
    return result;
}
} // namespace Pellucida::vst3
