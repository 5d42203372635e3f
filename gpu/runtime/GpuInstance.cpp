#include "gpu/runtime/GpuInstance.h"

#include "gpu/runtime/EngineClock.h"
#include "gpu/runtime/GpuRuntime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace Pellucida::gpu
{
namespace
{
constexpr int32_t maxGathered = 15;
constexpr int32_t maxGatheredSamples = 16383;

int32_t wordSamples (int32_t w) noexcept { return (w >> 2) & 0x3fff; }
int32_t wordBlocks (int32_t w) noexcept { return (w >> 16) & 0xf; }
int32_t makeWord (int32_t samples, int32_t blocks, int32_t bufferBits) noexcept
{
    return (samples << 2) | (blocks << 16) | (bufferBits & 3);
}
} // namespace

GpuInstance::GpuInstance (GpuRuntime& owner, int32_t id, int32_t slot, int32_t channelCount, int32_t maxBlockSize,
                          int32_t minBlockSize)
    : runtime (&owner),
      backendInstance (id),
      modelSlot (slot),
      channels (channelCount),
      maxBlock (maxBlockSize),
      minBlock (std::max (1, minBlockSize))
{
    for (auto& b : snapshotBlocks)
        b.store (-1);
    for (auto& c : outputBlockCount)
        c.store (1);
}

GpuInstance::~GpuInstance()
{
    GpuRuntime* const rt = runtime.load();
    if (rt == nullptr)
        return; // the runtime already freed everything when it went away
    {
        std::lock_guard<std::mutex> lock (rt->workMutex);
        auto& list = rt->instances;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
    }
    if (rt->backend == nullptr)
        return;
    if (backendInstance >= 0)
        rt->backend->destroyInstance (backendInstance);
    for (float* b : inputBuffers)
        rt->backend->freeHost (b);
    for (float* b : outputBuffers)
        rt->backend->freeHost (b);
    for (float* b : snapshotBuffers)
        rt->backend->freeHost (b);
    rt->backend->freeHost (uploadBuffer);
}

void GpuInstance::detach() noexcept
{
    // Called by the runtime under its workMutex, before it deletes the backend.
    GpuRuntime* const rt = runtime.load();
    if (rt == nullptr)
        return;
    if (rt->backend != nullptr)
    {
        if (backendInstance >= 0)
            rt->backend->destroyInstance (backendInstance);
        for (float*& b : inputBuffers)
            rt->backend->freeHost (std::exchange (b, nullptr));
        for (float*& b : outputBuffers)
            rt->backend->freeHost (std::exchange (b, nullptr));
        for (float*& b : snapshotBuffers)
            rt->backend->freeHost (std::exchange (b, nullptr));
        rt->backend->freeHost (std::exchange (uploadBuffer, nullptr));
    }
    backendInstance = -1;
    runtime.store (nullptr);
}

void GpuInstance::writeZeros (float* const* out, int32_t length) const noexcept
{
    for (int32_t c = 0; c < channels; ++c)
        std::fill_n (out[c], length, 0.0f);
}

void GpuInstance::copyInto (int32_t buffer, const float* const* in, int32_t offset, int32_t length) noexcept
{
    float* const base = inputBuffers[(size_t) buffer];
    for (int32_t c = 0; c < channels; ++c)
        std::memcpy (base + (size_t) c * (size_t) maxBlock + (size_t) offset, in[c], sizeof (float) * (size_t) length);
}

bool GpuInstance::processBlock (const float* const* in, float* const* out, int32_t length)
{
    if (runtime.load (std::memory_order_acquire) == nullptr || length < 1 || length > maxBlock
        || length % minBlock != 0)
    {
        writeZeros (out, length < 0 ? 0 : length);
        return false;
    }

    const uint64_t depth = (uint64_t) std::clamp (pipelineDepth.load(), 1, 2);
    const uint64_t want = submittedBlocks + 1 >= depth ? submittedBlocks + 1 - depth : 0;
    lastOutputBlock = want;

    if (synchronous.load() && want != 0 && want > resetBlock.load() && ! isOutputAvailable (want, length))
        waitForOutput (want, length);

    bool ok = false;
    if (want != 0)
        ok = takeOutput (out, length, want);
    else
        writeZeros (out, length);

    pushInputBlock (in, length);
    return ok;
}

bool GpuInstance::publishWord (int32_t claimed, int32_t word) noexcept
{
    // Only the host changes a claimed word (the worker leaves it alone), so this cannot fail.
    int32_t expected = claimed;
    return stateWord.compare_exchange_strong (expected, word);
}

void GpuInstance::pushInputBlock (const float* const* in, int32_t length)
{
    int32_t w = stateWord.load();

    // The host claims a waiting buffer (bit 29) before it writes into it: a worker that finds the
    // claim leaves the buffer alone until the new word is published, so it never reads a buffer
    // while the host writes it.
    if (w != 0 && (w & takenBit) == 0)
    {
        const int32_t i = (w & 3) - 1;
        const int32_t s = wordSamples (w);
        const int32_t n = std::max (1, wordBlocks (w));
        const bool appendable = n < maxGathered && s / n == length && s + length <= maxBlock
                                && s + length <= maxGatheredSamples;
        if (appendable)
        {
            if (stateWord.compare_exchange_strong (w, w | claimBit))
            {
                copyInto (i, in, s, length);
                publishWord (w | claimBit, makeWord (s + length, n + 1, w));
                ++submittedBlocks;
                lastBlockLength = length;
                updatePeriod (length);
                return;
            }
            // The worker took the buffer meanwhile: use the other one.
        }
        else
        {
            if (synchronous.load())
                waitForSlot();
            w = stateWord.load();
            if (w != 0 && (w & takenBit) == 0 && stateWord.compare_exchange_strong (w, w | claimBit))
            {
                // The waiting data is dropped: a discontinuity the engine re-synchronises from.
                const int32_t r = (w & 3) - 1;
                firstValidBlock.store (submittedBlocks + 1);
                copyInto (r, in, 0, length);
                inputFirstBlock[(size_t) r] = submittedBlocks + 1;
                publishWord (w | claimBit, makeWord (length, 1, w));
                ++submittedBlocks;
                lastBlockLength = length;
                hostBufferIndex = r;
                updatePeriod (length);
                return;
            }
        }
    }

    // A fresh buffer: the one the host did not fill last, which the worker is not reading (a
    // taken buffer is always the one filled last).
    const int32_t i = 1 - hostBufferIndex;
    hostBufferIndex = i;
    copyInto (i, in, 0, length);
    ++submittedBlocks;
    lastBlockLength = length;
    inputFirstBlock[(size_t) i] = submittedBlocks;
    stateWord.exchange (makeWord (length, 1, i + 1));
    updatePeriod (length);
}

bool GpuInstance::isOutputAvailable (uint64_t block, int32_t length) const
{
    for (size_t i = 0; i < 2; ++i)
        if (outputReady[i].load() && outputBlockLength[i] == length && outputFirstBlock[i] <= block
            && block < outputFirstBlock[i] + (uint64_t) outputBlockCount[i])
            return true;
    return false;
}

bool GpuInstance::takeOutput (float* const* out, int32_t length, uint64_t block)
{
    for (size_t i = 0; i < 2; ++i)
    {
        if (! outputReady[i].load())
            continue;
        // Mark the buffer busy, then look again: either the worker sees the mark and waits
        // before it overwrites the buffer, or this sees the buffer withdrawn.
        outputBusy[i].store (true);
        const uint64_t first = outputFirstBlock[i].load();
        const int32_t count = outputBlockCount[i].load();
        if (! outputReady[i].load() || outputBlockLength[i].load() != length || first > block || block >= first + (uint64_t) count)
        {
            outputBusy[i].store (false);
            continue;
        }
        const size_t offset = (size_t) (block - first) * (size_t) length;
        for (int32_t c = 0; c < channels; ++c)
            std::memcpy (out[c], outputBuffers[i] + (size_t) c * (size_t) maxBlock + offset, sizeof (float) * (size_t) length);
        if (block + 1 == first + (uint64_t) count)
            outputReady[i].store (false);
        outputBusy[i].store (false);
        return true;
    }
    writeZeros (out, length);
    return false;
}

void GpuInstance::waitUntil (bool (*condition) (const GpuInstance&, uint64_t, int32_t), uint64_t block, int32_t length)
{
    GpuRuntime* const rt = runtime.load();
    if (rt == nullptr)
        return;
    std::unique_lock<std::mutex> lock (rt->resultMutex);
    uint64_t seen = rt->passCount.load();
    int64_t t0 = engineNowNs();
    auto done = [&] { return condition (*this, block, length) || ! rt->running.load(); };
    while (! done())
    {
        rt->resultCondition.wait_for (lock, std::chrono::milliseconds (50), done);
        if (done())
            return;
        const uint64_t passes = rt->passCount.load();
        if (passes != seen)
        {
            seen = passes;
            t0 = engineNowNs();
        }
        else if ((double) (engineNowNs() - t0) / 1.0e6 > progressTimeoutMs.load())
            return;
    }
}

void GpuInstance::waitForOutput (uint64_t block, int32_t length)
{
    waitUntil ([] (const GpuInstance& self, uint64_t b, int32_t l) {
        // A failed pass or a reset ends the wait at once: that output will never come.
        return self.isOutputAvailable (b, l) || self.failedThroughBlock.load() >= b || self.resetBlock.load() >= b;
    },
               block, length);
}

void GpuInstance::waitForSlot()
{
    waitUntil ([] (const GpuInstance& self, uint64_t, int32_t) {
        const int32_t w = self.stateWord.load();
        return w == 0 || (w & takenBit) != 0;
    },
               0, 0);
}

void GpuInstance::waitUntilIdle()
{
    waitUntil ([] (const GpuInstance& self, uint64_t, int32_t) { return self.stateWord.load() == 0; }, 0, 0);
}

void GpuInstance::updatePeriod (int32_t length)
{
    GpuRuntime* const rt = runtime.load();
    if (rt == nullptr)
        return;
    const int64_t t = engineNowNs();
    rt->lastPushTime.store (t);
    const uint64_t expected = (uint64_t) ((double) length * 1.0e9 / std::max (rt->sampleRate.load(), 1.0));
    const int64_t last = lastPushTime.load();
    if (last == 0)
        period.store ((int64_t) expected);
    else
    {
        int64_t gap = t - last;
        if (gap >= (int64_t) (expected / 4))
        {
            const int64_t p = period.load();
            if (p != 0)
                gap = (gap + 3 * p) / 4;
            period.store (std::min (std::max (gap, (int64_t) expected), 4 * (int64_t) expected));
        }
    }
    lastPushTime.store (t);
    rt->pushCount.fetch_add (1);
    // No mutex here (the audio thread never takes workMutex); the worker's waits are timed, so
    // a notification that comes just before it sleeps delays it by at most one short wait.
    rt->workCondition.notify_all();
}

void GpuInstance::requestReset()
{
    resetBlock.store (submittedBlocks);
    firstValidBlock.store (submittedBlocks + 1);
    resetPending.store (true);
    outputReady[0].store (false);
    outputReady[1].store (false);
}

void GpuInstance::uploadState (const float* state)
{
    if (state != nullptr && uploadBuffer != nullptr)
    {
        // The worker loads the buffer only when it sees the flag set after a reset request.
        uploadPending.store (false);
        std::memcpy (uploadBuffer, state, sizeof (float) * (size_t) streams * stateSize);
        uploadPending.store (true);
    }
    requestReset();
}

void GpuInstance::takeSnapshot (uint64_t lastBlock)
{
    pendingSnapshotSlot = -1;
    GpuRuntime* const rt = runtime.load();
    if (! hasStateBuffers() || rt == nullptr)
        return;
    const uint64_t n = snapshotCount.load();
    const int32_t s = (int32_t) (n % 4);
    pendingSnapshotSlot = s;
    pendingSnapshotBlock = lastBlock;
    // The slot is empty while its copy is in flight; it becomes valid only once complete.
    snapshotBlocks[(size_t) s].store (-1);
    if (rt->hostSnapshots.load() == 1)
    {
        if (! rt->backend->readState (backendInstance, snapshotBuffers[(size_t) s], 0, -1, nullptr))
            pendingSnapshotSlot = -2 - s; // failed: committed as empty
    }
}

void GpuInstance::commitSnapshot (bool ok)
{
    if (pendingSnapshotSlot == -1)
        return;
    const bool failed = pendingSnapshotSlot < -1;
    const int32_t s = failed ? -2 - pendingSnapshotSlot : pendingSnapshotSlot;
    snapshotBlocks[(size_t) s].store (ok && ! failed ? (int64_t) pendingSnapshotBlock : -1);
    snapshotCount.fetch_add (1);
    pendingSnapshotSlot = -1;
}

bool GpuInstance::copySnapshot (uint64_t block, float* dst, int32_t timeoutMs, double* elapsedUs)
{
    const int64_t t0 = engineNowNs();
    const int64_t end = t0 + (int64_t) std::max (timeoutMs, 0) * 1000000;
    bool ok = false;
    // A caller that may wait (offline rendering) tries again while passes get in the way; a
    // caller that may not makes one attempt.
    do
    {
        ok = tryCopySnapshot (block, dst, timeoutMs);
        if (ok || timeoutMs <= 0)
            break;
        std::this_thread::sleep_for (std::chrono::microseconds (50));
    } while (engineNowNs() < end);
    if (elapsedUs != nullptr)
        *elapsedUs = (double) (engineNowNs() - t0) / 1000.0;
    return ok;
}

bool GpuInstance::tryCopySnapshot (uint64_t block, float* dst, int32_t timeoutMs)
{
    GpuRuntime* const rt = runtime.load();
    if (rt == nullptr || ! hasStateBuffers() || dst == nullptr)
        return false;

    // A pass in progress shifts the ages of the snapshots; the copy is only trusted when no pass
    // ran while it was made.
    const uint64_t sequence = passSequence.load();
    if (sequence % 2 != 0)
        return false;
    const uint64_t n = snapshotCount.load();
    if (n == 0)
        return false;
    const int32_t maxAge = std::min (rt->backend->maxInFlight() + 1, 3);
    int32_t age = -1;
    for (int32_t i = 0; i < maxAge && (uint64_t) i < n; ++i)
        if (snapshotBlocks[(size_t) ((n - 1 - (uint64_t) i) % 4)].load() == (int64_t) block)
        {
            age = i;
            break;
        }
    if (age < 0)
        return false;

    const size_t size = (size_t) streams * stateSize;
    const size_t slot = (size_t) ((n - 1 - (uint64_t) age) % 4);
    bool ok = false;
    if (rt->hostSnapshots.load() == 1)
    {
        std::memcpy (dst, snapshotBuffers[slot], sizeof (float) * size);
        ok = snapshotCount.load() - n + (uint64_t) age < 3;
    }
    else
    {
        // Never an unlimited wait: a non-positive time-out asks the device for its shortest one.
        const int32_t limit = timeoutMs <= 0 ? 1 : timeoutMs;
        double ignored = 0.0;
        ok = rt->backend->readState (backendInstance, snapshotBuffers[0], age, limit, &ignored);
        if (ok)
            std::memcpy (dst, snapshotBuffers[0], sizeof (float) * size);
    }
    // The block number must still be the one the age was looked up for.
    return ok && passSequence.load() == sequence && snapshotCount.load() == n
           && snapshotBlocks[slot].load() == (int64_t) block;
}

bool GpuInstance::updateWeights (const float* weights, size_t count)
{
    GpuRuntime* const rt = runtime.load();
    if (rt == nullptr || rt->backend == nullptr)
        return false;
    return rt->backend->updateWeights (backendInstance, weights, count);
}
} // namespace Pellucida::gpu

