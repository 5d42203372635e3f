#pragma once

#include "gpu/model/ModelDesc.h"
#include "gpu/runtime/Backend.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pellucida::gpu
{
class GpuInstance;

/** The one GPU engine of the host process: the chosen backend, the model cache shared by key,
    the list of live instances and the worker thread that batches their blocks.

    The choice of backend is made once, at construction: two user switches (the environment
    variable VELMORA_GPU_DISABLE and the marker file "$HOME/.velmora_gpu_disable"), then CUDA,
    then Vulkan; without a backend `unavailableReason` says why.

    Host audio threads never take `workMutex`; they hand blocks over through each instance's
    state word and only notify `workCondition`. */
class GpuRuntime
{
public:
    /** The process-wide runtime, created on the first call. */
    static GpuRuntime& get();

    /** Makes the process-wide runtime use this backend instead of choosing one (the user
        switches still apply). Only a call before the first `get` has an effect; for tests. */
    static void useBackendForTests (std::unique_ptr<Backend> backend);

    /** Production construction: switches, then CUDA, then Vulkan. */
    GpuRuntime();
    /** Switches, then the given backend (tests); null gives no backend. */
    explicit GpuRuntime (std::unique_ptr<Backend> given);
    /** Stops the worker, detaches the instances that still exist (their clients then see no
        engine) and deletes the backend. */
    ~GpuRuntime();

    GpuRuntime (const GpuRuntime&) = delete;
    GpuRuntime& operator= (const GpuRuntime&) = delete;

    /** Model slot >= 0 of the cached or newly loaded model, or negative. One key always names
        the same model: a cached key ignores the description and bytes. */
    int32_t acquireModel (int32_t key, const ModelDesc& desc, const uint8_t* onnx, size_t size);
    /** Drops one reference of the model with this slot; unloads it at the last. */
    void releaseModel (int32_t modelSlot);
    /** A registered instance with its host buffers, or null. The caller owns it. */
    GpuInstance* createInstance (int32_t modelSlot, int32_t streams, int32_t maxBlock);
    /** The backend's device text, empty without backend. */
    std::string deviceName() const;

    /** Cached models (diagnostics and tests). */
    size_t cachedModelCount() const;
    /** The cache's reference count for a model slot; 0 when not cached. */
    int32_t modelReferences (int32_t modelSlot) const;

    struct ModelEntry
    {
        int32_t modelSlot = -1;
        int32_t refCount = 0;
        int32_t blockMultiple = 256;
        int32_t ioChannels = 1;
        uint64_t stateSize = 0;
    };

    std::unique_ptr<Backend> backend;
    std::string unavailableReason;
    mutable std::mutex workMutex;
    std::condition_variable workCondition;
    std::thread worker;
    std::atomic<bool> running { false };
    std::atomic<uint64_t> pushCount { 0 };
    std::vector<GpuInstance*> instances;
    std::map<int32_t, ModelEntry> models;
    std::atomic<int32_t> hostSnapshots { 0 };
    std::atomic<uint64_t> passCount { 0 };
    double deadlineFraction = 0.35;
    int32_t minPassSpacingUs = 400;
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int64_t> lastPushTime { 0 };
    std::mutex resultMutex;
    std::condition_variable resultCondition;

private:
    /** True when a user switch disables the GPU; the reason is then set. */
    bool disabledByUser();
    void selectBackend();
    void startWorker();
};
} // namespace Pellucida::gpu
