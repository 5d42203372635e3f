/*
 * Implements the Vulkan backend: device set-up with a self-test, loading models into device
 * buffers, per-instance state and weight buffers, and batched passes. Models sit in a vector of
 * reusable slots. Instances sit in a fixed array of atomic pointers that only grows, and one mutex
 * guards both except in readState. A pass gathers every entry's streams into one batch, writes a
 * per-stream address table and the input samples to a host-visible buffer, and copies them to
 * scratch. It then records the network through ForwardPass, copies the output and next state back,
 * and advances each instance's pass counter. Each stream keeps a four-slot state ring indexed by
 * that counter and mirrored in host memory, so readState can read without the lock.
 */
#include "gpu/vulkan/VulkanBackend.h"

#include "gpu/model/FixedTensors.h"
#include "gpu/runtime/BackendFactories.h"
#include "gpu/vulkan/ForwardPass.h"
#include "gpu/vulkan/SelfTest.h"
#include "gpu/vulkan/VulkanTestSeam.h"
#include "platform/MainExecutable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Pellucida::gpu
{
namespace
{
// Example: 100 rounds up to 112; each tensor start in scratch is aligned this way.
constexpr VkDeviceSize round16 (VkDeviceSize bytes)
{
    return (bytes + 15) & ~VkDeviceSize (15);
}

bool isFusionSlot (int slot)
{
    return slot == 7 || slot == 9 || slot == 11 || slot == 13;
}

VkDeviceAddress floatAddress (const VulkanBuffer& buffer, int64_t floats)
{
    return buffer.address + VkDeviceAddress (floats) * 4;
}
} // namespace

// instanceCount marks how many slots have ever been filled; a stored pointer is never replaced,
// only reused.
VulkanBackend::VulkanBackend() : instances (new std::atomic<VulkanInstance*>[(size_t) maxInstances])
{
    for (int32_t i = 0; i < maxInstances; ++i)
        instances[(size_t) i].store (nullptr);
}

VulkanBackend::~VulkanBackend()
{
    // Device buffers are released only when createVulkanBackend's address lies in the main
    // executable; the instance records are deleted in either case.
    if (platform::addressInMainExecutable (reinterpret_cast<const void*> (&createVulkanBackend)))
        releaseAll();
    for (int32_t i = 0; i < instanceCount.load(); ++i)
        delete instances[(size_t) i].exchange (nullptr);
}

bool VulkanBackend::initialise (std::string& error, const VulkanSetupOptions& options)
{
    if (! device.initialise (error, options))
        return false;
    double maxError = 0.0;
    // The self-test runs before the backend counts as usable; its largest error goes into the
    // error text or into the description.
    const bool passed = runSelfTest (device, maxError);
    char text[32];
    std::snprintf (text, sizeof (text), "%.2e", maxError);
    if (! passed)
    {
        error = std::string ("self-test failed (max err ") + text + ") on " + device.label();
        return false;
    }
    deviceDescription = device.label() + " [self-test " + text + "]";
    return true;
}

void VulkanBackend::releaseAll()
{
    std::lock_guard<std::mutex> lock (mutex);
    // Waiting for the device first means no submitted work still uses the buffers destroyed below.
    device.waitIdle();
    for (auto& model : models)
        if (model != nullptr)
        {
            destroyModelBuffers (*model);
            model->inUse = false;
        }
    for (int32_t i = 0; i < instanceCount.load(); ++i)
        if (auto* instance = instances[(size_t) i].load())
        {
            instance->inUse.store (false);
            destroyInstanceBuffers (*instance);
        }
    device.destroyBuffer (staging);
    device.release();
}

VulkanInstance* VulkanBackend::instanceAt (int32_t id) const noexcept
{
    // Reads instanceCount atomically so readState can use this without the lock; an id beyond it
    // has never held a record.
    if (id < 0 || id >= instanceCount.load())
        return nullptr;
    return instances[(size_t) id].load();
}

VulkanModel* VulkanBackend::modelAt (int32_t slot) const noexcept
{
    // An unloaded model keeps its slot but is reported as null until loadModel reuses the slot.
    if (slot < 0 || (size_t) slot >= models.size() || models[(size_t) slot] == nullptr || ! models[(size_t) slot]->inUse)
        return nullptr;
    return models[(size_t) slot].get();
}

bool VulkanBackend::upload (const void* data, size_t bytes, const VulkanBuffer& target, VkDeviceSize offset)
{
    if (bytes == 0)
        return true;
    // The staging buffer only grows, and smaller uploads reuse it.
    if (staging.size < bytes)
    {
        device.destroyBuffer (staging);
        if (! device.createBuffer (staging, bytes, true))
            return false;
    }
    std::memcpy (staging.mapped, data, bytes);
    // Each upload is its own submission and is waited on, so the next call can overwrite the
    // staging buffer.
    if (! device.beginCommands())
        return false;
    const VkBufferCopy region { 0, offset, bytes };
    device.copy (staging, target, &region, 1);
    return device.submitAndWait();
}

void VulkanBackend::destroyModelBuffers (VulkanModel& model)
{
    device.destroyBuffer (model.fixedWeights);
    device.destroyBuffer (model.staticWeights);
    device.destroyBuffer (model.scratch);
    device.destroyBuffer (model.hostIo);
    // Zeroed capacities make ensureBuffers rebuild the scratch on the next run.
    model.capacityStreams = model.capacityFrames = model.boundStreams = model.boundFrames = 0;
}

void VulkanBackend::destroyInstanceBuffers (VulkanInstance& instance)
{
    device.destroyBuffer (instance.stateRing);
    device.destroyBuffer (instance.stateMirror);
    for (auto& buffer : instance.weightBuffers)
        device.destroyBuffer (buffer);
}

int32_t VulkanBackend::loadModel (const ModelDesc& desc, const uint8_t* onnx, size_t size)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Only one input and output channel and at least one base channel are accepted; -1 leaves the
    // model off this backend.
    if (desc.ioChannels != 1 || desc.baseChannels < 1 || onnx == nullptr)
        return -1;
    // Separable pairs are recorded at the four fusion slots only; a model with one elsewhere
    // would be computed wrongly, so it stays on the CPU.
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
        if (desc.layers[(size_t) slot].present && desc.layers[(size_t) slot].pointwiseOut > 0 && ! isFusionSlot (slot))
            return -1;

    FixedTensors fixed;
    if (! readFixedTensors (onnx, size, desc, fixed))
        return -1;

    auto model = std::make_unique<VulkanModel>();
    model->desc = desc;
    model->layout = makeModelLayout (desc);
    // A static model's weights must be exactly one weight set of the layout.
    if (desc.isStatic && model->layout.dynamicWeightCount != (int64_t) desc.staticWeights.size())
        return -1;

    std::vector<float> host;
    // Fixed tensors are joined into one buffer, and fixedOffset records each one's starting float.
    for (size_t i = 0; i < fixed.values.size(); ++i)
    {
        model->fixedOffset[i] = (int64_t) host.size();
        host.insert (host.end(), fixed.values[i].begin(), fixed.values[i].end());
    }

    bool ok = device.createBuffer (model->fixedWeights, host.size() * sizeof (float), false)
              && upload (host.data(), host.size() * sizeof (float), model->fixedWeights, 0);
    if (ok && desc.isStatic)
        ok = device.createBuffer (model->staticWeights, desc.staticWeights.size() * sizeof (float), false)
             && upload (desc.staticWeights.data(), desc.staticWeights.size() * sizeof (float), model->staticWeights, 0);
    if (! ok)
    {
        // On failure any buffers made so far are destroyed and the model is never stored.
        destroyModelBuffers (*model);
        return -1;
    }

    model->inUse = true;
    // The first free slot is reused, which replaces the slot's previous VulkanModel.
    for (size_t slot = 0; slot < models.size(); ++slot)
        if (models[slot] == nullptr || ! models[slot]->inUse)
        {
            models[slot] = std::move (model);
            return (int32_t) slot;
        }
    models.push_back (std::move (model));
    return (int32_t) models.size() - 1;
}

