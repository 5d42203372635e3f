/*
 * Builds and tears down the process-wide GPU engine. Construction checks the user switches, then
 * picks a backend or takes the given one, and starts the worker thread. acquireModel and
 * releaseModel keep a reference-counted model cache keyed by the caller's key. createInstance
 * makes a backend instance, allocates its host buffers and adds it to the list the worker loop
 * walks. workMutex guards the cache and that list. Destruction stops and joins the worker before
 * it detaches the instances still registered, so the worker never walks an instance whose buffers
 * are gone.
 */
#include "gpu/runtime/GpuRuntime.h"

#include "gpu/runtime/BackendFactories.h"
#include "gpu/runtime/GpuInstance.h"
#include "gpu/runtime/GpuWorker.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace Pellucida::gpu
{
namespace
{
// Holds the backend given by useBackendForTests until get constructs the runtime; a function-local
// static exists from its first call.
std::unique_ptr<Backend>& backendForTests()
{
    static std::unique_ptr<Backend> backend;
    return backend;
}

// A separate flag because a null backend may be given on purpose: the flag, not the pointer,
// decides which constructor get uses.
bool& backendForTestsGiven()
{
    static bool given = false;
    return given;
}
} // namespace

// Built once, on the first call, so a later useBackendForTests changes nothing. The unique_ptr
// deletes the runtime at static destruction, which detaches the instances still alive.
GpuRuntime& GpuRuntime::get()
{
    static const std::unique_ptr<GpuRuntime> runtime (backendForTestsGiven() ? new GpuRuntime (std::move (backendForTests()))
                                                                               : new GpuRuntime());
    return *runtime;
}

void GpuRuntime::useBackendForTests (std::unique_ptr<Backend> given)
{
    backendForTests() = std::move (given);
    backendForTestsGiven() = true;
}

GpuRuntime::GpuRuntime()
{
    if (disabledByUser())
        return;
    selectBackend();
    startWorker();
}

GpuRuntime::GpuRuntime (std::unique_ptr<Backend> given)
{
    if (disabledByUser())
        return;
    backend = std::move (given);
    if (backend == nullptr)
        unavailableReason = "no backend";
    startWorker();
}

// The variable disables only when it is non-empty and does not start with '0': "1" disables, while
// "0", "01" or an empty value leave the GPU on. For the marker file, success in opening it for
// reading is the test.
bool GpuRuntime::disabledByUser()
{
    const char* value = std::getenv ("VELMORA_GPU_DISABLE");
    if (value != nullptr && value[0] != '\0' && value[0] != '0')
    {
        unavailableReason = "disabled by VELMORA_GPU_DISABLE";
        return true;
    }
    if (const char* home = std::getenv ("HOME"); home != nullptr)
    {
        const std::string marker = std::string (home) + "/.velmora_gpu_disable";
        if (FILE* file = std::fopen (marker.c_str(), "r"))
        {
            std::fclose (file);
            unavailableReason = "disabled by ~/.velmora_gpu_disable";
            return true;
        }
    }
    return false;
}

// Vulkan is tried only when CUDA yields no backend. When both fail, both error texts are kept.
void GpuRuntime::selectBackend()
{
    std::string cudaError;
    backend = createCudaBackend (cudaError);
    if (backend != nullptr)
        return;
    std::string vulkanError;
    backend = createVulkanBackend (vulkanError, false);
    if (backend != nullptr)
        return;
    unavailableReason = "CUDA: " + cudaError + " / " + "Vulkan: " + vulkanError;
}

void GpuRuntime::startWorker()
{
    if (backend == nullptr)
        return;
    hostSnapshots.store (backend->name() == "CUDA" ? 1 : 0);
    // Set before the thread starts, because the worker loop returns as soon as it sees running
    // false.
    running.store (true);
    try
    {
        worker = std::thread ([this] { gpuWorkerLoop (*this); });
    }
    catch (const std::system_error&)
    {
        // Without its worker the engine cannot run a block: every client stays on the CPU.
        running.store (false);
        backend.reset();
        unavailableReason = "worker thread could not be started";
    }
}

GpuRuntime::~GpuRuntime()
{
    // Cleared first and notified under workMutex, so the worker, which checks running under that
    // mutex before each wait, cannot sleep past it.
    running.store (false);
    {
        std::lock_guard<std::mutex> lock (workMutex);
        workCondition.notify_all();
    }
    if (worker.joinable())
        worker.join();
    {
        // Waiters in synchronous mode see running false and return.
        std::lock_guard<std::mutex> lock (resultMutex);
        resultCondition.notify_all();
    }
    {
        // A host that unloads with clients still alive: their instances are detached (backend
        // instance and buffers freed now), so their later calls and destruction touch nothing
        // of this runtime.
        std::lock_guard<std::mutex> lock (workMutex);
        for (GpuInstance* instance : instances)
            instance->detach();
        instances.clear();
        models.clear();
    }
    backend.reset();
}

// The model is loaded while workMutex is held, so the worker cannot start a pass meanwhile. A
// failed load (negative slot) is not cached, so the next call with that key tries again.
int32_t GpuRuntime::acquireModel (int32_t key, const ModelDesc& desc, const uint8_t* onnx, size_t size)
{
    if (backend == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock (workMutex);
    if (auto found = models.find (key); found != models.end())
    {
        ++found->second.refCount;
        return found->second.modelSlot;
    }
    const int32_t slot = backend->loadModel (desc, onnx, size);
    if (slot >= 0)
        models[key] = ModelEntry { slot, 1, (int32_t) desc.blockMultiple(), desc.ioChannels,
                                   (uint64_t) desc.stateFloatsPerStream() };
    return slot;
}

// A linear scan by slot, not by key; an unknown slot changes nothing.
void GpuRuntime::releaseModel (int32_t modelSlot)
{
    if (backend == nullptr)
        return;
    std::lock_guard<std::mutex> lock (workMutex);
    for (auto it = models.begin(); it != models.end(); ++it)
    {
        if (it->second.modelSlot != modelSlot)
            continue;
        if (--it->second.refCount <= 0)
        {
            backend->unloadModel (modelSlot);
            models.erase (it);
        }
        return;
    }
}

GpuInstance* GpuRuntime::createInstance (int32_t modelSlot, int32_t streams, int32_t maxBlock)
{
    // The state word holds at most 16383 gathered samples.
    if (backend == nullptr || modelSlot < 0 || maxBlock < 1 || maxBlock > 16383)
        return nullptr;
    // When no cache entry has this slot, entry keeps ModelEntry's defaults: minBlock 256, one
    // channel, no state.
    ModelEntry entry;
    {
        std::lock_guard<std::mutex> lock (workMutex);
        for (const auto& [key, cached] : models)
            if (cached.modelSlot == modelSlot)
                entry = cached;
    }
    const int32_t id = backend->createInstance (modelSlot, streams);
    if (id < 0)
        return nullptr;
    backend->prepareInstance (id, maxBlock);

    // Channels are the model's I/O channels times streams, e.g. 2 channels and 3 streams give 6.
    auto* instance = new GpuInstance (*this, id, modelSlot, entry.ioChannels * streams, maxBlock, entry.blockMultiple);
    // Each of the four I/O buffers holds channels × maxBlock floats, e.g. 6 channels at maxBlock
    // 512 give 3072 floats.
    const size_t bufferFloats = (size_t) maxBlock * (size_t) instance->channels;
    bool ok = true;
    for (auto& b : instance->inputBuffers)
        ok = ok && (b = backend->allocHost (bufferFloats)) != nullptr;
    for (auto& b : instance->outputBuffers)
        ok = ok && (b = backend->allocHost (bufferFloats)) != nullptr;
    instance->streams = streams;
    instance->stateSize = entry.stateSize;
    // The four snapshot slots and the upload buffer, each streams × stateSize floats, exist only
    // for a model with state and a backend whose maxInFlight is not negative; otherwise
    // hasStateBuffers stays false.
    if (ok && entry.stateSize > 0 && backend->maxInFlight() >= 0)
    {
        const size_t stateFloats = (size_t) streams * entry.stateSize;
        for (auto& b : instance->snapshotBuffers)
            ok = ok && (b = backend->allocHost (stateFloats)) != nullptr;
        ok = ok && (instance->uploadBuffer = backend->allocHost (stateFloats)) != nullptr;
    }
    if (! ok)
    {
        delete instance; // not registered yet; frees the backend instance and the buffers
        return nullptr;
    }
    // -1 marks a snapshot slot that holds no block; a reset in the worker stores the same value.
    for (auto& b : instance->snapshotBlocks)
        b.store (-1);
    // Registered last, under workMutex, so the worker only walks fully built instances.
    std::lock_guard<std::mutex> lock (workMutex);
    instances.push_back (instance);
    return instance;
}

std::string GpuRuntime::deviceName() const
{
    return backend != nullptr ? backend->deviceName() : std::string();
}

size_t GpuRuntime::cachedModelCount() const
{
    std::lock_guard<std::mutex> lock (workMutex);
    return models.size();
}

int32_t GpuRuntime::modelReferences (int32_t modelSlot) const
{
    std::lock_guard<std::mutex> lock (workMutex);
    for (const auto& [key, entry] : models)
        if (entry.modelSlot == modelSlot)
            return entry.refCount;
    return 0;
}
} // namespace Pellucida::gpu
