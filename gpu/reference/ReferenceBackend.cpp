/*
 * Runs the reference network on the CPU behind the backend interface, with every model, instance
 * and record guarded by one mutex. loadModel checks a model by preparing a throwaway network;
 * createInstance gives each instance its own prepared network, weights, zeroed state and four
 * snapshot buffers. run copies each entry's per-channel host audio into the instance's planar
 * buffers, processes them and copies the result back. It then stores the new state in a four-slot
 * ring that readState indexes by age. The test knobs are read before the lock is taken, so a
 * delayed or failing call does not block other calls.
 */
#include "gpu/reference/ReferenceBackend.h"

#include "gpu/runtime/EngineClock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace Pellucida::gpu
{
ReferenceBackend::ReferenceBackend() = default;
ReferenceBackend::~ReferenceBackend() = default;

int32_t ReferenceBackend::loadModel (const ModelDesc& desc, const uint8_t* onnx, size_t size)
{
    auto model = std::make_unique<Model>();
    model->desc = desc;
    if (onnx == nullptr || ! readFixedTensors (onnx, size, desc, model->fixed))
        return -1;
    // A network that cannot be prepared cannot run: refuse the model now.
    ReferenceNetwork probe;
    // The probe uses one block multiple as its maximum, the smallest chunk a network accepts,
    // because it only checks the description and the fixed tensors.
    if (! probe.prepare (model->desc, model->fixed, (int32_t) desc.blockMultiple()))
        return -1;
    std::lock_guard<std::mutex> lock (mutex);
    // Slots only count up, so a slot freed by unloadModel is never handed out again.
    const int32_t slot = nextModel++;
    models[slot] = std::move (model);
    return slot;
}

void ReferenceBackend::unloadModel (int32_t slot)
{
    std::lock_guard<std::mutex> lock (mutex);
    models.erase (slot);
}

bool ReferenceBackend::prepareNetwork (Instance& instance, int32_t maxFrames)
{
    // Callers hold the mutex. models.at throws std::out_of_range if the instance's model is no
    // longer loaded.
    const Model& model = *models.at (instance.slot);
    // On failure the instance keeps its previous maxFrames and buffers.
    if (! instance.network.prepare (model.desc, model.fixed, maxFrames))
        return false;
    instance.maxFrames = maxFrames;
    const size_t channels = (size_t) model.desc.ioChannels * (size_t) instance.streams;
    // Channel c of an instance (stream s, io channel k gives c = s x ioChannels + k) occupies a
    // contiguous run of frames, which matches the planar layout ReferenceChunk expects.
    instance.input.assign (channels * (size_t) maxFrames, 0.0f);
    instance.output.assign (channels * (size_t) maxFrames, 0.0f);
    return true;
}

int32_t ReferenceBackend::createInstance (int32_t slot, int32_t streams)
{
    // Each call takes at most one unit from the counter; a failed exchange reloads left and
    // retries, and nothing happens once the counter reaches zero.
    for (int32_t left = throwOnNextCreate.load(); left > 0;)
        if (throwOnNextCreate.compare_exchange_weak (left, left - 1))
            throw std::bad_alloc();
    std::lock_guard<std::mutex> lock (mutex);
    auto model = models.find (slot);
    if (model == models.end() || (streams != 1 && streams != 2))
        return -1;
    auto instance = std::make_unique<Instance>();
    instance->slot = slot;
    instance->streams = streams;
    const int64_t multiple = model->second->desc.blockMultiple();
    // The default maximum is the largest multiple not above 4096, or the multiple itself when that
    // exceeds 4096. For example, 384 gives 4096 / 384 = 10, so 3840, while 5000 gives 0, so the
    // max picks 5000.
    if (! prepareNetwork (*instance, (int32_t) std::max<int64_t> (multiple, 4096 / multiple * multiple)))
        return -1;
    const auto& desc = model->second->desc;
    // A dynamic model's instance computes with zero weights until updateWeights supplies a set.
    instance->weights = desc.isStatic ? desc.staticWeights : std::vector<float> ((size_t) instance->network.weightFloats(), 0.0f);
    instance->state.assign ((size_t) streams * (size_t) instance->network.stateFloatsPerStream(), 0.0f);
    // Every snapshot starts as the zero state.
    for (auto& s : instance->snapshots)
        s = instance->state;
    const int32_t id = nextInstance++;
    instances[id] = std::move (instance);
    return id;
}

void ReferenceBackend::destroyInstance (int32_t id)
{
    std::lock_guard<std::mutex> lock (mutex);
    instances.erase (id);
}

void ReferenceBackend::prepareInstance (int32_t id, int32_t maxBlock)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto found = instances.find (id);
    // The buffers only grow: a smaller maxBlock keeps the larger preparation.
    if (found != instances.end() && maxBlock > found->second->maxFrames)
        prepareNetwork (*found->second, maxBlock);
}