void VulkanBackend::unloadModel (int32_t slot)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (auto* model = modelAt (slot))
    {
        destroyModelBuffers (*model);
        model->inUse = false;
    }
}

int32_t VulkanBackend::createInstance (int32_t slot, int32_t streams)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto* model = modelAt (slot);
    if (model == nullptr || (streams != 1 && streams != 2))
        return -1;

    // Finds the first record not in use; reaching instanceCount means a new record is needed.
    int32_t id = 0;
    while (id < instanceCount.load() && instances[(size_t) id].load()->inUse.load())
        ++id;
    // maxInstances bounds the array, so once every slot is in use no more instances can be made.
    if (id >= maxInstances)
        return -1;
    const bool fresh = id == instanceCount.load();
    auto* record = fresh ? new VulkanInstance() : instances[(size_t) id].load();

    const int64_t perStream = model->layout.stateOffset[ModelDesc::slotCount];
    // Four ring slots per stream at 4 bytes per float give the factor 16; stream s, slot k starts
    // at (4 s + k) x perStream floats. Example: perStream 32 and two streams give 2 x 32 x 16 =
    // 1024 bytes.
    const VkDeviceSize stateBytes = VkDeviceSize (streams) * VkDeviceSize (perStream) * 16;
    // Two weight sets let updateWeights fill the idle one while passes read the active one.
    const VkDeviceSize weightBytes = VkDeviceSize (model->layout.dynamicWeightCount) * 4;
    bool ok = device.createBuffer (record->stateRing, stateBytes, false) && device.createBuffer (record->stateMirror, stateBytes, true)
              && device.createBuffer (record->weightBuffers[0], weightBytes, false)
              && device.createBuffer (record->weightBuffers[1], weightBytes, false);
    if (ok)
    {
        // The mirror is zeroed on the host and the ring on the device, so both start at zero state
        // and agree.
        std::memset (record->stateMirror.mapped, 0, record->stateMirror.size);
        ok = device.beginCommands();
    }
    if (ok)
    {
        device.fill (record->stateRing, 0, VK_WHOLE_SIZE, 0);
        for (auto& set : record->weightBuffers)
        {
            // A static model seeds both weight sets from its static buffer; a dynamic model starts
            // with zero weights.
            if (model->staticWeights.buffer != VK_NULL_HANDLE && weightBytes > 0)
            {
                const VkBufferCopy region { 0, 0, weightBytes };
                device.copy (model->staticWeights, set, &region, 1);
            }
            else
                device.fill (set, 0, VK_WHOLE_SIZE, 0);
        }
        ok = device.submitAndWait();
    }
    if (! ok)
    {
        destroyInstanceBuffers (*record);
        // A reused record stays in the array with inUse false; only a new one is deleted.
        if (fresh)
            delete record;
        return -1;
    }

    record->modelSlot = slot;
    record->streams = streams;
    record->stateFloatsPerStream = perStream;
    record->passCounter.store (0);
    record->activeWeights = 0;
    record->weightsPending = false;
    record->inUse.store (true);
    // The pointer is stored before instanceCount is raised, so a reader that sees the new count
    // also finds the record.
    if (fresh)
    {
        instances[(size_t) id].store (record);
        instanceCount.store (id + 1);
    }
    return id;
}

