/*
 * Runs the effect network on one CUDA device through a CudaDevice wrapper. initCudaDevice checks
 * and probes device 0 and makes the compute, upload and read-back streams. loadModel checks a
 * description against the fixed topology and puts its fixed and static weights on the device in a
 * model slot; createInstance then gives that model per-stream rings of state buffers and weight
 * buffers. Records change under lock and read-backs run under readbackLock. An instance's inUse
 * flag is published with release order, so readers holding only readbackLock, or no lock, see
 * complete records.
 */
#include "gpu/cuda/CudaBackend.h"

#include "gpu/cuda/KernelGeometry.h"
#include "gpu/model/FixedTensors.h"

#include <bit>
#include <cstdio>
#include <thread>

namespace Pellucida::gpu
{
namespace
{
// Rejects 0 and 1 as well as non-powers: 2, 4 and 8 pass, while 1, 6 and -2 fail.
bool isPowerOfTwoFactor (int32_t f)
{
    return f >= 2 && std::has_single_bit ((uint32_t) f);
}

/** Slots whose layer may be separable on this backend: the four fusion layers UC5..UC2. */
bool mayBeSeparable (int slot)
{
    return slot == 7 || slot == 9 || slot == 11 || slot == 13;
}
} // namespace

CudaBackend::CudaBackend (std::unique_ptr<CudaDevice> d) : device (std::move (d)) {}

// Each handle is checked before release because initCudaDevice may have stopped partway, leaving
// later streams or the event unmade.
CudaBackend::~CudaBackend()
{
    for (auto& model : models)
        if (model.inUse)
            freeModelBuffers (model);
    for (int32_t id = 0; id < instances.size(); ++id)
        if (auto* instance = instances.find (id); instance != nullptr && instance->inUse)
            freeInstanceBuffers (*instance);

    for (auto* stream : { computeStream, uploadStream, readbackStream })
        if (stream != nullptr)
            device->destroyStream (stream);
    if (readbackEvent != nullptr)
        device->destroyEvent (readbackEvent);
    if (pointerTable != nullptr)
        device->release (pointerTable);
}

// Combines the device's own error text with the numeric code, so a reason names both.
std::string CudaBackend::failure (const std::string& label, int code)
{
    return label + ": " + device->errorText (code) + " (" + std::to_string (code) + ")";
}

// Uses device 0 only and refuses compute capability below 6.1: 6.0 fails, while 6.1 and 7.x pass.
// Streams made before a later failure are left for the destructor.
bool CudaBackend::initCudaDevice (std::string& reason)
{
    int32_t count = 0;
    if (int e = device->deviceCount (count); e != 0)
        return reason = failure ("cudaGetDeviceCount", e), false;
    if (count < 1)
        return reason = "no CUDA device", false;

    DeviceProperties properties;
    if (int e = device->properties (0, properties); e != 0)
        return reason = failure ("cudaGetDeviceProperties", e), false;
    if (properties.major < 6 || (properties.major == 6 && properties.minor < 1))
        return reason = "compute capability < 6.1", false;

    deviceNameText = properties.name;
    // Clamped to at least 1, so a device reporting 0 multiprocessors still counts as one.
    multiprocessorCount = std::max (1, properties.multiprocessorCount);

    const auto versions = " (driver " + std::to_string (device->driverVersion()) + " runtime "
                        + std::to_string (device->runtimeVersion()) + ")";

    if (int e = device->setDevice (0); e != 0)
        return reason = failure ("cudaSetDevice", e), false;
    if (int e = device->createStream (computeStream); e != 0)
        return reason = failure ("stream create" + versions, e), false;
    if (int e = device->createStream (uploadStream); e != 0)
        return reason = failure ("stream create", e), false;
    if (int e = device->createStream (readbackStream); e != 0)
        return reason = failure ("stream create", e), false;
    if (int e = device->createEvent (readbackEvent); e != 0)
        return reason = failure ("event create", e), false;

    // A probe launch, a synchronise and a copy back must all succeed and the one-int flag must
    // then hold 1; otherwise the device is refused.
    void* flag = nullptr;
    if (int e = device->allocate (flag, sizeof (int32_t)); e != 0)
        return reason = failure ("cudaMalloc", e), false;

    int32_t value = 0;
    device->probe (geometry::probe(), computeStream, static_cast<int32_t*> (flag));
    // The launch returns no status, so lastError is asked; each later step runs only while e is
    // still 0.
    int e = device->lastError();
    if (e == 0)
        e = device->synchronize (computeStream);
    if (e == 0)
        e = device->copy (&value, flag, sizeof (value), CopyKind::deviceToHost);
    // Released before the result is checked, so the flag never outlives the probe on either
    // outcome.
    device->release (flag);

    if (e != 0 || value != 1)
        return reason = failure ("probe on " + deviceNameText + " sm_" + std::to_string (properties.major)
                                     + std::to_string (properties.minor) + versions,
                                 e),
               false;
    return true;
}

float* CudaBackend::allocHost (size_t count)
{
    void* memory = nullptr;
    if (device->allocateHost (memory, count * sizeof (float)) != 0)
        return nullptr;
    return static_cast<float*> (memory);
}

void CudaBackend::freeHost (float* memory)
{
    if (memory != nullptr)
        device->releaseHost (memory);
}

// Leaves the pointer null, so a second release of the same field does nothing; freeModelBuffers
// relies on this for a half-built model.
void CudaBackend::release (float*& memory)
{
    if (memory != nullptr)
        device->release (memory);
    memory = nullptr;
}

// Returns null for a negative slot, a slot past the end, or a slot freed by unloadModel.
CudaModel* CudaBackend::findModel (int32_t slot)
{
    return slot >= 0 && slot < (int32_t) models.size() && models[(size_t) slot].inUse ? &models[(size_t) slot] : nullptr;
}

// The acquire load pairs with the release stores in createInstance and destroyInstance, so a
// caller that sees inUse true also sees the fields written before it.
CudaInstance* CudaBackend::findInstance (int32_t id) const
{
    auto* instance = instances.find (id);
    return instance != nullptr && instance->inUse.load (std::memory_order_acquire) ? instance : nullptr;
}

// Works on a partly built model because release skips null pointers; each failure path in
// loadModel depends on this.
void CudaBackend::freeModelBuffers (CudaModel& model)
{
    release (model.fixedWeights);
    release (model.staticWeights);
    for (auto& buffer : model.activationBuffers)
        release (buffer);
    release (model.scratch);
    model.tensorRecords = {};
    model.capacityStreams = model.capacityFrames = model.boundStreams = model.boundFrames = 0;
    model.scratchFloats = 0;
}

void CudaBackend::freeInstanceBuffers (CudaInstance& instance)
{
    for (auto& ring : instance.stateRing)
        for (auto& buffer : ring)
            release (buffer);
    for (auto& buffer : instance.weightBuffers)
        release (buffer);
}

// Copies the record under lock so the caller gets a consistent snapshot; its device pointers still
// die with the slot.
bool CudaBackend::modelRecord (int32_t slot, CudaModel& record)
{
    std::lock_guard<std::mutex> guard (lock);
    if (auto* model = findModel (slot))
    {
        record = *model;
        return true;
    }
    return false;
}

// Takes no lock and relies on findInstance's acquire load; returns -1 for an id with no instance
// in use.
int64_t CudaBackend::passesOf (int32_t id) const noexcept
{
    auto* instance = findInstance (id);
    return instance != nullptr ? instance->passCounter.load() : -1;
}

int32_t CudaBackend::loadModel (const ModelDesc& desc, const uint8_t* onnx, size_t size)
{
    // Only single-channel models are accepted, and this is the only refusal that prints a reason.
    if (desc.ioChannels != 1)
    {
        std::fprintf (stderr, "velmora CUDA: ioChannels=%d models are not supported on this backend\n", desc.ioChannels);
        return -1;
    }

    // The pass can only compute the fixed topology with power-of-two resampling and separable
    // layers in the fusion slots; anything else would give wrong audio, so it is refused here.
    const auto& f = desc.resampleFactors;
    for (auto factor : f)
        if (! isPowerOfTwoFactor (factor))
            return -1;
    if (desc.baseChannels < 1)
        return -1;
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
    {
        const auto& layer = desc.layers[(size_t) slot];
        if (! layer.present)
        {
            // Only slot 5 (OC) may be absent; any other missing layer refuses the model.
            if (slot != 5)
                return -1;
            continue;
        }
        const auto expected = desc.topologyChannels (slot);
        if (layer.inChannels != expected[0] || layer.effectiveOutChannels() != expected[1] || layer.kernel < 1)
            return -1;
        // A separable layer must sit in a fusion slot and be depthwise, with group, inChannels and
        // outChannels all equal. Every other layer must have group 1.
        if (layer.pointwiseOut > 0 && (! mayBeSeparable (slot) || layer.group != layer.inChannels
                                       || layer.outChannels != layer.inChannels))
            return -1;
        if (layer.pointwiseOut <= 0 && layer.group != 1)
            return -1;
    }

    // The ONNX tensors are parsed before the lock is taken, keeping that work outside it.
    FixedTensors fixed;
    if (! readFixedTensors (onnx, size, desc, fixed))
        return -1;

    std::lock_guard<std::mutex> guard (lock);

    CudaModel model;
    model.description = desc;

    // The fixed weights in one array: the resamplers, the four gates, the head.
    std::vector<float> host;
    // Returns the float offset where tensor index starts in host. With a 16-float down1 weight,
    // downWeights1 is 0 and downWeights2 is 16.
    auto append = [&host, &fixed] (int index) {
        const auto at = (int64_t) host.size();
        const auto& values = fixed.values[(size_t) index];
        host.insert (host.end(), values.begin(), values.end());
        return at;
    };
    model.downWeights1 = append (0);
    model.downWeights2 = append (1);
    model.upWeights1 = append (2);
    model.upWeights2 = append (3);
    // The source index is 4 + 6 x level + t, so level 2's b1 comes from index 17.
    for (int level = 0; level < 4; ++level)
        for (int t = 0; t < format::gateTensorCount; ++t)
            model.gateWeights[(size_t) level][(size_t) t] = append (4 + level * format::gateTensorCount + t);
    model.headWeight = append (format::fixedTensorCount - 2);
    model.headBias = append (format::fixedTensorCount - 1);

    void* memory = nullptr;
    if (device->allocate (memory, host.size() * sizeof (float)) != 0)
        return -1;
    model.fixedWeights = static_cast<float*> (memory);
    if (device->copy (model.fixedWeights, host.data(), host.size() * sizeof (float), CopyKind::hostToDevice) != 0)
    {
        freeModelBuffers (model);
        return -1;
    }

    // Dynamic tensors get consecutive float offsets in description order, keyed by slot and by
    // pointwise part. For example, tensors of 100 and 10 floats get offsets 0 and 100, and
    // dynamicWeightCount becomes 110.
    int64_t offset = 0;
    for (const auto& t : desc.tensors)
    {
        if (t.slot < 0 || t.slot >= ModelDesc::slotCount || t.pointwise > 1 || t.floatCount < 0)
        {
            freeModelBuffers (model);
            return -1;
        }
        (t.isBias ? model.biasOffset : model.weightOffset)[(size_t) t.slot][t.pointwise] = offset;
        offset += t.floatCount;
    }
    model.dynamicWeightCount = offset;

    // Prefix sums of each slot's state floats starting from stateOffset[0]; createInstance takes
    // the last entry as an instance's total state size.
    for (int slot = 0; slot < ModelDesc::slotCount; ++slot)
        model.stateOffset[(size_t) slot + 1] = model.stateOffset[(size_t) slot] + desc.stateFloats (slot);

    // Cumulative products of the first four factors: factors 2, 4, 2, 2 give strides 1, 2, 8, 16,
    // 32.
    model.levelStride = { 1, f[0], f[0] * f[1], f[0] * f[1] * f[2], f[0] * f[1] * f[2] * f[3] };

    if (desc.isStatic)
    {
        const auto bytes = desc.staticWeights.size() * sizeof (float);
        // Static weights must fill the dynamic layout exactly, because createInstance copies
        // dynamicWeightCount floats from them into each weight buffer.
        if ((int64_t) desc.staticWeights.size() != offset || device->allocate (memory, bytes) != 0)
        {
            freeModelBuffers (model);
            return -1;
        }
        model.staticWeights = static_cast<float*> (memory);
        if (device->copy (model.staticWeights, desc.staticWeights.data(), bytes, CopyKind::hostToDevice) != 0)
        {
            freeModelBuffers (model);
            return -1;
        }
    }

    model.inUse = true;
    // The first slot freed by unloadModel is reused, so the indices of models still loaded never
    // change.
    for (size_t slot = 0; slot < models.size(); ++slot)
        if (! models[slot].inUse)
        {
            models[slot] = std::move (model);
            return (int32_t) slot;
        }
    models.push_back (std::move (model));
    return (int32_t) models.size() - 1;
}

void CudaBackend::unloadModel (int32_t slot)
{
    std::lock_guard<std::mutex> guard (lock);
    if (auto* model = findModel (slot))
    {
        // Drains the compute stream so no queued pass still reads this model's buffers when they
        // are freed.
        device->synchronize (computeStream);
        freeModelBuffers (*model);
        model->inUse = false;
    }
}

// Only one or two streams are allowed. For each stream, every ring entry gets its own zeroed state
// buffer, and each weight buffer starts as a copy of the static weights or as zeros. Nothing is
// allocated for a part of size 0.
int32_t CudaBackend::createInstance (int32_t slot, int32_t streams)
{
    std::lock_guard<std::mutex> guard (lock);
    auto* model = findModel (slot);
    if (model == nullptr || (streams != 1 && streams != 2))
        return -1;

    CudaInstance buffers;
    buffers.stateFloats = model->stateOffset.back();
    const auto stateBytes = size_t (buffers.stateFloats) * sizeof (float);
    const auto weightBytes = size_t (model->dynamicWeightCount) * sizeof (float);
    bool ok = true;
    void* memory = nullptr;

    for (int32_t s = 0; s < streams && ok && stateBytes > 0; ++s)
        for (auto& buffer : buffers.stateRing[(size_t) s])
        {
            // After a failed allocation or fill, ok stays false, so later iterations allocate
            // nothing and the loops break.
            ok = ok && device->allocate (memory, stateBytes) == 0;
            if (! ok)
                break;
            buffer = static_cast<float*> (memory);
            ok = device->fillAsync (buffer, 0, stateBytes, uploadStream) == 0;
        }
    for (auto& buffer : buffers.weightBuffers)
    {
        if (! ok || weightBytes == 0)
            break;
        ok = device->allocate (memory, weightBytes) == 0;
        if (! ok)
            break;
        buffer = static_cast<float*> (memory);
        ok = model->staticWeights != nullptr
               ? device->copyAsync (buffer, model->staticWeights, weightBytes, CopyKind::deviceToDevice, uploadStream) == 0
               : device->fillAsync (buffer, 0, weightBytes, uploadStream) == 0;
    }
    // Waits for all fills and copies, so the buffers are initialised before the instance becomes
    // visible.
    ok = ok && device->synchronize (uploadStream) == 0;

    // A free record is reused; otherwise a new one is appended.
    CudaInstance* record = nullptr;
    int32_t id = -1;
    // Reuses the lowest id whose record is free; destroyInstance only marks a record free, so ids
    // and record addresses stay valid.
    for (int32_t i = 0; ok && i < instances.size() && record == nullptr; ++i)
        if (auto* candidate = instances.find (i); ! candidate->inUse.load())
            record = candidate, id = i;
    if (ok && record == nullptr)
    {
        auto fresh = std::make_unique<CudaInstance>();
        record = fresh.get();
        id = instances.append (std::move (fresh));
        ok = id >= 0;
    }
    // On failure the local buffers still own every allocation and are freed here; the record found
    // or appended stays unused.
    if (! ok)
    {
        freeInstanceBuffers (buffers);
        return -1;
    }

    record->modelSlot = slot;
    record->streams = streams;
    record->stateRing = buffers.stateRing;
    record->weightBuffers = buffers.weightBuffers;
    record->stateFloats = buffers.stateFloats;
    record->passCounter.store (0);
    record->activeWeights = 0;
    record->weightsPending = false;
    // Every field is written before inUse is stored with release order, so findInstance never
    // returns a half-filled record.
    record->inUse.store (true, std::memory_order_release);
    return id;
}

void CudaBackend::destroyInstance (int32_t id)
{
    std::lock_guard<std::mutex> guard (lock);
    auto* instance = findInstance (id);
    if (instance == nullptr)
        return;
    // Order matters here. The compute stream is drained so no pass uses the buffers, then
    // readbackLock keeps out readState and poll, and the read-back stream is drained so no queued
    // copy reads a buffer being freed. Lock is always taken before readbackLock.
    device->synchronize (computeStream);

    // A read-back of this instance may be queued or about to be: take it out of reach first.
    std::lock_guard<std::mutex> readback (readbackLock);
    device->synchronize (readbackStream);
    // Cleared before the buffers are freed, so a readState that gets readbackLock next finds no
    // instance.
    instance->inUse.store (false, std::memory_order_release);
    freeInstanceBuffers (*instance);
    instance->passCounter.store (0);
}

void CudaBackend::resetState (int32_t id)
{
    std::lock_guard<std::mutex> guard (lock);
    auto* instance = findInstance (id);
    if (instance == nullptr || instance->stateFloats == 0)
        return;
    // Zeroes every ring entry on the compute stream without waiting, so the fill is ordered after
    // passes already queued there.
    for (int32_t s = 0; s < instance->streams; ++s)
        for (auto* buffer : instance->stateRing[(size_t) s])
            device->fillAsync (buffer, 0, size_t (instance->stateFloats) * sizeof (float), computeStream);
}

bool CudaBackend::uploadState (int32_t id, const float* state)
{
    std::lock_guard<std::mutex> guard (lock);
    auto* instance = findInstance (id);
    if (instance == nullptr || state == nullptr)
        return false;
    if (instance->stateFloats == 0)
        return true;
    // The state array holds the streams one after another, stateFloats each, and they go to the
    // ring entry chosen by the current pass count; the call then waits for the copies.
    const auto entry = (size_t) (instance->passCounter.load() % CudaInstance::ringSize);
    for (int32_t s = 0; s < instance->streams; ++s)
        if (device->copyAsync (instance->stateRing[(size_t) s][entry], state + s * instance->stateFloats,
                               size_t (instance->stateFloats) * sizeof (float), CopyKind::hostToDevice, computeStream)
            != 0)
            return false;
    return device->synchronize (computeStream) == 0;
}

bool CudaBackend::updateWeights (int32_t id, const float* weights, size_t count)
{
    std::lock_guard<std::mutex> guard (lock);
    auto* instance = findInstance (id);
    if (instance == nullptr)
        return false;
    const auto& model = models[(size_t) instance->modelSlot];
    // Static models ignore new weights and report success.
    if (model.description.isStatic)
        return true;
    if (weights == nullptr || (int64_t) count != model.dynamicWeightCount || count == 0)
        return false;
    // Writes into the buffer that is not active and waits for the copy; weightsPending marks the
    // new weights, while activeWeights is left unchanged here.
    auto* target = instance->weightBuffers[(size_t) (1 - instance->activeWeights)];
    if (device->copyAsync (target, weights, count * sizeof (float), CopyKind::hostToDevice, uploadStream) != 0
        || device->synchronize (uploadStream) != 0)
        return false;
    instance->weightsPending = true;
    return true;
}

bool CudaBackend::readState (int32_t id, float* dst, int32_t age, int32_t timeoutMs, double* elapsedUs)
{
    const auto start = Clock::now();
    auto finish = [elapsedUs, start] (bool result) {
        if (elapsedUs != nullptr)
            *elapsedUs = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
        return result;
    };
    // Callers give the limit in milliseconds; the read-back counts microseconds.
    const int64_t limitUs = int64_t (timeoutMs) * 1000;

    if (dst == nullptr || age < 0 || age > 2)
        return finish (false);

    // If another read-back, a poll or destroyInstance holds readbackLock, the call fails at once
    // instead of blocking.
    std::unique_lock<std::mutex> readback (readbackLock, std::try_to_lock);
    if (! readback.owns_lock())
        return finish (false);

    // Records never move; one in use is freed only under readbackLock (destroyInstance).
    auto* instance = findInstance (id);
    if (instance == nullptr)
        return finish (false);
    const int64_t passes = instance->passCounter.load();
    // Fails when that many passes have not run yet, for example age 2 after one pass.
    if (passes < age)
        return finish (false);
    if (instance->stateFloats == 0)
        return finish (true);

    // A copy queued by an earlier call is awaited first, and that wait counts against this call's
    // limit.
    if (readbackPending && limitUs >= 0)
    {
        if (device->recordEvent (readbackEvent, readbackStream) != 0)
        {
            readbackPending = false;
            return finish (false);
        }
        if (! waitReadback (limitUs, start))
            return finish (false);
    }

    // For example, with 10 passes and age 1 the entry of pass 9 is read, at index 9 % ringSize;
    // stream s lands at dst + s x stateFloats.
    const auto entry = (size_t) ((passes - age) % CudaInstance::ringSize);
    for (int32_t s = 0; s < instance->streams; ++s)
        if (device->copyAsync (dst + s * instance->stateFloats, instance->stateRing[(size_t) s][entry],
                               size_t (instance->stateFloats) * sizeof (float), CopyKind::deviceToHost, readbackStream)
            != 0)
            return finish (false);
    readbackPending = true;

    // With a negative limit the call returns while the copy is still queued; readbackPending stays
    // set, and poll later reports when it completes.
    if (limitUs < 0)
        return finish (true);

    if (device->recordEvent (readbackEvent, readbackStream) != 0)
    {
        readbackPending = false;
        return finish (false);
    }
    if (! waitReadback (limitUs, start))
        return finish (false);
    // The ring entry survives three passes after it was written.
    return finish (instance->passCounter.load() - passes < 3 - age);
}

// Queries the event in a loop, yielding between queries; start comes from the caller, so all waits
// in one call share one limit. A limit below 1 microsecond never times out. A timeout leaves
// readbackPending set, while completion or a device error clears it.
bool CudaBackend::waitReadback (int64_t limitUs, Clock::time_point start)
{
    for (;;)
    {
        const int e = device->queryEvent (readbackEvent);
        if (e == 0)
        {
            readbackPending = false;
            return true;
        }
        if (e != CudaDevice::notReady)
        {
            readbackPending = false;
            return false;
        }
        if (limitUs >= 1 && Clock::now() - start > std::chrono::microseconds (limitUs))
            return false;
        std::this_thread::yield();
    }
}

// Returns true at once when nothing is pending and false when readbackLock is busy. Otherwise it
// waits up to timeoutMs, and a timeout of 0 or less waits until the copy completes.
bool CudaBackend::poll (int32_t timeoutMs)
{
    const auto start = Clock::now();
    std::unique_lock<std::mutex> readback (readbackLock, std::try_to_lock);
    if (! readback.owns_lock())
        return false;
    if (! readbackPending)
        return true;
    if (device->recordEvent (readbackEvent, readbackStream) != 0)
    {
        readbackPending = false;
        return false;
    }
    return waitReadback (int64_t (timeoutMs) * 1000, start);
}
} // namespace Pellucida::gpu
