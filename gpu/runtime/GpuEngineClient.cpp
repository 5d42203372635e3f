/*
 * Connects one processor to the shared GPU runtime and decides, call by call, whether its GPU
 * output can be used. `configure` parses the ONNX model, checks the block size, takes a model slot
 * and an instance from the runtime, and resets every policy field. `process` hands each block to
 * the instance, times the call, and feeds the 64-call miss window that can degrade the client to
 * the CPU until a back-off retry. `trackBlockPeriod` watches call spacing to switch synchronous
 * waiting on automatically, and `pushToInstance` copies the chosen mode into the instance's
 * atomics. `release` must free the instance before the model slot; `configure` and the destructor
 * both call it.
 */
#include "gpu/runtime/GpuEngineClient.h"

#include "gpu/model/OnnxReader.h"
#include "gpu/runtime/EngineClock.h"
#include "gpu/runtime/EngineLog.h"
#include "gpu/runtime/GpuInstance.h"
#include "gpu/runtime/GpuRuntime.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace Pellucida::gpu
{
namespace
{
// Numbers start at 1 and are distinct across threads; they only serve as the "[p<n>]" log prefix.
int32_t nextInstanceNumber()
{
    static std::atomic<int32_t> counter { 0 };
    return ++counter;
}
} // namespace

GpuEngineClient::GpuEngineClient() : modelDesc (std::make_unique<ModelDesc>()), instanceNumber (nextInstanceNumber()) {}

GpuEngineClient::GpuEngineClient (GpuRuntime& given) : GpuEngineClient()
{
    runtime = &given;
}

GpuEngineClient::~GpuEngineClient()
{
    release();
}

// Binds lazily to the process-wide runtime on the first non-const use; the const overload falls
// back without caching it.
GpuRuntime& GpuEngineClient::rt()
{
    if (runtime == nullptr)
        runtime = &GpuRuntime::get();
    return *runtime;
}

const GpuRuntime& GpuEngineClient::rt() const
{
    return runtime != nullptr ? *runtime : GpuRuntime::get();
}

// Subtracts the time spent inside `processBlock`, so waits there do not widen the measured gaps
// between host calls.
int64_t GpuEngineClient::periodClock() const
{
    return clock() - timeInProcessBlock;
}

// Misses are ignored for the next 16 calls, so start-up latency cannot trigger degradation.
void GpuEngineClient::clearPolicy()
{
    degraded = false;
    missWindow = 0;
    missCount = 0;
    grace = graceCalls;
}

void GpuEngineClient::pushToInstance()
{
    if (instance == nullptr)
        return;
    instance->progressTimeoutMs.exchange (progressTimeoutMs);
    // Only declared offline rendering may make the audio thread wait; a call rate that merely
    // looks faster than real time never does.
    instance->synchronous.exchange (userSynchronous);
}

bool GpuEngineClient::configure (int32_t key, const uint8_t* bytes, size_t size, int32_t streamCount, int32_t maxBlock)
{
    // Runs first, so a failed configure always leaves the client unconfigured.
    release();
    GpuRuntime& runtimeRef = rt();
    if (runtimeRef.backend == nullptr)
    {
        engineLog (*this, "configure: engine unavailable (%s)", runtimeRef.unavailableReason.c_str());
        return false;
    }
    ModelDesc parsed;
    std::string error;
    if (bytes == nullptr || ! parseOnnxModel (bytes, size, parsed, &error))
    {
        engineLog (*this, "configure: unsupported effect model (%s)", error.c_str());
        return false;
    }
    const int64_t blockMultiple = parsed.blockMultiple();
    // Example: a multiple of 64 accepts maxBlock 512 but rejects 500 and 32.
    if (blockMultiple < 1 || maxBlock < blockMultiple || maxBlock % blockMultiple != 0)
    {
        engineLog (*this, "configure: maxBlock %d not a multiple of %d", maxBlock, (int) blockMultiple);
        return false;
    }
    const int32_t slot = runtimeRef.acquireModel (key, parsed, bytes, size);
    if (slot < 0)
    {
        engineLog (*this, "configure: acquireModel failed (key %d)", key);
        return false;
    }
    GpuInstance* created = runtimeRef.createInstance (slot, streamCount, maxBlock);
    if (created == nullptr)
    {
        // Returns the slot acquired above, so a failed configure holds nothing in the runtime.
        runtimeRef.releaseModel (slot);
        engineLog (*this, "configure: createInstance failed");
        return false;
    }
    engineLog (*this, "configure: OK key=%d D=%d dyn=%d %s minBlock=%d streams=%d maxBlock=%d depth=%d device=%s", key,
               parsed.baseChannels, (int) parsed.tensors.size(), parsed.isStatic ? "static" : "hypernet",
               (int) blockMultiple, streamCount, maxBlock, pipelineDepth, runtimeRef.deviceName().c_str());

    *modelDesc = parsed;
    modelDesc->modelSlot = slot;
    modelDesc->instance = created;
    instance = created;
    streams = streamCount;

    clearPolicy();
    lastCallTime = 0;
    callTimeIndex = 0;
    callTimeCount = 0;
    timeInProcessBlock = 0;
    autoSync = false;
    synchronous = userSynchronous;
    pushToInstance();
    instance->pipelineDepth.exchange (std::clamp (pipelineDepth, 1, 2));

    tensorSizes.clear();
    size_t total = 0;
    for (const auto& tensor : modelDesc->tensors)
    {
        tensorSizes.push_back ((size_t) tensor.floatCount);
        total += (size_t) tensor.floatCount;
    }
    // Allocated here, sized to all tensors together, so that `updateWeights` never allocates on
    // the audio thread.
    weights.assign (total, 0.0f);
    if (! modelDesc->isStatic)
        instance->prepareWeights (total);
    return true;
}

bool GpuEngineClient::retryIfDue()
{
    // Back-off doubles per retry, capped: 1000, 2000, 4000, 8000, 16000, 16000 ms.
    const double elapsedMs = (double) (clock() - degradedAt) / 1.0e6;
    if (backoffMs > elapsedMs)
        return false;
    const double next = std::min (maxBackoffMs, 2.0 * backoffMs);
    engineLog (*this, "process #%llu: auto-retry after %.0f ms on the CPU (next back-off %.0f ms)",
               (unsigned long long) callCount, backoffMs, next);
    backoffMs = next;
    // `reset` clears `degraded` and rearms the grace period through `clearPolicy`.
    reset();
    return true;
}

bool GpuEngineClient::process (const float* const* in, float* const* out, int32_t length)
{
    if (instance == nullptr)
        return false;
    // A degraded client skips the instance and returns false until a retry is due.
    if (degraded && ! retryIfDue())
        return false;

    trackBlockPeriod (length);

    const int64_t t0 = clock();
    const bool ok = instance->processBlock (in, out, length);
    timeInProcessBlock += clock() - t0;

    const uint64_t n = ++callCount;
    // `missWindow` is a 64-bit shift register of misses and `missCount` its number of set bits.
    // Example: if bit 63 was set and this call succeeded, the count drops by one. Neither changes
    // during grace or in synchronous mode.
    if (! synchronous && grace <= 0)
    {
        const int32_t out63 = (int32_t) ((missWindow >> 63) & 1u);
        missWindow = (missWindow << 1) | (ok ? 0u : 1u);
        missCount += (ok ? 0 : 1) - out63;
    }

    if (! ok)
    {
        if (synchronous)
        {
            // Only logged once more blocks were submitted than the pipeline depth, when an output
            // was really expected.
            if (instance->submittedBlocks > (uint64_t) pipelineDepth)
                engineLog (*this,
                           "process #%llu: worker made no progress for %.0f s in synchronous mode (CPU for this block, no degrade, L=%d)",
                           (unsigned long long) n, progressTimeoutMs / 1000.0, length);
        }
        else if (grace > 0)
            engineLog (*this, "process #%llu: miss (grace %d left, CPU for this block, L=%d)", (unsigned long long) n, grace,
                       length);
        else if (missCount < degradeMisses)
            engineLog (*this, "process #%llu: miss (CPU for this block, %d/%d in window, L=%d)", (unsigned long long) n,
                       missCount, windowCalls, length);
        else
        {
            const int64_t t = clock();
            // A degradation more than 30 s after the previous one restarts the back-off at 1000
            // ms.
            if (degradedAt != 0 && (double) (t - degradedAt) / 1.0e6 > backoffResetMs)
                backoffMs = initialBackoffMs;
            degradedAt = t;
            degraded = true;
            engineLog (*this, "process #%llu: persistent underruns (%d of the last %d calls) -> degraded (L=%d), auto-retry in %.0f ms",
                       (unsigned long long) n, missCount, windowCalls, length, backoffMs);
        }
    }

    if (grace > 0)
        --grace;

    // Samples the log on calls 1, 101, 201, and so on.
    if (n % 100 == 1)
        engineLog (*this, "process #%llu L=%d ok=%d in[0]=%.3g out[0]=%.3g", (unsigned long long) n, length, ok ? 1 : 0,
                   length > 0 ? (double) in[0][0] : 0.0, length > 0 ? (double) out[0][0] : 0.0);
    return ok;
}

void GpuEngineClient::trackBlockPeriod (int32_t length)
{
    const int64_t t = periodClock();
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Example: 256 samples at 48000 Hz give a period of about 5.33 ms.
    const double periodMs = (double) length * 1000.0 / rate;

    // Declared offline rendering wins: the call history is cleared and auto-sync is not evaluated.
    if (userSynchronous)
    {
        lastCallTime = t;
        callTimeIndex = 0;
        callTimeCount = 0;
        if (! synchronous)
        {
            synchronous = true;
            pushToInstance();
        }
        return;
    }

    if (lastCallTime != 0)
    {
        const double gap = (double) (t - lastCallTime) / 1.0e6;
        // Both limits must be exceeded. At 5.33 ms periods the 300 ms limit decides; with
        // 4096-sample blocks at 48 kHz (85.3 ms) four periods, 341 ms, decide.
        if (gap > idleGapMs && gap > 4.0 * periodMs)
        {
            idleGapSeen = true;
            callTimeIndex = 0;
            callTimeCount = 0;
            // While degraded, only the retry's reset rearms the policy.
            if (! degraded)
            {
                grace = graceCalls;
                missWindow = 0;
                missCount = 0;
                engineLog (*this, "process #%llu: idle gap %.0f ms -> grace rearmed (L=%d)", (unsigned long long) callCount,
                           gap, length);
            }
        }
    }

    lastCallTime = t;
    callTimes[(size_t) callTimeIndex] = t;
    callTimeIndex = (callTimeIndex + 1) % 8;
    callTimeCount = std::min (8, callTimeCount + 1);

    if (callTimeCount == 8)
    {
        // After the advance, the index points at the oldest of the eight times, so the span covers
        // seven periods. Example: eight 5.33 ms blocks arriving within 15 ms give 15 / 37.3 ≈ 0.4,
        // so auto-sync turns on. The gap between 0.5 and 0.9 keeps it from flickering.
        const double spanMs = (double) (t - callTimes[(size_t) callTimeIndex]) / 1.0e6;
        const double ratio = spanMs / (7.0 * periodMs);
        if (! autoSync && ratio < 0.5)
        {
            autoSync = true;
            engineLog (*this, "auto-sync %s (L=%d, period %.2f ms)", "ON", length, periodMs);
        }
        else if (autoSync && ratio > 0.9)
        {
            autoSync = false;
            engineLog (*this, "auto-sync %s (L=%d, period %.2f ms)", "OFF", length, periodMs);
        }
    }

    if (autoSync != synchronous)
    {
        synchronous = autoSync;
        pushToInstance();
    }
}

// Lets the host start a due retry without calling `process`.
bool GpuEngineClient::checkAutoRetry()
{
    if (instance == nullptr || ! degraded)
        return false;
    return retryIfDue();
}

void GpuEngineClient::release()
{
    // With no instance the runtime is taken as present; a detached instance means the runtime
    // already dropped its models.
    bool attached = true;
    if (instance != nullptr)
    {
        attached = instance->isAttached();
        // Cleared before the delete, so the model description never points at a freed instance.
        modelDesc->instance = nullptr;
        delete std::exchange (instance, nullptr);
    }
    if (modelDesc->modelSlot >= 0)
    {
        // A runtime that went away before its clients already dropped its models.
        if (attached && runtime != nullptr)
            runtime->releaseModel (modelDesc->modelSlot);
        modelDesc->modelSlot = -1;
    }
    streams = 0;
    // The back-off is kept, so repeated failures across configures still widen it.
    degraded = false;
}

void GpuEngineClient::reset()
{
    engineLog (*this, "reset");
    if (instance != nullptr)
        instance->requestReset();
    clearPolicy();
}

void GpuEngineClient::resetAll()
{
    // Unlike `reset`, also restarts the back-off at 1000 ms.
    backoffMs = initialBackoffMs;
    reset();
}

void GpuEngineClient::resetFromCpuState (const float* state)
{
    engineLog (*this, "reset (from CPU state)");
    if (instance != nullptr)
        instance->uploadState (state);
    clearPolicy();
}

bool GpuEngineClient::updateWeights (const float* const* tensors, int32_t count)
{
    if (instance == nullptr)
        return false;
    if (modelDesc->isStatic)
        return true;
    // The count must equal the model's tensor count; each tensor must hold exactly its recorded
    // number of floats.
    if (count < 0 || (size_t) count != tensorSizes.size())
    {
        engineLog (*this, "updateWeights: %d tensors, model expects %zu", count, tensorSizes.size());
        return false;
    }
    size_t at = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Packs the tensors end to end in model order into the buffer sized by `configure`.
        std::memcpy (weights.data() + at, tensors[i], sizeof (float) * tensorSizes[(size_t) i]);
        at += tensorSizes[(size_t) i];
    }
    // The worker loads them before the next pass; no backend call from this thread.
    return instance->stageWeights (weights.data(), weights.size());
}