void VulkanBackend::destroyInstance (int32_t id)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto* instance = instanceAt (id);
    if (instance == nullptr || ! instance->inUse.load())
        return;
    // inUse is cleared first so lookups reject the id before its buffers go; the record is kept
    // for reuse.
    instance->inUse.store (false);
    destroyInstanceBuffers (*instance);
    instance->passCounter.store (0);
}

void VulkanBackend::resetState (int32_t id)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto* instance = instanceAt (id);
    if (instance == nullptr || ! instance->inUse.load() || ! device.beginCommands())
        return;
    device.fill (instance->stateRing, 0, VK_WHOLE_SIZE, 0);
    device.submitAndWait();
    // The mirror is cleared as well, so readState matches the device state.
    std::memset (instance->stateMirror.mapped, 0, instance->stateMirror.size);
}

// Takes no lock: it copies the mirror slot from age passes back and succeeds only if few enough
// passes finished during the copy.
bool VulkanBackend::readState (int32_t id, float* dst, int32_t age, int32_t, double* elapsedUs)
{
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    auto* instance = instanceAt (id);
    if (instance != nullptr && instance->inUse.load() && dst != nullptr && instance->stateMirror.mapped != nullptr && age >= 0
        && age <= 2)
    {
        // An age above the counter is refused because that many passes have not run yet.
        const uint64_t before = instance->passCounter.load();
        if ((uint64_t) age <= before)
        {
            const int64_t perStream = instance->stateFloatsPerStream;
            // Example: counter 5 and age 1 read slot (5 - 1) % 4 = 0.
            const uint64_t slot = (before - (uint64_t) age) % 4;
            const auto* mirror = static_cast<const float*> (instance->stateMirror.mapped);
            for (int32_t s = 0; s < instance->streams; ++s)
                std::memcpy (dst + s * perStream, mirror + (int64_t (4 * s) + (int64_t) slot) * perStream,
                             size_t (perStream) * sizeof (float));
            const uint64_t after = instance->passCounter.load();
            // Each pass writes the slot after the current counter; allowing at most 2 - age
            // further passes keeps the copied slot apart from any slot written meanwhile.
            ok = after - before <= uint64_t (2 - age);
        }
    }
    if (elapsedUs != nullptr)
        *elapsedUs = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
    return ok;
}