void ReferenceBackend::resetState (int32_t id)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (auto found = instances.find (id); found != instances.end())
        std::fill (found->second->state.begin(), found->second->state.end(), 0.0f);
}

bool ReferenceBackend::uploadState (int32_t id, const float* state)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto found = instances.find (id);
    if (found == instances.end() || state == nullptr)
        return false;
    // Reads streams x stateFloatsPerStream floats from the caller's buffer.
    std::copy_n (state, found->second->state.size(), found->second->state.begin());
    return true;
}

bool ReferenceBackend::readState (int32_t id, float* dst, int32_t age, int32_t timeoutMs, double* elapsedUs)
{
    const int64_t t0 = engineNowNs();
    bool ok = false;
    {
        // A limited wait for the device, as a real backend's: a pass holds the lock meanwhile.
        std::unique_lock<std::mutex> lock (mutex, std::defer_lock);
        // A positive timeout polls try_lock every 20 µs until the deadline. Zero or negative waits
        // without limit, and the copy is complete on return either way.
        if (timeoutMs > 0)
        {
            const int64_t end = t0 + (int64_t) timeoutMs * 1000000;
            while (! lock.try_lock())
            {
                if (engineNowNs() >= end)
                {
                    if (elapsedUs != nullptr)
                        *elapsedUs = (double) (engineNowNs() - t0) / 1000.0;
                    return false;
                }
                std::this_thread::sleep_for (std::chrono::microseconds (20));
            }
        }
        else
            lock.lock();
        auto found = instances.find (id);
        if (found != instances.end() && dst != nullptr && age >= 0 && age <= 2 && ! failStateReads.load())
        {
            Instance& instance = *found->second;
            // Before the first run, age 0 is the zero state.
            if (instance.runs == 0 && age == 0)
            {
                std::fill_n (dst, instance.state.size(), 0.0f);
                ok = true;
            }
            else if (age < instance.runs)
            {
                // The run that started at runs = k wrote slot k % 4. For example, after 5 runs,
                // age 0 reads slot 0 (written at k = 4) and age 2 reads slot 2 (k = 2). Ages stop
                // at 2, so the four slots always keep the three readable snapshots.
                const auto& snapshot = instance.snapshots[(size_t) ((instance.runs - 1 - age) % 4)];
                std::copy (snapshot.begin(), snapshot.end(), dst);
                ok = true;
            }
        }
    }
    if (elapsedUs != nullptr)
        *elapsedUs = (double) (engineNowNs() - t0) / 1000.0;
    return ok;
}

bool ReferenceBackend::updateWeights (int32_t id, const float* weights, size_t count)
{
    for (int32_t left = failNextWeightLoads.load(); left > 0;)
        if (failNextWeightLoads.compare_exchange_weak (left, left - 1))
            return false;
    std::lock_guard<std::mutex> lock (mutex);
    auto found = instances.find (id);
    if (found == instances.end())
        return false;
    Instance& instance = *found->second;
    const auto& desc = models.at (instance.slot)->desc;
    // A static model ignores the weights and reports success.
    if (desc.isStatic)
        return true;
    if (weights == nullptr || (int64_t) count != desc.dynamicWeightCount())
        return false;
    // Under the backend's lock, so a run sees the old or the new set, never half of it.
    std::copy_n (weights, count, instance.weights.begin());
    return true;
}