namespace Pellucida::gpu
{
void GpuInstance::prepareWeights (size_t count)
{
    stagedWeights.assign (count, 0.0f);
}

bool GpuInstance::stageWeights (const float* weights, size_t count) noexcept
{
    if (weights == nullptr || count != stagedWeights.size())
        return false;
    int32_t state = weightsState.load();
    while (true)
    {
        if (state == 1 || state == 3)
            return false;
        if (weightsState.compare_exchange_weak (state, 1))
            break;
    }
    std::memcpy (stagedWeights.data(), weights, sizeof (float) * count);
    weightsState.store (2);
    if (GpuRuntime* rt = runtime.load())
        rt->workCondition.notify_all();
    return true;
}

bool GpuInstance::applyStagedWeights()
{
    int32_t expected = 2;
    if (! weightsState.compare_exchange_strong (expected, 3))
        return true;
    GpuRuntime* const rt = runtime.load();
    const bool loaded = rt != nullptr && rt->backend != nullptr
                        && rt->backend->updateWeights (backendInstance, stagedWeights.data(), stagedWeights.size());
    if (loaded)
    {
        weightSetsLoaded.fetch_add (1);
        weightsState.store (0);
        return true;
    }
    // Still staged: the next pass tries again (unless the host hands over a newer set first).
    weightLoadFailures.fetch_add (1);
    weightsState.store (2);
    return false;
}
} // namespace Pellucida::gpu
