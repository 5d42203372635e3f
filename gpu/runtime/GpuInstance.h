#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pellucida::gpu
{
class GpuRuntime;

/** One client's place in the GPU runtime: a backend instance of one model and the host buffers
    through which a host audio thread hands blocks to the worker and takes results back.

    Blocks are numbered from 1 in the order the instance accepts them. The hand-over is one
    32-bit state word:
      bits 0-1   1 + the input buffer holding the waiting data (0: nothing waits)
      bits 2-15  samples per channel gathered in that buffer
      bits 16-19 blocks gathered in it (1..15)
      bit 29     the host is writing into that buffer (it claimed it; the worker leaves it)
      bit 30     the worker has taken the buffer and is processing it
    Results come back through two output buffers with ready flags.

    Outside synchronous mode `processBlock` allocates nothing, takes no lock and waits for
    nothing. Buffers hold channel c at c x maxBlock. */
class GpuInstance
{
public:
    static constexpr int32_t takenBit = 1 << 30;
    static constexpr int32_t claimBit = 1 << 29;

    GpuInstance (GpuRuntime& runtime, int32_t backendInstance, int32_t modelSlot, int32_t channels,
                 int32_t maxBlock, int32_t minBlock);
    /** Unregisters from the runtime, destroys the backend instance and frees the buffers. */
    ~GpuInstance();

    GpuInstance (const GpuInstance&) = delete;
    GpuInstance& operator= (const GpuInstance&) = delete;

    /** Host audio thread: hands the block over and writes the result of the block accepted
        `pipelineDepth` calls earlier to out. False (out zeroed) when that result is missing or
        the length is invalid (the block is then not accepted). */
    bool processBlock (const float* const* in, float* const* out, int32_t length);
    void pushInputBlock (const float* const* in, int32_t length);
    bool takeOutput (float* const* out, int32_t length, uint64_t block);
    bool isOutputAvailable (uint64_t block, int32_t length) const;
    /** Synchronous mode: waits until the output of block is there, its pass failed, the worker
        made no progress for `progressTimeoutMs` or the runtime stops. */
    void waitForOutput (uint64_t block, int32_t length);
    /** Synchronous mode: waits until the worker has taken the waiting buffer (same limits). */
    void waitForSlot();
    /** Synchronous mode: waits until every block handed over has been through its pass (same
        limits as waitForOutput). */
    void waitUntilIdle();
    void updatePeriod (int32_t length);

    /** Discards results and makes the next pass start from zero state. */
    void requestReset();
    /** Makes the next pass start from this state (streams x stateSize floats). */
    void uploadState (const float* state);

    /** Worker: starts recording the state after lastBlock in the next snapshot slot. */
    void takeSnapshot (uint64_t lastBlock);
    /** Worker: marks the started snapshot valid once its copy completed (ok) or empty. */
    void commitSnapshot (bool ok);

    /** Copies the state the GPU held after block. timeoutMs <= 0 never waits for the device. */
    bool copySnapshot (uint64_t block, float* dst, int32_t timeoutMs, double* elapsedUs);
    bool updateWeights (const float* weights, size_t count);

    /** Sizes the weight hand-over for a model with run-time weights (configuring thread). */
    void prepareWeights (size_t count);
    /** Hands run-time weights to the worker, which loads them before the instance's next pass.
        Never waits: false when the worker is loading the previous set right now (the caller
        tries again later). */
    bool stageWeights (const float* weights, size_t count) noexcept;
    /** Worker: loads staged weights into the backend. True when there were none or they
        loaded; false when the backend refused them: they stay staged for the next pass, and the
        worker must not run this instance's blocks with the old weights. */
    bool applyStagedWeights();

    /** Runtime teardown: the backend and the buffers are gone; every later call sees no engine. */
    void detach() noexcept;
    bool isAttached() const noexcept { return runtime.load() != nullptr; }

    std::atomic<GpuRuntime*> runtime;
    int32_t backendInstance;
    int32_t modelSlot;
    int32_t channels;
    int32_t maxBlock;
    int32_t minBlock;
    std::array<float*, 2> inputBuffers { nullptr, nullptr };
    std::array<float*, 2> outputBuffers { nullptr, nullptr };
    std::atomic<int32_t> stateWord { 0 };
    int32_t hostBufferIndex = 0;
    std::array<std::atomic<bool>, 2> outputReady {};
    /** The description of an output buffer: written by the worker before it sets the ready
        flag, read by the host after it saw the flag. */
    std::array<std::atomic<int32_t>, 2> outputBlockLength {};
    std::array<std::atomic<int32_t>, 2> outputBlockCount {};
    std::array<std::atomic<uint64_t>, 2> outputFirstBlock {};
    /** Set by the host while it copies from an output buffer; the worker does not start
        writing a buffer the host is still copying from. */
    std::array<std::atomic<bool>, 2> outputBusy {};
    std::atomic<int32_t> pipelineDepth { 1 };
    uint64_t submittedBlocks = 0;
    std::array<uint64_t, 2> inputFirstBlock { 0, 0 };
    uint64_t takenFirstBlock = 0;
    int32_t takenSubBlocks = 1;
    std::atomic<bool> resetPending { false };
    std::atomic<uint64_t> resetBlock { 0 };
    std::atomic<bool> synchronous { false };
    /** Milliseconds. */
    std::atomic<double> progressTimeoutMs { 30000.0 };
    bool inLastPass = false;
    int32_t outputIndex = 0;
    /** Read by the worker for its log. */
    std::atomic<int32_t> lastBlockLength { 0 };
    int32_t takenWord = 0;
    std::atomic<int64_t> lastPushTime { 0 };
    std::atomic<int64_t> period { 0 };
    int32_t streams = 1;
    uint64_t stateSize = 0;
    std::atomic<uint64_t> snapshotCount { 0 };
    std::array<std::atomic<int64_t>, 4> snapshotBlocks {};
    std::array<float*, 4> snapshotBuffers { nullptr, nullptr, nullptr, nullptr };
    float* uploadBuffer = nullptr;
    std::atomic<bool> uploadPending { false };
    std::atomic<uint64_t> firstValidBlock { 0 };
    uint64_t lastOutputBlock = 0;

    /** The last block of the latest pass that failed: synchronous waits for it end at once. */
    std::atomic<uint64_t> failedThroughBlock { 0 };
    /** Odd while a pass of this instance runs, even between passes: a state copy that saw it
        change read a snapshot whose age no longer matches its block number. */
    std::atomic<uint64_t> passSequence { 0 };

    /** Staged run-time weights: 0 none, 1 host writing, 2 ready, 3 worker loading. */
    std::atomic<int32_t> weightsState { 0 };
    std::vector<float> stagedWeights;
    /** Weight sets the backend accepted, and refusals (each retried at the next pass). */
    std::atomic<uint64_t> weightSetsLoaded { 0 };
    std::atomic<uint64_t> weightLoadFailures { 0 };

private:
    bool hasStateBuffers() const noexcept { return snapshotBuffers[0] != nullptr; }
    void writeZeros (float* const* out, int32_t length) const noexcept;
    void copyInto (int32_t buffer, const float* const* in, int32_t offset, int32_t length) noexcept;
    bool publishWord (int32_t claimed, int32_t word) noexcept;
    bool tryCopySnapshot (uint64_t block, float* dst, int32_t timeoutMs);
    void waitUntil (bool (*condition) (const GpuInstance&, uint64_t, int32_t), uint64_t block, int32_t length);

    int32_t pendingSnapshotSlot = -1;
    uint64_t pendingSnapshotBlock = 0;
};
} // namespace Pellucida::gpu
