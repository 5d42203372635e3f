#pragma once

#include "gpu/cuda/CudaDevice.h"
#include "gpu/cuda/CudaModel.h"
#include "gpu/cuda/InstanceTable.h"
#include "gpu/runtime/Backend.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Pellucida::gpu
{
/** The effect network on an NVIDIA GPU through the CUDA runtime (device 0).

    Models are uploaded once and shared by their instances; a pass runs the network for every
    stream of several instances of one model in the same kernel launches, each stream finding
    its own state and weights through device pointer tables. All device calls go through a
    `CudaDevice`, so everything but the device itself runs the same on the CPU in tests.

    `lock` serialises model, instance and pass operations; the state read-back and `poll` take
    only `readbackLock` (try-lock), so that a read-back can be queued while a pass runs. */
class CudaBackend final : public Backend
{
public:
    /** Budget of shared memory per convolution block for the tile choice, in bytes. */
    static constexpr int64_t sharedMemoryBudget = 45056;
    /** Entries per vector of the smallest pointer table. */
    static constexpr int32_t minPointerTableEntries = 64;

    explicit CudaBackend (std::unique_ptr<CudaDevice> device);
    ~CudaBackend() override;

    /** Checks and sets up device 0: capability, streams, read-back event and a probe kernel.
        False with the reason in `reason` ("label: error text (code)", "no CUDA device" or
        "compute capability < 6.1"). */
    bool initCudaDevice (std::string& reason);

    std::string name() const override { return "CUDA"; }
    std::string deviceName() const override { return deviceNameText; }
    int32_t maxInFlight() const override { return 2; }

    int32_t loadModel (const ModelDesc& desc, const uint8_t* onnx, size_t size) override;
    void unloadModel (int32_t slot) override;
    int32_t createInstance (int32_t slot, int32_t streams) override;
    void destroyInstance (int32_t id) override;
    void resetState (int32_t id) override;
    bool readState (int32_t id, float* dst, int32_t age, int32_t timeoutMs, double* elapsedUs) override;
    bool poll (int32_t timeoutMs) override;
    bool uploadState (int32_t id, const float* state) override;
    void prepareInstance (int32_t id, int32_t maxBlock) override {}
    bool updateWeights (int32_t id, const float* weights, size_t count) override;
    bool run (const BatchEntry* entries, int32_t count, int32_t length) override;
    bool runChain (const ChainStage* stages, int32_t count, const float* in, float* out, int32_t length) override;
    float* allocHost (size_t count) override;
    void freeHost (float* memory) override;

    // Inspection, for diagnostics and tests.
    int32_t deviceMultiprocessors() const noexcept { return multiprocessorCount; }
    int32_t pointerTableEntries() const noexcept { return pointerTableCapacity; }
    /** Copy of the model record in a slot (nothing when the slot is not in use). */
    bool modelRecord (int32_t slot, CudaModel& record);
    /** The pass counter of an instance, -1 for an invalid id. */
    int64_t passesOf (int32_t id) const noexcept;

private:
    using Clock = std::chrono::steady_clock;

    /** One instance of a pass with its host audio, a pointer per stream. */
    struct PassBlock
    {
        CudaInstance* instance = nullptr;
        const float* const* inputs = nullptr;
        float* const* outputs = nullptr;
    };

    CudaModel* findModel (int32_t slot);
    CudaInstance* findInstance (int32_t id) const;
    void freeModelBuffers (CudaModel& model);
    void freeInstanceBuffers (CudaInstance& instance);
    void release (float*& memory);

    bool ensureBuffers (CudaModel& model, int32_t streams, int32_t length);
    int64_t scratchFloatsPerStream (const CudaModel& model) const;
    bool runForward (CudaModel& model, const PassBlock* blocks, int32_t count, int32_t length, int32_t streams,
                     bool uploadInputs);
    bool launchLayer (CudaModel& model, int slot, bool pointwise, const TensorView& a, const TensorView& b,
                      int outputTensor, int32_t channelOffset, int32_t streams);
    void runGate (CudaModel& model, int level, int decoderTensor, int skipTensor, int outputTensor, int32_t streams);
    bool waitReadback (int64_t limitUs, Clock::time_point start);
    std::string failure (const std::string& label, int code);

    std::unique_ptr<CudaDevice> device;

    std::mutex lock;
    std::vector<CudaModel> models;
    InstanceTable instances;
    std::vector<float*> passStateIn;
    std::vector<float*> passStateOut;
    std::vector<float*> passWeights;
    /** The blocks of the pass being prepared and the links of a chain, kept between calls. */
    std::vector<PassBlock> passBlocks;
    std::vector<CudaInstance*> chainLinks;
    /** Three vectors of pointerTableCapacity device pointers: state in, weights, state out. */
    float** pointerTable = nullptr;
    int32_t pointerTableCapacity = 0;
    DeviceStream computeStream = nullptr;
    DeviceStream uploadStream = nullptr;
    DeviceStream readbackStream = nullptr;
    DeviceEvent readbackEvent = nullptr;
    std::mutex readbackLock;
    bool readbackPending = false;
    std::string deviceNameText;
    int32_t multiprocessorCount = 1;
};
} // namespace Pellucida::gpu