bool ReferenceBackend::run (const BatchEntry* entries, int32_t count, int32_t length)
{
    // A held or delayed run sleeps before locking, so readState and other calls proceed meanwhile.
    while (holdRuns.load())
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    if (const int32_t delay = passDelayUs.load(); delay > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (delay));
    if (failAllRuns.load())
        return false;
    for (int32_t left = failNextRuns.load(); left > 0;)
        if (failNextRuns.compare_exchange_weak (left, left - 1))
            return false;

    std::lock_guard<std::mutex> lock (mutex);
    // Every entry is validated before anything is computed.
    if (entries == nullptr || count < 1 || length < 1)
        return false;
    const auto first = instances.find (entries[0].instanceId);
    if (first == instances.end())
        return false;
    const int32_t slot = first->second->slot;
    const auto& desc = models.at (slot)->desc;
    if (length % desc.blockMultiple() != 0)
        return false;
    for (int32_t e = 0; e < count; ++e)
    {
        auto found = instances.find (entries[e].instanceId);
        if (found == instances.end() || found->second->slot != slot || length > found->second->maxFrames
            || entries[e].inputs == nullptr || entries[e].outputs == nullptr)
            return false;
    }

    for (int32_t e = 0; e < count; ++e)
    {
        Instance& instance = *instances.at (entries[e].instanceId);
        const int32_t channels = desc.ioChannels * instance.streams;
        for (int32_t c = 0; c < channels; ++c)
            std::memcpy (instance.input.data() + (size_t) c * (size_t) length, entries[e].inputs[c], sizeof (float) * (size_t) length);
        // Both streams of an instance read the instance's single weight set.
        const float* perStream[2] = { instance.weights.data(), instance.weights.data() };
        ReferenceChunk chunk;
        chunk.streams = instance.streams;
        chunk.frames = length;
        chunk.weights = perStream;
        chunk.input = instance.input.data();
        chunk.output = instance.output.data();
        chunk.stateIn = instance.state.data();
        // stateIn and stateOut are the same buffer, so the state advances in place.
        chunk.stateOut = instance.state.data();
        if (! instance.network.process (chunk))
            return false;
        for (int32_t c = 0; c < channels; ++c)
            std::memcpy (entries[e].outputs[c], instance.output.data() + (size_t) c * (size_t) length, sizeof (float) * (size_t) length);
        // The new state becomes the newest snapshot, and runs then counts this pass for
        // readState's ages.
        instance.snapshots[(size_t) (instance.runs % 4)] = instance.state;
        ++instance.runs;
    }
    // These counters move only when the whole call succeeds.
    runCount.fetch_add (1);
    instancesRun.fetch_add (count);
    return true;
}

void ReferenceBackend::runBatch (BatchGroup* groups, int32_t count)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        batchRecord.clear();
        for (int32_t g = 0; g < count; ++g)
        {
            // An empty group or an unknown first instance is recorded with slot -1. Records are
            // taken before any group runs, so lastBatch reflects the request even when runs fail.
            const auto found = groups[g].count > 0 ? instances.find (groups[g].entries[0].instanceId) : instances.end();
            batchRecord.push_back ({ found != instances.end() ? found->second->slot : -1, groups[g].count, groups[g].length });
        }
    }
    Backend::runBatch (groups, count);
}

std::vector<ReferenceBackend::GroupRecord> ReferenceBackend::lastBatch() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return batchRecord;
}

float* ReferenceBackend::allocHost (size_t count)
{
    // A zero count still gets one float, so a successful result is never null. The values are
    // zero-initialised, and nothrow turns an allocation failure into null.
    return new (std::nothrow) float[count == 0 ? 1 : count]();
}

void ReferenceBackend::freeHost (float* memory)
{
    delete[] memory;
}

size_t ReferenceBackend::modelCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return models.size();
}

size_t ReferenceBackend::instanceCount() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return instances.size();
}
} // namespace Pellucida::gpu