bool GpuEngineClient::copyStateAfter (uint64_t block, float* dst, int32_t timeoutMs, double* elapsedUs)
{
    if (instance == nullptr)
        return false;
    double elapsed = 0.0;
    const bool ok = instance->copySnapshot (block, dst, timeoutMs, &elapsed);
    if (elapsedUs != nullptr)
        *elapsedUs = elapsed;
    engineLog (*this, "copyStateAfter #%llu: %s (%.0f us, mode %s)", (unsigned long long) block, ok ? "ok" : "unavailable",
               elapsed, rt().hostSnapshots.load() == 1 ? "host" : "device");
    return ok;
}

void GpuEngineClient::setPipelineDepth (int32_t depth)
{
    pipelineDepth = std::clamp (depth, 1, 2);
    if (instance != nullptr)
        instance->pipelineDepth.exchange (pipelineDepth);
    engineLog (*this, "setPipelineDepth: %d", pipelineDepth);
}

void GpuEngineClient::setSampleRate (double rate)
{
    sampleRate = rate;
    rt().sampleRate.exchange (rate);
}

void GpuEngineClient::setSynchronous (bool on)
{
    userSynchronous = on;
    // Stays synchronous while auto-sync is on, even after the user turns the mode off.
    synchronous = on || autoSync;
    pushToInstance();
    engineLog (*this, "setSynchronous: %d", on ? 1 : 0);
}

uint64_t GpuEngineClient::getStateSize() const
{
    return instance != nullptr ? instance->stateSize : 0;
}

int32_t GpuEngineClient::getNumStreams() const
{
    return instance != nullptr ? instance->streams : 0;
}

uint64_t GpuEngineClient::getFirstValidBlock() const
{
    return instance != nullptr ? instance->firstValidBlock.load() : 0;
}

uint64_t GpuEngineClient::getLastOutputBlock() const
{
    return instance != nullptr ? instance->lastOutputBlock : 0;
}

int32_t GpuEngineClient::getState() const
{
    // An instance the runtime detached at its teardown: the engine is gone.
    if (instance != nullptr && ! instance->isAttached())
        return 0;
    if (rt().backend == nullptr)
        return 0;
    if (instance == nullptr)
        return 1;
    return degraded ? 3 : 2;
}

bool GpuEngineClient::isEngineAvailable()
{
    return GpuRuntime::get().backend != nullptr;
}
} // namespace Pellucida::gpu
