#pragma once

#include "gpu/model/ModelDesc.h"
#include "gpu/runtime/EngineClock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Pellucida::gpu
{
class GpuInstance;
class GpuRuntime;

/** One processor's handle on the process-wide GPU engine, and the real-time policy that decides
    block by block whether the GPU result may be used: a grace period after every (re)start, a
    window of the last 64 calls in which misses are counted, degradation to the CPU after
    persistent misses, automatic retry with a doubling back-off, and a synchronous mode for
    offline rendering.

    Not safe for concurrent calls: one thread (the audio thread) calls it at a time. `process`
    allocates nothing and, unless offline rendering was declared with `setSynchronous`, never
    takes a lock or waits. */
class GpuEngineClient
{
public:
    /** Uses the process-wide runtime. */
    GpuEngineClient();
    /** Uses the given runtime (tests, benchmarks); it must outlive the client's instance. */
    explicit GpuEngineClient (GpuRuntime& runtime);
    ~GpuEngineClient();

    GpuEngineClient (const GpuEngineClient&) = delete;
    GpuEngineClient& operator= (const GpuEngineClient&) = delete;

    bool configure (int32_t key, const uint8_t* bytes, size_t size, int32_t streams, int32_t maxBlock);
    bool process (const float* const* in, float* const* out, int32_t length);
    bool checkAutoRetry();
    void release();
    void reset();
    void resetAll();
    void resetFromCpuState (const float* state);
    /** Hands run-time weights to the instance; they take effect at its next pass. Never waits:
        false when the previous set is being loaded right now (try again later). */
    bool updateWeights (const float* const* tensors, int32_t count);
    /** timeoutMs <= 0 never waits for the device. */
    bool copyStateAfter (uint64_t block, float* dst, int32_t timeoutMs, double* elapsedUs);
    void setPipelineDepth (int32_t depth);
    void setSampleRate (double rate);
    /** Declares offline rendering: only then may `process` wait for the worker. */
    void setSynchronous (bool on);
    uint64_t getStateSize() const;
    int32_t getNumStreams() const;
    uint64_t getFirstValidBlock() const;
    uint64_t getLastOutputBlock() const;
    /** 0 no backend, 1 no instance, 2 ready, 3 degraded. */
    int32_t getState() const;
    static bool isEngineAvailable();

    static constexpr int32_t graceCalls = 16;
    static constexpr int32_t windowCalls = 64;
    static constexpr int32_t degradeMisses = 32;
    static constexpr double initialBackoffMs = 1000.0;
    static constexpr double maxBackoffMs = 16000.0;
    static constexpr double backoffResetMs = 30000.0;
    static constexpr double idleGapMs = 300.0;
    static constexpr double progressTimeoutMs = 30000.0;

    /** The monotonic nanosecond clock of the policy's times (call gaps, back-off): the engine's
        clock, or a test's own. */
    int64_t (*clock)() noexcept = engineNowNs;

    std::unique_ptr<ModelDesc> modelDesc;
    int32_t streams = 0;
    int32_t pipelineDepth = 1;
    bool degraded = false;
    bool userSynchronous = false;
    uint64_t callCount = 0;
    int32_t instanceNumber = 0;
    int32_t grace = 0;
    uint64_t missWindow = 0;
    int32_t missCount = 0;
    int64_t degradedAt = 0;
    double backoffMs = initialBackoffMs;
    double sampleRate = 48000.0;
    int64_t lastCallTime = 0;
    bool autoSync = false;
    bool synchronous = false;
    bool idleGapSeen = false;
    std::array<int64_t, 8> callTimes {};
    int32_t callTimeIndex = 0;
    int32_t callTimeCount = 0;
    int64_t timeInProcessBlock = 0;
    std::vector<float> weights;
    std::vector<size_t> tensorSizes;
    GpuInstance* instance = nullptr;

private:
    GpuRuntime& rt();
    const GpuRuntime& rt() const;
    void clearPolicy();
    void trackBlockPeriod (int32_t length);
    bool retryIfDue();
    void pushToInstance();
    int64_t periodClock() const;

    GpuRuntime* runtime = nullptr;
};
} // namespace Pellucida::gpu
