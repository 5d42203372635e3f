#pragma once

#include "gpu/runtime/GpuEngineClient.h"

#include <memory>
#include <vector>

namespace Pellucida
{
/** A GPU engine client configured off the audio thread, with the state buffers sized for it.
    The tick (or the preparing thread) builds it and hands it to the audio thread, which installs
    it between chunks; from then on only the audio thread calls the client. A bundle without a
    client asks the audio thread to drop the installed one. */
struct GpuBundle
{
    std::unique_ptr<gpu::GpuEngineClient> client;
    /** Recurrent state in the GPU layout: streams x state floats per stream. */
    std::vector<float> gpuStateBuffer;
    std::vector<float> cpuStateSnapshot;
    /** One CPU state tensor: the largest streams x inChannels x (kernel - 1) over the layers. */
    std::vector<float> layerStateScratch;
};
} // namespace Pellucida
