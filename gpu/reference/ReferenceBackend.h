#pragma once

#include "gpu/model/FixedTensors.h"
#include "gpu/model/ReferenceNetwork.h"
#include "gpu/runtime/Backend.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Pellucida::gpu
{
/** The reference computation of the effect network behind the backend interface: a CPU
    stand-in for a GPU that really computes every pass, for tests and benchmarks. The runtime
    never chooses it on its own; a test hands it over.

    Knobs make passes slow or fail, so that deadline misses, degradation, retries, state
    re-syncs and synchronous waits can be exercised with real audio. */
class ReferenceBackend final : public Backend
{
public:
    ReferenceBackend();
    ~ReferenceBackend() override;

    /** Extra time every `run` call takes, like a device's launch and transfer cost. */
    std::atomic<int32_t> passDelayUs { 0 };
    /** The next this many `run` calls fail (nothing computed, state unchanged). */
    std::atomic<int32_t> failNextRuns { 0 };
    /** The next this many `updateWeights` calls refuse the weights (nothing changes). */
    std::atomic<int32_t> failNextWeightLoads { 0 };
    /** The next this many `createInstance` calls raise std::bad_alloc, as an allocation that
        fails while an instance is set up. */
    std::atomic<int32_t> throwOnNextCreate { 0 };
    /** Every run fails while set. */
    std::atomic<bool> failAllRuns { false };
    /** While set, the device's state cannot be read (`readState` fails), like a device that
        has failed or lost its snapshots. */
    std::atomic<bool> failStateReads { false };
    /** While set, every `run` call waits before it starts, like a device that does not answer. */
    std::atomic<bool> holdRuns { false };
    /** Runs completed (successful `run` calls). */
    std::atomic<int64_t> runCount { 0 };
    /** Instances computed by successful runs. */
    std::atomic<int64_t> instancesRun { 0 };

    std::string name() const override { return "Reference"; }
    int32_t loadModel (const ModelDesc& desc, const uint8_t* onnx, size_t size) override;
    void unloadModel (int32_t slot) override;
    int32_t createInstance (int32_t slot, int32_t streams) override;
    void destroyInstance (int32_t id) override;
    void resetState (int32_t id) override;
    bool readState (int32_t id, float* dst, int32_t age, int32_t timeoutMs, double* elapsedUs) override;
    bool poll (int32_t timeoutMs) override { return true; }
    bool uploadState (int32_t id, const float* state) override;
    void prepareInstance (int32_t id, int32_t maxBlock) override;
    bool updateWeights (int32_t id, const float* weights, size_t count) override;
    bool run (const BatchEntry* entries, int32_t count, int32_t length) override;
    void runBatch (BatchGroup* groups, int32_t count) override;

    /** One group of the latest runBatch call: its model slot, entry count and length (tests). */
    struct GroupRecord
    {
        int32_t slot = -1;
        int32_t count = 0;
        int32_t length = 0;
    };
    std::vector<GroupRecord> lastBatch() const;
    float* allocHost (size_t count) override;
    void freeHost (float* memory) override;
    std::string deviceName() const override { return "reference computation (CPU)"; }

    /** Live models and instances (tests). */
    size_t modelCount() const;
    size_t instanceCount() const;

private:
    struct Model
    {
        ModelDesc desc;
        FixedTensors fixed;
    };
    struct Instance
    {
        int32_t slot = -1;
        int32_t streams = 1;
        int32_t maxFrames = 4096;
        ReferenceNetwork network;
        std::vector<float> weights;
        std::vector<float> state;
        std::array<std::vector<float>, 4> snapshots;
        int64_t runs = 0;
        std::vector<float> input, output;
    };

    bool prepareNetwork (Instance& instance, int32_t maxFrames);

    mutable std::mutex mutex;
    std::map<int32_t, std::unique_ptr<Model>> models;
    std::map<int32_t, std::unique_ptr<Instance>> instances;
    std::vector<GroupRecord> batchRecord;
    int32_t nextModel = 0;
    int32_t nextInstance = 0;
};
} // namespace Pellucida::gpu
