#pragma once

#include "gpu/runtime/GpuEngineClient.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Pellucida
{
/** A GPU engine client configured off the audio thread, with the state buffers and the input
    history sized for it. The tick (or the preparing thread) builds it and hands it to the audio
    thread, which installs it between chunks; from then on only the audio thread calls the client
    and touches the buffers. A bundle without a client asks the audio thread to drop the
    installed one. */
struct GpuBundle
{
    std::unique_ptr<gpu::GpuEngineClient> client;
    /** Recurrent state in the GPU layout: streams x state floats per stream. */
    std::vector<float> gpuStateBuffer;
    std::vector<float> cpuStateSnapshot;
    /** One CPU state tensor: the largest streams x inChannels x (kernel - 1) over the layers. */
    std::vector<float> layerStateScratch;

    /** The network's causal memory (ModelDesc::causalMemorySamples) at the internal rate. */
    int64_t memorySamples = 0;
    /** The input of every chunk since the bundle was installed, per stream, as a ring of
        `historyCapacity` samples: long enough for the network's memory and the GPU pipeline's
        chunks. Zeros before the first chunk (as if the stream had been silent). */
    std::array<std::vector<float>, 2> history;
    int64_t historyCapacity = 0;
    /** Samples written to the history so far (the ring's end). */
    int64_t historyEnd = 0;
};
} // namespace Pellucida
