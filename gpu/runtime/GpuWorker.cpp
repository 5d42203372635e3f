/*
 * Runs the GPU worker thread. The thread sleeps until an audio thread publishes a block. It then
 * waits a bounded time for more instances, so one batched backend pass serves as many as possible.
 * After that wait it takes each waiting block by setting the taken bit in the instance's state
 * word and loads any staged weights. It groups the taken instances by model slot and gathered
 * length and runs the batch. Finally it publishes, for each instance, the output buffer, lost
 * blocks, a state snapshot and the cleared state word. workMutex is held from the take through
 * publishing. resultCondition wakes synchronous waiters after the take and after each group is
 * published.
 */
#include "gpu/runtime/GpuWorker.h"

#include "gpu/runtime/EngineClock.h"
#include "gpu/runtime/EngineLog.h"
#include "gpu/runtime/GpuInstance.h"
#include "gpu/runtime/GpuRuntime.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace Pellucida::gpu
{
namespace
{
// Nanoseconds per millisecond, for engineNowNs values.
constexpr int64_t msNs = 1000000;
/** The longest sleep without a check of the push count: a notification that came just before
    the worker slept is noticed after this at the latest. */
constexpr auto idleWaitSlice = std::chrono::milliseconds (2);

// Field extractors for the state word: samples in bits 2-15 (up to 16383) and blocks in bits
// 16-19. Three gathered blocks of 128 give 384 and 3.
int32_t wordSamples (int32_t w) noexcept { return (w >> 2) & 0x3fff; }
int32_t wordBlocks (int32_t w) noexcept { return (w >> 16) & 0xf; }

// One run of taken instances sharing a model slot and a gathered length. first and count index the
// sorted taken list. inputs and outputs hold one pointer per channel of every member, and entries
// point into them, so these vectors must not be resized once the entries are filled.
struct Group
{
    size_t first = 0;
    size_t count = 0;
    int32_t length = 0;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    std::vector<BatchEntry> entries;
};

// Logs the priority the worker actually got; called only with logging on.
void logPriority (platform::ThreadPriorityResult result)
{
    switch (result)
    {
        case platform::ThreadPriorityResult::realtime: writeLogLine ("worker: real-time priority"); break;
        case platform::ThreadPriorityResult::highestNormal:
            writeLogLine ("worker: real-time priority refused, highest normal priority instead");
            break;
        case platform::ThreadPriorityResult::unchanged:
            writeLogLine ("worker: real-time priority refused, normal priority");
            break;
    }
}

/** Takes the waiting block of the instance: true when bit 30 was set by this call. A buffer the
    host has claimed is being written; the worker waits the few microseconds of that copy. */
bool take (GpuInstance& instance)
{
    // Four failed compare-exchanges make the take give up until the next pass. Yielding on a
    // claimed word is not counted as an attempt, so the loop waits for as long as the host holds
    // the claim.
    for (int attempt = 0; attempt < 4;)
    {
        int32_t w = instance.stateWord.load();
        // Zero means nothing waits; a set taken bit means the worker already holds that buffer.
        if (w == 0 || (w & GpuInstance::takenBit) != 0)
            return false;
        if ((w & GpuInstance::claimBit) != 0)
        {
            std::this_thread::yield();
            continue;
        }
        if (instance.stateWord.compare_exchange_strong (w, w | GpuInstance::takenBit))
        {
            instance.takenWord = w | GpuInstance::takenBit;
            // Bits 0-1 store 1 + the buffer index, so w & 3 == 2 selects buffer 1 and the first
            // block number the host recorded for it.
            instance.takenFirstBlock = instance.inputFirstBlock[(size_t) ((w & 3) - 1)];
            // A block count of 0 in the word counts as one block.
            instance.takenSubBlocks = std::max (1, wordBlocks (w));
            return true;
        }
        ++attempt;
    }
    return false;
}

// Locking and releasing resultMutex before the notify orders it after any waiter's check made
// under that mutex, so a waiter that has just checked cannot miss it.
void notifyResults (GpuRuntime& runtime)
{
    {
        std::lock_guard<std::mutex> lock (runtime.resultMutex);
    }
    runtime.resultCondition.notify_all();
}

/** The taken blocks of the instance are lost (its pass failed or was not run): the device state
    did not advance over them, so what follows is a discontinuity, which the engine bridges with
    the CPU; synchronous waiters give up on them at once. */
void markLost (GpuInstance& instance, uint64_t lastBlock)
{
    // firstValidBlock only rises. Lost blocks 7..9 raise it from 5 to 10 but leave a value of 12
    // alone.
    uint64_t valid = instance.firstValidBlock.load();
    while (valid < lastBlock + 1 && ! instance.firstValidBlock.compare_exchange_weak (valid, lastBlock + 1))
    {
    }
    // Keeps the largest last lost block seen so far.
    instance.failedThroughBlock.store (std::max (instance.failedThroughBlock.load(), lastBlock));
}
} // namespace

void gpuWorkerLoop (GpuRuntime& runtime)
{
    // Raised once at thread start; the result only goes to the log.
    const auto priority = platform::raiseToTimeCritical();
    if (isLogEnabled())
        logPriority (priority);

    // The push count at the last take; step 1 sleeps only while no push has arrived since.
    uint64_t lastSeen = 0;
    std::vector<GpuInstance*> taken;
    std::vector<Group> groups;
    std::vector<BatchGroup> batch;

    while (true)
    {
        // 1. Sleep until a block is published. The wait is timed: the audio threads notify
        //    without the mutex, so a notification may come just before the wait starts.
        {
            std::unique_lock<std::mutex> lock (runtime.workMutex);
            while (runtime.running.load() && runtime.pushCount.load() == lastSeen)
                runtime.workCondition.wait_for (lock, idleWaitSlice);
            // The thread returns only at points where it holds no taken block.
            if (! runtime.running.load())
                return;
        }

        // 2. Wake-up facts.
        const bool logOn = isLogEnabled();
        // tWake and pushAtWake feed only the log's wait and gather times.
        const int64_t tWake = engineNowNs();
        const int64_t pushAtWake = runtime.lastPushTime.load();
        const char* reason = "deadline";

        // 3. Deadline from the shortest waiting block.
        int64_t deadline = 0;
        {
            std::lock_guard<std::mutex> lock (runtime.workMutex);
            int32_t shortest = 0;
            for (auto* instance : runtime.instances)
            {
                const int32_t w = instance->stateWord.load();
                if (w == 0)
                    continue;
                // A per-block length is the gathered samples divided by the gathered blocks: 384
                // samples in 3 blocks count as 128.
                const int32_t perBlock = wordSamples (w) / std::max (1, wordBlocks (w));
                if (shortest == 0 || perBlock < shortest)
                    shortest = perBlock;
            }
            // With no waiting block the budget assumes 256 samples.
            if (shortest == 0)
                shortest = 256;
            const double rate = std::max (runtime.sampleRate.load(), 1.0);
            // The budget is the shortest block's duration times deadlineFraction, in microseconds.
            // 128 samples at 48000 Hz last 2666.7 µs; times 0.35 that gives 933 µs, so the
            // deadline is 933000 ns from now.
            const auto budgetUs = (int64_t) ((double) shortest * 1000.0 / rate * runtime.deadlineFraction * 1000.0);
            deadline = engineNowNs() + budgetUs * 1000;
        }

        // 4.-6. Wait for the instances expected soon, at most to the deadline (extended).
        int notDue = 0;
        // Each round rescans every instance. A waiting instance in synchronous mode ends the wait
        // at once. An idle instance counts as expected when it pushed within 2.5 periods or,
        // lacking timing, when it was in the last pass.
        while (true)
        {
            int64_t t = engineNowNs();
            bool allIn = true;
            bool syncAny = false;
            notDue = 0;
            int64_t waitUntil = deadline;
            {
                std::lock_guard<std::mutex> lock (runtime.workMutex);
                for (auto* instance : runtime.instances)
                {
                    const int32_t w = instance->stateWord.load();
                    if (w != 0)
                    {
                        if (instance->synchronous.load())
                            syncAny = true;
                        continue;
                    }
                    const int64_t period = instance->period.load();
                    const int64_t last = instance->lastPushTime.load();
                    const bool timed = period != 0 && last != 0;
                    // An untimed expected instance keeps allIn false, but it cannot extend the
                    // wait past the deadline.
                    const bool expected = timed ? t - last < period * 5 / 2 : instance->inLastPass;
                    if (! expected)
                        continue;
                    if (! timed)
                    {
                        allIn = false;
                        continue;
                    }
                    const int64_t predicted = last + period;
                    // An instance predicted at half a millisecond before the deadline or later is
                    // not waited for. With the deadline at 10.0 ms, a prediction of 9.8 ms lands
                    // in notDue. A prediction of 9.0 ms extends the wait to min(10.5, 12.0) = 10.5
                    // ms.
                    if (predicted + msNs / 2 > deadline)
                        ++notDue;
                    else
                    {
                        allIn = false;
                        waitUntil = std::max (waitUntil, std::min (predicted + 3 * msNs / 2, deadline + 2 * msNs));
                    }
                }
            }

            if (syncAny)
            {
                reason = "sync";
                break;
            }
            t = engineNowNs();
            const int64_t lastPush = runtime.lastPushTime.load();
            // Even with every expected instance in, a pass starts only once minPassSpacingUs has
            // passed since the last push from any instance.
            if (allIn && t - lastPush >= (int64_t) runtime.minPassSpacingUs * 1000)
            {
                reason = "allIn";
                break;
            }
            if (t >= waitUntil)
            {
                reason = "deadline";
                if (logOn)
                {
                    std::lock_guard<std::mutex> lock (runtime.workMutex);
                    for (auto* instance : runtime.instances)
                    {
                        const int64_t period = instance->period.load();
                        const int64_t last = instance->lastPushTime.load();
                        if (instance->stateWord.load() != 0 || period == 0 || last == 0 || t - last >= period * 5 / 2)
                            continue;
                        writeLogLine ("  deadline: slot %d L=%d period %.2f ms, predicted %+.2f ms from now (last %.2f ms ago)",
                                      instance->backendInstance, instance->lastBlockLength.load(), (double) period / 1.0e6,
                                      (double) (last + period - t) / 1.0e6, (double) (t - last) / 1.0e6);
                    }
                }
                break;
            }
            if (allIn)
                waitUntil = std::min (waitUntil, t + (runtime.minPassSpacingUs - (t - lastPush) / 1000) * 1000);

            std::unique_lock<std::mutex> lock (runtime.workMutex);
            const int64_t remaining = std::max<int64_t> (0, waitUntil - engineNowNs());
            // A new push notifies workCondition, which ends this wait early for a rescan.
            runtime.workCondition.wait_for (lock, std::chrono::nanoseconds (remaining));
            if (! runtime.running.load())
                return;
        }

        // 7.-8. Take every waiting block.
        const uint64_t seenPushes = runtime.pushCount.load();
        std::unique_lock<std::mutex> lock (runtime.workMutex);
        taken.clear();
        for (auto* instance : runtime.instances)
        {
            if (take (*instance))
            {
                // inLastPass is what the next round uses to decide whether an untimed instance is
                // expected.
                instance->inLastPass = true;
                taken.push_back (instance);
            }
            else
                instance->inLastPass = false;
        }
        // Wakes synchronous callers waiting for their buffer to be taken.
        notifyResults (runtime);

        // Weights handed over since the instance's last pass are loaded first. An instance whose
        // new weights the backend refused does not run on the old ones: its blocks are lost
        // (the CPU computes them) and the weights stay staged for its next pass.
        for (size_t i = 0; i < taken.size();)
        {
            GpuInstance& instance = *taken[i];
            if (instance.applyStagedWeights())
            {
                ++i;
                continue;
            }
            // Every sub-block of the refused take is lost: first block 20 with 3 blocks loses
            // 20..22.
            markLost (instance, instance.takenFirstBlock + (uint64_t) instance.takenSubBlocks - 1);
            int32_t expected = instance.takenWord;
            // The word is cleared only if it still equals the taken value; a word the host has
            // changed since then is left as it is.
            instance.stateWord.compare_exchange_strong (expected, 0);
            // i is not advanced, because the next instance moves into position i.
            taken.erase (taken.begin() + (std::ptrdiff_t) i);
            notifyResults (runtime);
        }

        if (! taken.empty())
        {
            // 10. Group by model slot and gathered length.
            const int64_t passStart = engineNowNs();
            // stable_sort keeps registration order inside each group.
            std::stable_sort (taken.begin(), taken.end(), [] (const GpuInstance* a, const GpuInstance* b) {
                if (a->modelSlot != b->modelSlot)
                    return a->modelSlot < b->modelSlot;
                return wordSamples (a->takenWord) < wordSamples (b->takenWord);
            });
            groups.clear();
            for (size_t i = 0; i < taken.size(); ++i)
            {
                const int32_t len = wordSamples (taken[i]->takenWord);
                // A new group starts wherever the model slot or the gathered length changes
                // between neighbours in the sorted list.
                if (groups.empty() || taken[groups.back().first]->modelSlot != taken[i]->modelSlot
                    || groups.back().length != len)
                {
                    groups.emplace_back();
                    groups.back().first = i;
                    groups.back().length = len;
                }
                ++groups.back().count;
            }
            batch.clear();
            for (auto& group : groups)
            {
                size_t channelTotal = 0;
                for (size_t k = 0; k < group.count; ++k)
                    channelTotal += (size_t) taken[group.first + k]->channels;
                // Sized before the pointers are taken, so they stay valid.
                group.inputs.assign (channelTotal, nullptr);
                group.outputs.assign (channelTotal, nullptr);
                group.entries.assign (group.count, BatchEntry {});
                size_t at = 0;
                for (size_t k = 0; k < group.count; ++k)
                {
                    GpuInstance& instance = *taken[group.first + k];
                    // The count turns odd before any reset or upload, so a state copy that
                    // overlaps this pass sees the change.
                    instance.passSequence.fetch_add (1); // odd: the pass runs
                    // A pending reset clears the device state and every snapshot slot. An uploaded
                    // state is applied only together with a reset, after that clear.
                    if (instance.resetPending.exchange (false))
                    {
                        runtime.backend->resetState (instance.backendInstance);
                        for (auto& b : instance.snapshotBlocks)
                            b.store (-1);
                        if (instance.uploadPending.exchange (false))
                            runtime.backend->uploadState (instance.backendInstance, instance.uploadBuffer);
                    }
                    // Output buffers alternate with each pass. The ready flag of the buffer about
                    // to be written is cleared, then the worker waits until the host no longer
                    // marks it busy.
                    instance.outputIndex = 1 - instance.outputIndex;
                    instance.outputReady[(size_t) instance.outputIndex].store (false);
                    // The host may be in the middle of copying a block out of it.
                    while (instance.outputBusy[(size_t) instance.outputIndex].load())
                        std::this_thread::yield();
                    const float* input = instance.inputBuffers[(size_t) ((instance.takenWord & 3) - 1)];
                    float* output = instance.outputBuffers[(size_t) instance.outputIndex];
                    BatchEntry& entry = group.entries[k];
                    entry.instanceId = instance.backendInstance;
                    entry.inputs = group.inputs.data() + at;
                    entry.outputs = group.outputs.data() + at;
                    for (int32_t c = 0; c < instance.channels; ++c, ++at)
                    {
                        // Channel c starts at c × maxBlock in both buffers: channel 2 at maxBlock
                        // 512 starts at float 1024.
                        group.inputs[at] = input + (size_t) c * (size_t) instance.maxBlock;
                        group.outputs[at] = output + (size_t) c * (size_t) instance.maxBlock;
                    }
                }
                // ok starts false; runBatch reports each group's success in it.
                batch.push_back (BatchGroup { group.entries.data(), (int32_t) group.count, group.length, false });
            }

            // 11. One batched pass.
            runtime.backend->runBatch (batch.data(), (int32_t) batch.size());

            // 12. Publish group by group.
            for (size_t g = 0; g < groups.size(); ++g)
            {
                const Group& group = groups[g];
                const bool ok = batch[g].ok;
                for (size_t k = 0; k < group.count; ++k)
                {
                    GpuInstance& instance = *taken[group.first + k];
                    const size_t o = (size_t) instance.outputIndex;
                    const uint64_t lastBlock = instance.takenFirstBlock + (uint64_t) instance.takenSubBlocks - 1;
                    if (ok)
                    {
                        // Each sub-block gets an equal share: 384 samples in 3 blocks publish
                        // length 128 for blocks first..first+2.
                        instance.outputBlockLength[o] = group.length / instance.takenSubBlocks;
                        instance.outputBlockCount[o] = instance.takenSubBlocks;
                        instance.outputFirstBlock[o] = instance.takenFirstBlock;
                        // Length, count and first block are stored before the ready flag, which
                        // the host reads before them.
                        instance.outputReady[o].store (true);
                    }
                    else
                    {
                        markLost (instance, lastBlock);
                    }
                    int32_t expected = instance.takenWord;
                    instance.stateWord.compare_exchange_strong (expected, 0);
                }
                // Synchronous waiters learn each group's outcome as soon as it is published.
                notifyResults (runtime);
                if (ok)
                {
                    for (size_t k = 0; k < group.count; ++k)
                    {
                        GpuInstance& instance = *taken[group.first + k];
                        // A snapshot is started only after a successful group and is tagged with
                        // its last block. poll(0) checks without waiting, and its answer decides
                        // whether each snapshot is committed as valid or as empty.
                        instance.takeSnapshot (instance.takenFirstBlock + (uint64_t) instance.takenSubBlocks - 1);
                    }
                    const bool polled = runtime.backend->poll (0);
                    for (size_t k = 0; k < group.count; ++k)
                        taken[group.first + k]->commitSnapshot (polled);
                }
                // The count turns even again after the snapshot step, for failed groups too.
                for (size_t k = 0; k < group.count; ++k)
                    taken[group.first + k]->passSequence.fetch_add (1); // even: between passes
            }

            // 13. Count and log the pass.
            const uint64_t pass = runtime.passCount.fetch_add (1) + 1;
            notifyResults (runtime);
            if (logOn)
            {
                // The log's L and block count come from the first taken instance only.
                const GpuInstance& first = *taken.front();
                const int32_t blocks = std::max (1, first.takenSubBlocks);
                int32_t streamTotal = 0;
                for (const auto* instance : taken)
                    streamTotal += instance->channels;
                const int64_t now = engineNowNs();
                writeLogLine ("pass #%llu L=%d x%d inst=%d streams=%d groups=%d wait=%.2f gather=%.2f run=%.2f why=%s notdue=%d",
                              (unsigned long long) pass, wordSamples (first.takenWord) / blocks, blocks, (int) taken.size(),
                              streamTotal, (int) groups.size(),
                              pushAtWake != 0 ? (double) (tWake - pushAtWake) / 1.0e6 : 0.0,
                              (double) (passStart - tWake) / 1.0e6, (double) (now - passStart) / 1.0e6, reason, notDue);
            }
        }
        // The mutex is released before lastSeen moves on, so createInstance and the model cache
        // can proceed between passes.
        lock.unlock();
        if (! runtime.running.load())
            return;
        lastSeen = seenPushes;
    }
}
} // namespace Pellucida::gpu
