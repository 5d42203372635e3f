#pragma once

#include "gpu/runtime/GpuEngineClient.h"

#include <array>
#include <atomic>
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

    /** A replay of the history that the audio thread asks the engine's thread for, to bring a
        CPU model that fell behind up to date without running the network's whole memory on the
        audio thread. The audio thread fills it while `state` is idle, sets requested and then
        names the bundle in the engine's catchUpBundle. The tick takes the request by taking that
        name (an exchange) and from then on runs it (running) and sets done or failed; the audio
        thread takes the result and sets idle again. A request whose name the tick has not taken
        is withdrawn by taking the name back (a compare-exchange) and setting idle. */
    struct CatchUp
    {
        enum : int32_t
        {
            idle,
            requested,
            running,
            done,
            failed
        };
        std::atomic<int32_t> state { idle };
        /** The replayed input, streams x length floats, stream after stream. */
        std::vector<float> input;
        int32_t streams = 1;
        int32_t length = 0;
        /** The replay runs in pieces of this length (the last may be shorter). */
        int32_t pieceLength = 0;
        /** The model starts from a zero state (else from the state it holds). */
        bool fromZero = true;
        /** The history position the model's state follows once the replay is done. */
        int64_t end = 0;
    } catchUp;

    /** Links the bundles the audio thread retired, until the tick frees them. */
    GpuBundle* nextRetired = nullptr;

    /** No replay of the bundle is waiting or running. */
    bool replayIdle() const noexcept
    {
        const int32_t s = catchUp.state.load (std::memory_order_acquire);
        return s != CatchUp::requested && s != CatchUp::running;
    }
};
} // namespace Pellucida
