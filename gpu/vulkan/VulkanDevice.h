#pragma once

#include "gpu/vulkan/DeviceChoice.h"
#include "gpu/vulkan/ShaderLibrary.h"
#include "gpu/vulkan/VulkanFunctions.h"

#include <array>
#include <cstdint>
#include <string>

namespace Pellucida::gpu
{
/** A buffer with its own memory. Device-local buffers have a device address; host-visible
    ones stay mapped for their life. */
struct VulkanBuffer
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceAddress address = 0;
    /** Bytes, rounded up to 16. */
    VkDeviceSize size = 0;
    void* mapped = nullptr;
};

/** The compute pipelines besides the probe, in creation order. */
enum class Pipeline : int
{
    tiled32,
    tiled16,
    tiled8,
    splitReduction,
    downSampling,
    depthwiseConvolution,
    gateProjection,
    gateApply,
    outputProjection,
    stateCapture,
    stateStore,
    count
};

/** How the set-up is allowed to choose. */
struct VulkanSetupOptions
{
    /** Skip the adapter gate (the test seam only). */
    bool skipAdapterGate = false;
    DeviceChoiceRules rules;
    /** The shaders to build the pipelines from. */
    const ShaderSet* shaders = &builtInShaders();
};

/** The Vulkan device of the backend: instance, chosen physical device, device, queue, one
    command buffer and fence, the pipeline layout and the compute pipelines, and the buffer and
    command helpers the backend records with. Not thread-safe: the backend serialises use. */
class VulkanDevice
{
public:
    VulkanDevice() = default;
    VulkanDevice (const VulkanDevice&) = delete;
    VulkanDevice& operator= (const VulkanDevice&) = delete;
    /** Makes no Vulkan call: the owner decides whether `release` may run. */
    ~VulkanDevice() = default;

    /** Adapter gate, loader, instance, device choice, device, command objects, pipelines and
        the probe dispatch. The first failure stores its text in `error` and returns false;
        what was made stays until `release`. */
    bool initialise (std::string& error, const VulkanSetupOptions& options);

    /** Waits for the device to become idle, then destroys the pipelines, the layout, the fence,
        the command pool, the device and the instance. Buffers must be destroyed first. Safe
        to call again and on a partly initialised device. */
    void release();
    /** Waits until the device has finished all submitted work. */
    void waitIdle();

    bool createBuffer (VulkanBuffer& buffer, VkDeviceSize bytes, bool hostVisible);
    void destroyBuffer (VulkanBuffer& buffer);

    bool beginCommands();
    void memoryBarrier (VkPipelineStageFlags srcStage, VkAccessFlags srcAccess, VkPipelineStageFlags dstStage,
                        VkAccessFlags dstAccess);
    /** After a dispatch: compute writes to compute reads and writes. */
    void computeBarrier();
    /** After a copy into a buffer the shaders read. */
    void transferToComputeBarrier();
    /** Before a copy out of a buffer the shaders wrote. */
    void computeToTransferBarrier();
    /** Binds a pipeline, pushes the whole 128-byte block (bytes after `block` zero) and
        dispatches. A zero group count records nothing. */
    void dispatch (Pipeline pipeline, const void* block, size_t blockBytes, uint32_t x, uint32_t y, uint32_t z);
    void dispatchProbe (VkDeviceAddress target);
    void copy (const VulkanBuffer& from, const VulkanBuffer& to, const VkBufferCopy* regions, uint32_t count);
    void fill (const VulkanBuffer& buffer, VkDeviceSize offset, VkDeviceSize bytes, uint32_t value);

    /** Ends, submits alone with the fence and waits up to ten seconds. On a time-out waits
        for the device to become idle, resets the fence and returns false. */
    bool submitAndWait();

    /** Device name + " (Vulkan major.minor.patch, driver 0x...)". */
    const std::string& label() const noexcept { return deviceLabel; }
    /** Bytes of shared memory a tiled shader may use: the device's, capped at 45056. */
    uint64_t sharedMemoryBudget() const noexcept { return sharedBudget; }
    /** The parallelism figure of the tile and split choice. */
    static constexpr int32_t computeUnits = 32;

    VulkanFunctions vk;

private:
    bool createInstance (std::string& error);
    bool chooseDevice (std::string& error, const VulkanSetupOptions& options);
    bool createDevice (std::string& error);
    bool createCommandObjects (std::string& error);
    bool createPipelines (std::string& error, const ShaderSet& shaders);
    VkPipeline createPipeline (const ShaderModule& module, const int32_t* constants, uint32_t constantCount);
    bool runProbe();
    int32_t memoryType (uint32_t allowed, bool hostVisible) const;

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkPhysicalDeviceMemoryProperties memoryProperties {};
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline probePipeline = VK_NULL_HANDLE;
    std::array<VkPipeline, (size_t) Pipeline::count> pipelines {};
    std::string deviceLabel;
    uint64_t sharedBudget = 0;
};
} // namespace Pellucida::gpu