bool VulkanBackend::uploadState (int32_t id, const float* state)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto* instance = instanceAt (id);
    if (instance == nullptr || ! instance->inUse.load() || state == nullptr)
        return false;
    const int64_t perStream = instance->stateFloatsPerStream;
    if (perStream == 0)
        return true;
    // The current slot is the one the next pass reads as its state-in.
    const uint64_t slot = instance->passCounter.load() % 4;
    auto* mirror = static_cast<float*> (instance->stateMirror.mapped);
    VkBufferCopy regions[2] {};
    for (int32_t s = 0; s < instance->streams; ++s)
    {
        const int64_t at = (int64_t (4 * s) + (int64_t) slot) * perStream;
        std::memcpy (mirror + at, state + s * perStream, size_t (perStream) * sizeof (float));
        regions[s] = { VkDeviceSize (at) * 4, VkDeviceSize (at) * 4, VkDeviceSize (perStream) * 4 };
    }
    if (! device.beginCommands())
        return false;
    // Only the slices just written are copied from the mirror to the ring.
    device.copy (instance->stateMirror, instance->stateRing, regions, (uint32_t) instance->streams);
    return device.submitAndWait();
}

bool VulkanBackend::updateWeights (int32_t id, const float* weights, size_t count)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto* instance = instanceAt (id);
    if (instance == nullptr || ! instance->inUse.load())
        return false;
    auto* model = modelAt (instance->modelSlot);
    if (model == nullptr)
        return false;
    // Static models ignore updates and report success.
    if (model->desc.isStatic)
        return true;
    if ((int64_t) count != model->layout.dynamicWeightCount || (weights == nullptr && count > 0))
        return false;
    // Writes to the idle set; run swaps it in at the start of the next pass, so a pass never reads
    // half-written weights.
    if (! upload (weights, count * sizeof (float), instance->weightBuffers[(size_t) (1 - instance->activeWeights)], 0))
        return false;
    instance->weightsPending = true;
    return true;
}

void VulkanBackend::bindTensors (VulkanModel& model, int32_t streams, int32_t frames)
{
    // The first 24 bytes per stream hold that stream's three 64-bit table addresses (state-in,
    // weights, state-out), rounded up to 16.
    VkDeviceSize offset = round16 (VkDeviceSize (24) * VkDeviceSize (streams));
    for (int i = 0; i < tensor::count; ++i)
    {
        const auto shape = tensorShape (model.desc, i);
        auto& record = model.tensors[(size_t) i];
        record.channels = shape.channels;
        // A tensor's frames are the block length divided by its level's divisor; the split area
        // follows the last tensor.
        record.frames = frames / shape.divisor;
        record.address = model.scratch.address + offset;
        model.tensorOffset[(size_t) i] = offset;
        offset = round16 (offset + VkDeviceSize (streams) * VkDeviceSize (record.frames) * VkDeviceSize (shape.channels) * 4);
    }
    model.scratchSplitOffset = offset;
    model.hostInputOffset = round16 (VkDeviceSize (24) * VkDeviceSize (streams));
    // Host I/O uses the same order: table, then input samples, then output samples, each aligned
    // to 16.
    model.hostOutputOffset = round16 (model.hostInputOffset + VkDeviceSize (streams) * VkDeviceSize (frames) * 4);
    model.boundStreams = streams;
    model.boundFrames = frames;
}

