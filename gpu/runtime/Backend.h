#pragma once

#include "gpu/model/ModelDesc.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Pellucida::gpu
{
/** One instance of a batched run: its backend instance id and, per channel, where its input
    samples come from and where its output samples go (host memory). */
struct BatchEntry
{
    int32_t instanceId = -1;
    /** `channels` pointers, each to `length` input samples. */
    const float* const* inputs = nullptr;
    /** `channels` pointers, each to room for `length` output samples. */
    float* const* outputs = nullptr;
};

/** Instances of one model and one block length that run in one pass. */
struct BatchGroup
{
    const BatchEntry* entries = nullptr;
    int32_t count = 0;
    /** Samples per channel. */
    int32_t length = 0;
    /** Set by the backend: true when every output of the group is complete. */
    bool ok = false;
};

/** One stage of `Backend::runChain`: a single-stream instance and the gain applied to its output. */
struct ChainStage
{
    int32_t instanceId = -1;
    float gain = 1.0f;
};

/** The interface through which the GPU runtime, its instances and its worker drive a GPU.

    A backend owns models (indexed by a model slot >= 0) and instances (indexed by an
    instance id >= 0). An instance is the recurrent state of one model for one or two streams,
    with a ring of four state snapshots per stream kept after every successful run; the age of
    a snapshot counts runs back from the newest (age 0). Host audio is one float array per
    channel; an instance has the model's ioChannels x streams channels. A host state buffer
    holds the streams' `stateFloatsPerStream` floats one after the other.

    Failures are reported by negative slots or ids, false results or null pointers, never by
    exceptions. Calls arrive from several threads at once (the worker, configuring threads,
    host threads copying state), so every backend serialises its own operations. */
class Backend
{
public:
    virtual ~Backend() = default;

    /** "CUDA" or "Vulkan" (a test backend has its own name). The runtime keeps host state
        snapshots exactly when the name is "CUDA". */
    virtual std::string name() const = 0;

    /** Uploads the model's fixed and static weights, read from the ONNX bytes. Returns its
        slot, or a negative value. */
    virtual int32_t loadModel (const ModelDesc& desc, const uint8_t* onnx, size_t size) = 0;

    /** Frees the model; an invalid slot is ignored. */
    virtual void unloadModel (int32_t slot) = 0;

    /** An instance of the model for 1 or 2 streams with zeroed state; negative for an invalid
        slot, another stream count or exhausted memory. */
    virtual int32_t createInstance (int32_t slot, int32_t streams) = 0;

    /** Frees the instance; an invalid id is ignored. */
    virtual void destroyInstance (int32_t id) = 0;

    /** Sets every state value of the instance to zero. */
    virtual void resetState (int32_t id) = 0;

    /** Copies the snapshot of the given age (0..2) of all streams to dst.
        False for an invalid id, a null dst, an age above 2, an age larger than the number of
        runs since the instance was created (age 0 before the first run gives the zero state),
        a device error, a time-out, or a snapshot overwritten by newer runs while it was read.
        timeoutMs < 0: the copy may still be in flight when this returns true; a later `poll`
        completes it. timeoutMs >= 0: the copy is complete on true; the wait is limited to
        timeoutMs (0: no limit). elapsedUs, when not null, receives the call's duration. */
    virtual bool readState (int32_t id, float* dst, int32_t age, int32_t timeoutMs, double* elapsedUs) = 0;

    /** Completes asynchronous work started by `readState`. timeoutMs < 1 waits without limit.
        False on a device error or when another caller holds the copy. */
    virtual bool poll (int32_t timeoutMs) = 0;

    /** How many snapshots older than the newest may be read. The runtime allocates snapshot
        buffers only when this is not negative. */
    virtual int32_t maxInFlight() const { return 2; }

    /** Makes the given state (all streams) the state the next run starts from. */
    virtual bool uploadState (int32_t id, const float* state) = 0;

    /** Called once after `createInstance` with the largest block the instance will run. */
    virtual void prepareInstance (int32_t id, int32_t maxBlock) {}

    /** Run-time weights of a hypernet model: true at once for a static model; otherwise count
        must equal the model's dynamic weight count. The weights take effect at the instance's
        next run as a whole; a run never sees half-written weights. */
    virtual bool updateWeights (int32_t id, const float* weights, size_t count) = 0;

    /** One pass of the network over `length` samples per channel for `count` instances of the
        same model. Every entry must name a live instance of the first entry's model and length
        must be a positive multiple of the model's block multiple; otherwise false and nothing
        is computed. Each instance continues its recurrent state, uses its newest weights,
        advances its state and stores it as its newest snapshot. Outputs are complete in host
        memory when this returns true; false means no output of the call may be used. */
    virtual bool run (const BatchEntry* entries, int32_t count, int32_t length) = 0;

    /** For each group in order: its ok := `run` (its entries, its count, its length). */
    virtual void runBatch (BatchGroup* groups, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            groups[i].ok = run (groups[i].entries, groups[i].count, groups[i].length);
    }

    /** Runs single-stream instances one after the other on one block, each stage feeding the
        next. Backends without it return false. */
    virtual bool runChain (const ChainStage* stages, int32_t count, const float* in, float* out, int32_t length)
    {
        return false;
    }

    /** Host memory for count floats suitable for transfers; null on failure. */
    virtual float* allocHost (size_t count) = 0;

    /** Frees memory from `allocHost`; null is ignored. */
    virtual void freeHost (float* memory) = 0;

    /** Text describing the device, for the log. */
    virtual std::string deviceName() const = 0;
};
} // namespace Pellucida::gpu
