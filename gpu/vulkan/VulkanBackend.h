#pragma once

#include "gpu/runtime/Backend.h"
#include "gpu/vulkan/VulkanDevice.h"
#include "gpu/vulkan/VulkanInstance.h"
#include "gpu/vulkan/VulkanModel.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Pellucida::gpu
{
/** The GPU backend for AMD discrete processors through Vulkan 1.2: compute pipelines from the
    embedded SPIR-V, tensors reached through buffer device addresses, one command buffer, one
    fence and one submission per pass, waited for before the call returns.

    Every operation that records commands or touches models and instances takes the backend's
    mutex; `readState` does not (it checks the instance's pass counter around its copy), so
    instance records live in fixed storage that never moves. */
class VulkanBackend final : public Backend
{
public:
    /** Instances that can exist at once. */
    static constexpr int32_t maxInstances = 4096;

    VulkanBackend();
    /** In the main executable: waits for the device to become idle and releases every model,
        instance and device object. In a plug-in library (unloaded with its host process) it
        makes no Vulkan call, since the driver may already be gone. */
    ~VulkanBackend() override;

    /** Device set-up, probe and self-test; false with the reason in `error`. */
    bool initialise (std::string& error, const VulkanSetupOptions& options);
    /** Waits for the device to become idle and destroys every buffer and device object. */
    void releaseAll();

    std::string name() const override { return "Vulkan"; }
    int32_t loadModel (const ModelDesc& desc, const uint8_t* onnx, size_t size) override;
    void unloadModel (int32_t slot) override;
    int32_t createInstance (int32_t slot, int32_t streams) override;
    void destroyInstance (int32_t id) override;
    void resetState (int32_t id) override;
    bool readState (int32_t id, float* dst, int32_t age, int32_t timeoutMs, double* elapsedUs) override;
    bool poll (int32_t) override { return true; }
    int32_t maxInFlight() const override { return 2; }
    bool uploadState (int32_t id, const float* state) override;
    void prepareInstance (int32_t, int32_t) override {}
    bool updateWeights (int32_t id, const float* weights, size_t count) override;
    bool run (const BatchEntry* entries, int32_t count, int32_t length) override;
    bool runChain (const ChainStage*, int32_t, const float*, float*, int32_t) override { return false; }
    float* allocHost (size_t count) override;
    void freeHost (float* memory) override;
    std::string deviceName() const override { return deviceDescription; }

private:
    bool upload (const void* data, size_t bytes, const VulkanBuffer& target, VkDeviceSize offset);
    bool ensureBuffers (VulkanModel& model, int32_t streams, int32_t frames);
    void bindTensors (VulkanModel& model, int32_t streams, int32_t frames);
    void destroyModelBuffers (VulkanModel& model);
    void destroyInstanceBuffers (VulkanInstance& instance);
    VulkanInstance* instanceAt (int32_t id) const noexcept;
    VulkanModel* modelAt (int32_t slot) const noexcept;

    VulkanDevice device;
    std::vector<std::unique_ptr<VulkanModel>> models;
    /** Fixed storage: a record, once made, stays at its place until the backend goes. */
    std::unique_ptr<std::atomic<VulkanInstance*>[]> instances;
    std::atomic<int32_t> instanceCount { 0 };
    VulkanBuffer staging;
    std::mutex mutex;
    std::string deviceDescription;
};
} // namespace Pellucida::gpu