bool VulkanBackend::ensureBuffers (VulkanModel& model, int32_t streams, int32_t frames)
{
    // Existing buffers are reused when both the stream count and the frame count fit; only the
    // tensor addresses are recomputed.
    if (model.scratch.buffer != VK_NULL_HANDLE && streams <= model.capacityStreams && frames <= model.capacityFrames)
    {
        if (streams != model.boundStreams || frames != model.boundFrames)
            bindTensors (model, streams, frames);
        return true;
    }
    device.destroyBuffer (model.scratch);
    device.destroyBuffer (model.hostIo);
    // Capacities never shrink, so alternating batch sizes do not reallocate every time.
    const int32_t capacityStreams = std::max (streams, model.capacityStreams);
    const int32_t capacityFrames = std::max (frames, model.capacityFrames);

    VkDeviceSize scratchBytes = round16 (VkDeviceSize (24) * VkDeviceSize (capacityStreams));
    for (int i = 0; i < tensor::count; ++i)
    {
        const auto shape = tensorShape (model.desc, i);
        scratchBytes = round16 (scratchBytes
                                + VkDeviceSize (capacityStreams) * VkDeviceSize (capacityFrames / shape.divisor)
                                      * VkDeviceSize (shape.channels) * 4);
    }
    // Split scratch per stream covers the tile choices of every length up to the frame capacity,
    // multiplied by the stream capacity.
    const int64_t splitFloats = int64_t (capacityStreams)
                                * splitScratchFloatsPerStream (model.desc, capacityFrames, (int64_t) device.sharedMemoryBudget(),
                                                               VulkanDevice::computeUnits);
    scratchBytes += VkDeviceSize (splitFloats) * 4;
    const VkDeviceSize samples = VkDeviceSize (capacityStreams) * VkDeviceSize (capacityFrames) * 4;
    // Example: 2 streams and 64 frames give round16(round16(48) + 512) + 512 = 1072 bytes.
    const VkDeviceSize hostBytes = round16 (round16 (VkDeviceSize (24) * VkDeviceSize (capacityStreams)) + samples) + samples;

    if (! device.createBuffer (model.scratch, scratchBytes, false) || ! device.createBuffer (model.hostIo, hostBytes, true))
    {
        device.destroyBuffer (model.scratch);
        device.destroyBuffer (model.hostIo);
        model.capacityStreams = model.capacityFrames = model.boundStreams = model.boundFrames = 0;
        return false;
    }
    model.capacityStreams = capacityStreams;
    model.capacityFrames = capacityFrames;
    model.scratchFloats = splitFloats;
    bindTensors (model, streams, frames);
    return true;
}

bool VulkanBackend::run (const BatchEntry* entries, int32_t count, int32_t length)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (entries == nullptr || count <= 0)
        return false;
    auto* first = instanceAt (entries[0].instanceId);
    if (first == nullptr || ! first->inUse.load())
        return false;
    auto* model = modelAt (first->modelSlot);
    if (model == nullptr)
        return false;
    // The block must be a positive multiple of the full down-sampling product, so every level has
    // a whole number of frames.
    const int32_t multiple = model->layout.levelStride[4];
    if (multiple <= 0 || length < multiple || length % multiple != 0)
        return false;

    int32_t streams = 0;
    for (int32_t e = 0; e < count; ++e)
    {
        auto* instance = instanceAt (entries[e].instanceId);
        // Every entry must use the same model, since one pass records one network over the
        // combined streams.
        if (instance == nullptr || ! instance->inUse.load() || instance->modelSlot != first->modelSlot
            || entries[e].inputs == nullptr || entries[e].outputs == nullptr)
            return false;
        for (int32_t s = 0; s < instance->streams; ++s)
            if (entries[e].inputs[s] == nullptr || entries[e].outputs[s] == nullptr)
                return false;
        streams += instance->streams;
    }
    if (! ensureBuffers (*model, streams, length))
        return false;

    auto* host = static_cast<uint8_t*> (model->hostIo.mapped);
    auto* table = reinterpret_cast<uint64_t*> (host);
    auto* input = reinterpret_cast<float*> (host + model->hostInputOffset);
    int32_t passStream = 0;
    for (int32_t e = 0; e < count; ++e)
    {
        auto& instance = *instanceAt (entries[e].instanceId);
        // A pending weight set becomes active at the start of this pass, before its address goes
        // into the table.
        if (instance.weightsPending)
        {
            instance.activeWeights = 1 - instance.activeWeights;
            instance.weightsPending = false;
        }
        const uint64_t counter = instance.passCounter.load();
        const int64_t perStream = instance.stateFloatsPerStream;
        for (int32_t s = 0; s < instance.streams; ++s, ++passStream)
        {
            // State-in is ring slot counter % 4 and state-out is (counter + 1) % 4. Example:
            // counter 6 reads slot 2 and writes slot 3.
            table[passStream] = floatAddress (instance.stateRing, (int64_t (4 * s) + int64_t (counter % 4)) * perStream);
            table[streams + passStream] = instance.weightBuffers[(size_t) instance.activeWeights].address;
            table[2 * streams + passStream] = floatAddress (instance.stateRing, (int64_t (4 * s) + int64_t ((counter + 1) % 4)) * perStream);
            std::memcpy (input + int64_t (passStream) * length, entries[e].inputs[s], size_t (length) * sizeof (float));
        }
    }

    if (! device.beginCommands())
        return false;
    const VkDeviceSize sampleBytes = VkDeviceSize (streams) * VkDeviceSize (length) * 4;
    // The table bytes and the input samples go in one copy command, with the input landing at the
    // input tensor's scratch offset.
    const VkBufferCopy inRegions[2] { { 0, 0, VkDeviceSize (24) * VkDeviceSize (streams) },
                                      { model->hostInputOffset, model->tensorOffset[tensor::input], sampleBytes } };
    device.copy (model->hostIo, model->scratch, inRegions, 2);
    device.transferToComputeBarrier();

    // A failed record still leaves a whole command buffer, which is submitted so its copies
    // finish, but the pass then reports failure.
    const bool recorded = ForwardPass (device, *model, streams).record();

    device.computeToTransferBarrier();
    const VkBufferCopy outRegion { model->tensorOffset[tensor::output], model->hostOutputOffset, sampleBytes };
    device.copy (model->scratch, model->hostIo, &outRegion, 1);
    for (int32_t e = 0; e < count; ++e)
    {
        auto& instance = *instanceAt (entries[e].instanceId);
        const int64_t perStream = instance.stateFloatsPerStream;
        if (perStream == 0)
            continue;
        // Only the slot this pass wrote is mirrored back to the host.
        const uint64_t next = (instance.passCounter.load() + 1) % 4;
        VkBufferCopy regions[2] {};
        for (int32_t s = 0; s < instance.streams; ++s)
        {
            const VkDeviceSize at = VkDeviceSize ((int64_t (4 * s) + (int64_t) next) * perStream) * 4;
            regions[s] = { at, at, VkDeviceSize (perStream) * 4 };
        }
        device.copy (instance.stateRing, instance.stateMirror, regions, (uint32_t) instance.streams);
    }
    // On failure the counters stay put, so the ring slot just written is not read as state, and no
    // output reaches the caller.
    if (! device.submitAndWait() || ! recorded)
        return false;

    const auto* output = reinterpret_cast<const float*> (host + model->hostOutputOffset);
    passStream = 0;
    for (int32_t e = 0; e < count; ++e)
    {
        auto& instance = *instanceAt (entries[e].instanceId);
        for (int32_t s = 0; s < instance.streams; ++s, ++passStream)
            std::memcpy (entries[e].outputs[s], output + int64_t (passStream) * length, size_t (length) * sizeof (float));
    }
    // Counters advance last, after the submission has completed, so readState sees a new slot only
    // once its mirror copy is done.
    for (int32_t e = 0; e < count; ++e)
        instanceAt (entries[e].instanceId)->passCounter.fetch_add (1);
    return true;
}

float* VulkanBackend::allocHost (size_t count)
{
    // At least one float is requested, so a zero count never asks calloc for zero bytes.
    return static_cast<float*> (std::calloc (std::max<size_t> (count, 1), sizeof (float)));
}

void VulkanBackend::freeHost (float* memory)
{
    std::free (memory);
}

std::unique_ptr<Backend> createVulkanBackend (std::string& error, bool admitAnyDevice)
{
    VulkanSetupOptions options;
    options.rules.admitAnyVendor = admitAnyDevice;
    // An installed test seam can relax the adapter rules and replace the built-in shaders.
    if (const auto* seam = installedVulkanTestSeam())
    {
        options.skipAdapterGate = seam->skipAdapterGate;
        options.rules.admitSoftware = seam->admitSoftwareDevice;
        options.rules.admitAnyVendor = options.rules.admitAnyVendor || seam->admitAnyVendor;
        if (seam->shaders != nullptr)
            options.shaders = seam->shaders;
    }

    auto backend = std::make_unique<VulkanBackend>();
    if (! backend->initialise (error, options))
    {
        // Whatever set-up made goes now, in every build: a failed backend leaves nothing behind.
        backend->releaseAll();
        return nullptr;
    }
    return backend;
}
} // namespace Pellucida::gpu
