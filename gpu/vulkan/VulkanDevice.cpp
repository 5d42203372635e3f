/*
 * Brings up a Vulkan 1.2 compute device and supplies the recording primitives from which passes
 * are built. `initialise` runs a fixed chain: optional adapter gate, loader, instance,
 * physical-device choice, logical device, command objects, pipelines, then a probe dispatch. It
 * stops at the first failure with its reason in `error`. Every pipeline shares one layout with a
 * single 128-byte push-constant range and no descriptor sets, so shaders reach buffers through
 * device addresses carried in push constants. Commands go into the one command buffer between
 * `beginCommands` and `submitAndWait`, which submits with the one fence and blocks; `release`
 * tears down whatever was built, in reverse.
 */
#include "gpu/vulkan/VulkanDevice.h"

#include "gpu/vulkan/AdapterGate.h"
#include "gpu/vulkan/VulkanLoader.h"
#include "gpu/vulkan/VulkanResult.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// Vulkan records are started from their structure type alone; every other field is zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace Pellucida::gpu
{
namespace
{
// Upper bound for one fence wait in `submitAndWait`: 10'000'000'000 ns is ten seconds, and a pass
// still running after that is reported as failed.
constexpr uint64_t fenceTimeoutNs = 10'000'000'000ull;
// Size of the single push-constant range in the shared pipeline layout; `dispatch` always pushes
// exactly this many bytes, zero-padding or cutting the caller's block.
constexpr uint32_t pushBytes = 128;
// Ceiling, in bytes, on the shared memory budget handed to the tiled convolution shaders;
// `chooseDevice` takes the smaller of this and the device limit.
constexpr uint64_t sharedBudgetCap = 45056;
} // namespace

// Each step uses handles the previous one stored, so the && chain both orders the steps and stops
// at the first failure; handles already made stay in the object for `release` to destroy.
bool VulkanDevice::initialise (std::string& error, const VulkanSetupOptions& options)
{
    // When not skipped, a failed adapter probe stops before any Vulkan library is loaded, and the
    // probe's report is folded into the error text.
    if (! options.skipAdapterGate)
    {
        std::string report;
        if (! probeDisplayAdapters (report))
        {
            error = "no AMD discrete GPU, Vulkan not loaded (" + report + ")";
            return false;
        }
    }
    // The loader supplies only vkGetInstanceProcAddr; every other entry point is fetched through
    // it, or later through vkGetDeviceProcAddr, into the `vk` table.
    vk.vkGetInstanceProcAddr = loadVulkanLoader (error);
    if (vk.vkGetInstanceProcAddr == nullptr)
        return false;

    // `runProbe` leaves `error` untouched, so the comma expression assigns the message and then
    // yields false to end the chain.
    return createInstance (error) && chooseDevice (error, options) && createDevice (error)
           && createCommandObjects (error) && createPipelines (error, *options.shaders)
           && (runProbe() || (error = "probe failed on " + deviceLabel, false));
}

bool VulkanDevice::createInstance (std::string& error)
{
    vk.vkCreateInstance = reinterpret_cast<PFN_vkCreateInstance> (vk.vkGetInstanceProcAddr (nullptr, "vkCreateInstance"));
    if (vk.vkCreateInstance == nullptr)
    {
        error = "Vulkan loader without vkCreateInstance";
        return false;
    }
    // vkEnumerateInstanceVersion exists only from 1.1 on, so a missing entry point or a failing
    // call both count as a 1.0 loader; with 1.1 it is refused by the check below, e.g. "Vulkan
    // loader 1.1 < 1.2".
    vk.vkEnumerateInstanceVersion =
        reinterpret_cast<PFN_vkEnumerateInstanceVersion> (vk.vkGetInstanceProcAddr (nullptr, "vkEnumerateInstanceVersion"));
    uint32_t version = VK_MAKE_API_VERSION (0, 1, 0, 0);
    if (vk.vkEnumerateInstanceVersion != nullptr && vk.vkEnumerateInstanceVersion (&version) != VK_SUCCESS)
        version = VK_MAKE_API_VERSION (0, 1, 0, 0);
    if (version < VK_MAKE_API_VERSION (0, 1, 2, 0))
    {
        error = "Vulkan loader " + std::to_string (VK_API_VERSION_MAJOR (version)) + "."
                + std::to_string (VK_API_VERSION_MINOR (version)) + " < 1.2";
        return false;
    }

    // The instance requests API 1.2, which the later Features2 query and buffer-device-address
    // calls rely on; no layers or extensions are enabled.
    VkApplicationInfo app { VK_STRUCTURE_TYPE_APPLICATION_INFO };
    app.pApplicationName = "vgpu";
    app.apiVersion = VK_MAKE_API_VERSION (0, 1, 2, 0);
    VkInstanceCreateInfo info { VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO };
    info.pApplicationInfo = &app;
    // The handle is cleared on failure so `release` does not try to destroy an invalid instance.
    if (const auto result = vk.vkCreateInstance (&info, nullptr, &instance); result != VK_SUCCESS)
    {
        instance = VK_NULL_HANDLE;
        error = vkResultText ("vkCreateInstance", result);
        return false;
    }

// Fetches each instance-level function named by the list macro; a missing one fails initialisation
// with its name, while those fetched before it stay set.
#define PELLUCIDA_VK_FETCH(name)                                                                 \
    vk.name = reinterpret_cast<PFN_##name> (vk.vkGetInstanceProcAddr (instance, #name));        \
    if (vk.name == nullptr)                                                                      \
    {                                                                                            \
        error = "Vulkan: missing " #name;                                                        \
        return false;                                                                            \
    }
    PELLUCIDA_VK_INSTANCE_FUNCTIONS (PELLUCIDA_VK_FETCH)
#undef PELLUCIDA_VK_FETCH
    return true;
}

bool VulkanDevice::chooseDevice (std::string& error, const VulkanSetupOptions& options)
{
    uint32_t count = 0;
    vk.vkEnumeratePhysicalDevices (instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices (count);
    // The first enumeration only counts; a negative result from the second is treated as no
    // devices, while a positive VK_INCOMPLETE keeps the returned, possibly smaller, count through
    // the resize.
    if (count > 0 && vk.vkEnumeratePhysicalDevices (instance, &count, devices.data()) < 0)
        count = 0;
    devices.resize (count);
    if (devices.empty())
    {
        error = "no Vulkan device";
        return false;
    }

    // One candidate per physical device in enumeration order, so the chooser's index maps straight
    // back into `devices`.
    std::vector<DeviceCandidate> candidates;
    std::vector<uint32_t> families;
    for (auto physical : devices)
    {
        VkPhysicalDeviceProperties properties {};
        vk.vkGetPhysicalDeviceProperties (physical, &properties);
        VkPhysicalDeviceVulkan12Features features12 { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES };
        VkPhysicalDeviceFeatures2 features { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2 };
        features.pNext = &features12;
        // Features are only queried on devices reporting 1.2 or later; older ones keep the zeroed
        // `features12`, so their `bufferDeviceAddress` reads false.
        if (properties.apiVersion >= VK_MAKE_API_VERSION (0, 1, 2, 0))
            vk.vkGetPhysicalDeviceFeatures2 (physical, &features);

        uint32_t familyCount = 0;
        vk.vkGetPhysicalDeviceQueueFamilyProperties (physical, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> familyProperties (familyCount);
        vk.vkGetPhysicalDeviceQueueFamilyProperties (physical, &familyCount, familyProperties.data());

        DeviceCandidate c;
        c.name = properties.deviceName;
        c.vendorId = properties.vendorID;
        c.type = properties.deviceType;
        c.apiVersion = properties.apiVersion;
        c.bufferDeviceAddress = features12.bufferDeviceAddress == VK_TRUE;
        // Only the first family with a compute bit is recorded; a device with none keeps the
        // candidate's default `computeQueueFamily` for the chooser to judge.
        for (uint32_t f = 0; f < familyCount; ++f)
            if ((familyProperties[f].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0)
            {
                c.computeQueueFamily = (int32_t) f;
                break;
            }
        c.maxSharedMemory = properties.limits.maxComputeSharedMemorySize;
        c.maxInvocations = properties.limits.maxComputeWorkGroupInvocations;
        c.maxGroupSizeX = properties.limits.maxComputeWorkGroupSize[0];
        candidates.push_back (c);
    }

    // Selection rules live in `chooseVulkanDevice`; a negative `chosen` with a report means no
    // candidate qualified.
    const auto choice = chooseVulkanDevice (candidates, options.rules);
    if (choice.chosen < 0)
    {
        error = "no usable Vulkan GPU (" + choice.report + ")";
        return false;
    }

    physicalDevice = devices[(size_t) choice.chosen];
    queueFamily = (uint32_t) candidates[(size_t) choice.chosen].computeQueueFamily;
    VkPhysicalDeviceProperties properties {};
    vk.vkGetPhysicalDeviceProperties (physicalDevice, &properties);
    // Example: a device limit of 65536 bytes yields a budget of 45056, while a limit of 32768
    // stays 32768.
    sharedBudget = std::min<uint64_t> (properties.limits.maxComputeSharedMemorySize, sharedBudgetCap);
    vk.vkGetPhysicalDeviceMemoryProperties (physicalDevice, &memoryProperties);
    char suffix[96];
    // The API version is unpacked with Vulkan's bit layout (major from bit 22, 10-bit minor from
    // bit 12, 12-bit patch); the driver version is printed unpacked in hex.
    std::snprintf (suffix, sizeof (suffix), " (Vulkan %u.%u.%u, driver 0x%x)", properties.apiVersion >> 22,
                   (properties.apiVersion >> 12) & 0x3FFu, properties.apiVersion & 0xFFFu, properties.driverVersion);
    deviceLabel = std::string (properties.deviceName) + suffix;
    return true;
}

// Creates one queue from the chosen compute family and switches on the 1.2 bufferDeviceAddress
// feature, without which `createBuffer` could not query device addresses. The features travel
// through a Features2 record in pNext, so pEnabledFeatures stays null.
bool VulkanDevice::createDevice (std::string& error)
{
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo { VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO };
    queueInfo.queueFamilyIndex = queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    VkPhysicalDeviceVulkan12Features features12 { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES };
    features12.bufferDeviceAddress = VK_TRUE;
    VkPhysicalDeviceFeatures2 features { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2 };
    features.pNext = &features12;

    VkDeviceCreateInfo info { VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO };
    info.pNext = &features;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    // The handle is cleared on failure so `release` skips destroying it.
    if (const auto result = vk.vkCreateDevice (physicalDevice, &info, nullptr, &device); result != VK_SUCCESS)
    {
        device = VK_NULL_HANDLE;
        error = vkResultText ("vkCreateDevice", result) + " on " + deviceLabel;
        return false;
    }

// Device-level entry points are fetched through vkGetDeviceProcAddr for this device; any missing
// one fails initialisation by name.
#define PELLUCIDA_VK_FETCH(name)                                                            \
    vk.name = reinterpret_cast<PFN_##name> (vk.vkGetDeviceProcAddr (device, #name));       \
    if (vk.name == nullptr)                                                                 \
    {                                                                                       \
        error = "Vulkan: missing " #name;                                                   \
        return false;                                                                       \
    }
    PELLUCIDA_VK_DEVICE_FUNCTIONS (PELLUCIDA_VK_FETCH)
#undef PELLUCIDA_VK_FETCH
    return true;
}

bool VulkanDevice::createCommandObjects (std::string& error)
{
    // Queue index 0 exists because `createDevice` requested exactly one queue in this family.
    vk.vkGetDeviceQueue (device, queueFamily, 0, &queue);

    VkCommandPoolCreateInfo poolInfo { VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO };
    // The reset flag lets vkBeginCommandBuffer implicitly reset the single command buffer, so
    // `beginCommands` can reuse it each pass without a separate reset.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    if (const auto result = vk.vkCreateCommandPool (device, &poolInfo, nullptr, &commandPool); result != VK_SUCCESS)
    {
        commandPool = VK_NULL_HANDLE;
        error = vkResultText ("vkCreateCommandPool", result);
        return false;
    }

    VkCommandBufferAllocateInfo allocateInfo { VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO };
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    if (const auto result = vk.vkAllocateCommandBuffers (device, &allocateInfo, &commandBuffer); result != VK_SUCCESS)
    {
        commandBuffer = VK_NULL_HANDLE;
        error = vkResultText ("vkAllocateCommandBuffers", result);
        return false;
    }

    // The fence starts unsignalled; `submitAndWait` waits on it right after each submission and
    // resets it afterwards.
    VkFenceCreateInfo fenceInfo { VK_STRUCTURE_TYPE_FENCE_CREATE_INFO };
    if (const auto result = vk.vkCreateFence (device, &fenceInfo, nullptr, &fence); result != VK_SUCCESS)
    {
        fence = VK_NULL_HANDLE;
        error = vkResultText ("vkCreateFence", result);
        return false;
    }

    // Every pipeline uses this layout: one compute-stage push-constant range of `pushBytes`
    // starting at offset 0 and no descriptor set layouts.
    VkPushConstantRange range { VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes };
    VkPipelineLayoutCreateInfo layoutInfo { VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO };
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    if (const auto result = vk.vkCreatePipelineLayout (device, &layoutInfo, nullptr, &pipelineLayout); result != VK_SUCCESS)
    {
        pipelineLayout = VK_NULL_HANDLE;
        error = vkResultText ("vkCreatePipelineLayout", result);
        return false;
    }
    return true;
}

// Returns VK_NULL_HANDLE on an empty module or any failed step, so callers can fold the result
// into a success flag. Specialization constants are 4-byte ints back to back: constant i is read
// from byte offset 4*i, so {32, 11264} gives constant 0 = 32 and constant 1 = 11264.
VkPipeline VulkanDevice::createPipeline (const ShaderModule& module, const int32_t* constants, uint32_t constantCount)
{
    if (module.words == nullptr || module.wordCount == 0)
        return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo moduleInfo { VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO };
    // codeSize is in bytes, so the word count is multiplied by four.
    moduleInfo.codeSize = module.wordCount * sizeof (uint32_t);
    moduleInfo.pCode = module.words;
    VkShaderModule shader = VK_NULL_HANDLE;
    if (vk.vkCreateShaderModule (device, &moduleInfo, nullptr, &shader) != VK_SUCCESS)
        return VK_NULL_HANDLE;

    std::array<VkSpecializationMapEntry, 2> entries {};
    for (uint32_t i = 0; i < constantCount && i < entries.size(); ++i)
        entries[i] = { i, 4 * i, 4 };
    VkSpecializationInfo specialization { constantCount, entries.data(), constantCount * 4u, constants };

    VkComputePipelineCreateInfo info { VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO };
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader;
    info.stage.pName = "main";
    // With no constants the pointer stays null and the shader's own default constant values apply.
    info.stage.pSpecializationInfo = constantCount > 0 ? &specialization : nullptr;
    info.layout = pipelineLayout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vk.vkCreateComputePipelines (device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS)
        pipeline = VK_NULL_HANDLE;
    // The shader module is not needed once pipeline creation has finished, so it is destroyed
    // whether that succeeded or failed.
    vk.vkDestroyShaderModule (device, shader, nullptr);
    return pipeline;
}

// `dispatch` indexes `pipelines` by its `Pipeline` value, so that value must follow this fill
// order. Slots 0 to 2 hold the tiled convolution at tile sizes 32, 16 and 8. Slots 3 to 10 follow
// the `rest` list in order.
bool VulkanDevice::createPipelines (std::string& error, const ShaderSet& shaders)
{
    // The budget is in bytes but the shaders receive a count of 4-byte floats: 45056 bytes gives
    // 11264.
    const auto sharedFloats = (int32_t) (sharedBudget / 4);
    // The loops stop at the first failure, leaving later slots null, which `release` skips.
    bool ok = (probePipeline = createPipeline (shaders.probe, nullptr, 0)) != VK_NULL_HANDLE;
    const std::array<int32_t, 3> tiles { 32, 16, 8 };
    for (size_t i = 0; ok && i < tiles.size(); ++i)
    {
        const int32_t constants[2] { tiles[i], sharedFloats };
        ok = (pipelines[i] = createPipeline (shaders.tiledConvolution, constants, 2)) != VK_NULL_HANDLE;
    }
    const std::array<const ShaderModule*, 8> rest { &shaders.splitReduction,      &shaders.downSampling,
                                                    &shaders.depthwiseConvolution, &shaders.gateProjection,
                                                    &shaders.gateApply,           &shaders.outputProjection,
                                                    &shaders.stateCapture,        &shaders.stateStore };
    for (size_t i = 0; ok && i < rest.size(); ++i)
        ok = (pipelines[3 + i] = createPipeline (*rest[i], nullptr, 0)) != VK_NULL_HANDLE;
    if (! ok)
        error = "shader compile failed on " + deviceLabel;
    return ok;
}

// Self-test of the path a pass takes: a transfer fill clears the buffer, then the probe shader
// writes through its device address. After the matching barriers a copy brings the result to a
// host-visible buffer. It passes only if the first float reads exactly 1.0.
bool VulkanDevice::runProbe()
{
    VulkanBuffer target, readBack;
    bool ok = createBuffer (target, 16, false) && createBuffer (readBack, 16, true);
    float value = 0.0f;
    if (ok)
    {
        // Zeroing the read-back buffer means a copy that never landed reads 0 and fails, rather
        // than passing on leftover memory contents.
        std::memset (readBack.mapped, 0, 16);
        ok = beginCommands();
        if (ok)
        {
            fill (target, 0, 16, 0);
            // The barriers order fill before shader write and shader write before copy; without
            // them the read-back could see stale data.
            transferToComputeBarrier();
            dispatchProbe (target.address);
            computeToTransferBarrier();
            const VkBufferCopy region { 0, 0, 16 };
            copy (target, readBack, &region, 1);
            ok = submitAndWait();
        }
        if (ok)
            std::memcpy (&value, readBack.mapped, sizeof (value));
    }
    // Both buffers are destroyed on every path; `destroyBuffer` accepts the empty records left by
    // a failed creation.
    destroyBuffer (target);
    destroyBuffer (readBack);
    return ok && value == 1.0f;
}

// Works on a partly initialised or already released device: every handle and function pointer is
// checked, and all handles are nulled at the end so a second call does nothing.
void VulkanDevice::release()
{
    if (device != VK_NULL_HANDLE)
    {
        // Waits for the GPU first so no pipeline, fence or pool is destroyed while a submission
        // still uses it.
        if (vk.vkDeviceWaitIdle != nullptr)
            vk.vkDeviceWaitIdle (device);
        if (vk.vkDestroyPipeline != nullptr)
        {
            if (probePipeline != VK_NULL_HANDLE)
                vk.vkDestroyPipeline (device, probePipeline, nullptr);
            for (auto& p : pipelines)
                if (p != VK_NULL_HANDLE)
                    vk.vkDestroyPipeline (device, p, nullptr);
        }
        if (pipelineLayout != VK_NULL_HANDLE && vk.vkDestroyPipelineLayout != nullptr)
            vk.vkDestroyPipelineLayout (device, pipelineLayout, nullptr);
        if (fence != VK_NULL_HANDLE && vk.vkDestroyFence != nullptr)
            vk.vkDestroyFence (device, fence, nullptr);
        if (commandPool != VK_NULL_HANDLE && vk.vkDestroyCommandPool != nullptr)
            vk.vkDestroyCommandPool (device, commandPool, nullptr);
        // If vkDestroyDevice was never fetched because initialisation stopped early, it is looked
        // up on demand so the device is still destroyed; the instance below gets the same
        // fallback.
        if (vk.vkDestroyDevice != nullptr)
            vk.vkDestroyDevice (device, nullptr);
        else if (auto destroy = vk.vkGetDeviceProcAddr != nullptr
                                    ? reinterpret_cast<PFN_vkDestroyDevice> (vk.vkGetDeviceProcAddr (device, "vkDestroyDevice"))
                                    : nullptr)
            destroy (device, nullptr);
    }
    if (instance != VK_NULL_HANDLE && vk.vkDestroyInstance != nullptr)
        vk.vkDestroyInstance (instance, nullptr);
    else if (instance != VK_NULL_HANDLE && vk.vkGetInstanceProcAddr != nullptr)
        if (auto destroy = reinterpret_cast<PFN_vkDestroyInstance> (vk.vkGetInstanceProcAddr (instance, "vkDestroyInstance")))
            destroy (instance, nullptr);

    // The command buffer was freed with its pool, so it is only nulled here.
    probePipeline = VK_NULL_HANDLE;
    pipelines.fill (VK_NULL_HANDLE);
    pipelineLayout = VK_NULL_HANDLE;
    fence = VK_NULL_HANDLE;
    commandBuffer = VK_NULL_HANDLE;
    commandPool = VK_NULL_HANDLE;
    queue = VK_NULL_HANDLE;
    device = VK_NULL_HANDLE;
    physicalDevice = VK_NULL_HANDLE;
    instance = VK_NULL_HANDLE;
}

void VulkanDevice::waitIdle()
{
    if (device != VK_NULL_HANDLE && vk.vkDeviceWaitIdle != nullptr)
        vk.vkDeviceWaitIdle (device);
}

// Tries each rule in order across all memory types, so an earlier rule wins over a lower type
// index; -1 means nothing in `allowed` fits. Device buffers prefer device-local memory that is not
// host-visible, then any device-local, then anything; host buffers prefer cached coherent memory
// outside device-local heaps. Example: allowed 0b0110 with type 1 local|visible and type 2 local
// picks 2 for a device buffer.
int32_t VulkanDevice::memoryType (uint32_t allowed, bool hostVisible) const
{
    constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    struct Rule
    {
        VkMemoryPropertyFlags required, forbidden;
    };
    static constexpr Rule deviceRules[] { { local, visible }, { local, 0 }, { 0, 0 } };
    static constexpr Rule hostRules[] { { visible | coherent | cached, local },
                                        { visible | coherent | cached, 0 },
                                        { visible | coherent, local },
                                        { visible | coherent, 0 } };
    const Rule* rules = hostVisible ? hostRules : deviceRules;
    const size_t ruleCount = hostVisible ? std::size (hostRules) : std::size (deviceRules);
    for (size_t r = 0; r < ruleCount; ++r)
        for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; ++i)
        {
            const auto flags = memoryProperties.memoryTypes[i].propertyFlags;
            if ((allowed & (1u << i)) != 0 && (flags & rules[r].required) == rules[r].required
                && (flags & rules[r].forbidden) == 0)
                return (int32_t) i;
        }
    return -1;
}

bool VulkanDevice::createBuffer (VulkanBuffer& buffer, VkDeviceSize bytes, bool hostVisible)
{
    buffer = {};
    if (device == VK_NULL_HANDLE)
        return false;
    // Sizes round up to a multiple of 16 and 0 becomes 16: 20 bytes gives 32, 16 stays 16.
    const VkDeviceSize size = bytes == 0 ? 16 : (bytes + 15) & ~VkDeviceSize (15);

    VkBufferCreateInfo info { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    info.size = size;
    // Host-visible buffers are only copy sources or targets; device buffers also get storage and
    // device-address usage so shaders can address them.
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (! hostVisible)
        info.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vk.vkCreateBuffer (device, &info, nullptr, &buffer.buffer) != VK_SUCCESS)
    {
        buffer = {};
        return false;
    }
    buffer.size = size;

    VkMemoryRequirements requirements {};
    vk.vkGetBufferMemoryRequirements (device, buffer.buffer, &requirements);
    const auto type = memoryType (requirements.memoryTypeBits, hostVisible);
    VkMemoryAllocateFlagsInfo flags { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO };
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo allocate { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    // The device-address allocation flag is chained only for device buffers, matching their
    // device-address usage bit.
    allocate.pNext = hostVisible ? nullptr : &flags;
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = (uint32_t) type;

    // When a step fails, handles made so far stay in `buffer` and the `destroyBuffer` call at the
    // end frees them and clears the record.
    bool ok = type >= 0 && vk.vkAllocateMemory (device, &allocate, nullptr, &buffer.memory) == VK_SUCCESS;
    if (! ok)
        buffer.memory = VK_NULL_HANDLE;
    ok = ok && vk.vkBindBufferMemory (device, buffer.buffer, buffer.memory, 0) == VK_SUCCESS;
    // Host buffers stay mapped for their whole life; `mapped` is the pointer callers read and
    // write through.
    if (ok && hostVisible)
        ok = vk.vkMapMemory (device, buffer.memory, 0, VK_WHOLE_SIZE, 0, &buffer.mapped) == VK_SUCCESS
             && buffer.mapped != nullptr;
    if (ok && ! hostVisible)
    {
        VkBufferDeviceAddressInfo addressInfo { VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO };
        addressInfo.buffer = buffer.buffer;
        buffer.address = vk.vkGetBufferDeviceAddress (device, &addressInfo);
        // An address of 0 counts as failure, since shaders reach the buffer only through this
        // address.
        ok = buffer.address != 0;
    }
    if (! ok)
        destroyBuffer (buffer);
    return ok;
}

// Clears the record even when the device is already gone; freeing the memory also drops any host
// mapping, so there is no separate unmap.
void VulkanDevice::destroyBuffer (VulkanBuffer& buffer)
{
    if (device != VK_NULL_HANDLE)
    {
        if (buffer.buffer != VK_NULL_HANDLE)
            vk.vkDestroyBuffer (device, buffer.buffer, nullptr);
        if (buffer.memory != VK_NULL_HANDLE)
            vk.vkFreeMemory (device, buffer.memory, nullptr);
    }
    buffer = {};
}

// Begins one-time-submit recording into the single command buffer; because of the pool's reset
// flag this also discards the previous pass's commands. Fails if the command objects were never
// created.
bool VulkanDevice::beginCommands()
{
    VkCommandBufferBeginInfo info { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    return commandBuffer != VK_NULL_HANDLE && vk.vkBeginCommandBuffer (commandBuffer, &info) == VK_SUCCESS;
}

// Records a global memory barrier with no buffer or image barriers; the three named barriers below
// are wrappers around it.
void VulkanDevice::memoryBarrier (VkPipelineStageFlags srcStage, VkAccessFlags srcAccess, VkPipelineStageFlags dstStage,
                                  VkAccessFlags dstAccess)
{
    VkMemoryBarrier barrier { VK_STRUCTURE_TYPE_MEMORY_BARRIER };
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    vk.vkCmdPipelineBarrier (commandBuffer, srcStage, dstStage, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Recorded after every dispatch so the next shader sees this one's writes.
void VulkanDevice::computeBarrier()
{
    memoryBarrier (VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                   VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
}

// Used after fills or copies into a buffer, before shaders read or write that memory.
void VulkanDevice::transferToComputeBarrier()
{
    memoryBarrier (VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                   VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
}

// Used before copying shader output to a host-visible buffer.
void VulkanDevice::computeToTransferBarrier()
{
    memoryBarrier (VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                   VK_ACCESS_TRANSFER_READ_BIT);
}

// Empty grids record nothing, not even the barrier. The caller's block is copied into a zeroed
// array so the whole declared range is pushed: a 40-byte block gets 88 zero bytes after it, and
// anything past 128 bytes is cut off.
void VulkanDevice::dispatch (Pipeline pipeline, const void* block, size_t blockBytes, uint32_t x, uint32_t y, uint32_t z)
{
    if (x == 0 || y == 0 || z == 0)
        return;
    uint8_t push[pushBytes] {};
    std::memcpy (push, block, std::min<size_t> (blockBytes, pushBytes));
    vk.vkCmdBindPipeline (commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[(size_t) pipeline]);
    vk.vkCmdPushConstants (commandBuffer, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes, push);
    vk.vkCmdDispatch (commandBuffer, x, y, z);
    computeBarrier();
}

// The probe's only parameter is the target address in the first 8 bytes of the push block; it runs
// one workgroup and adds no barrier, leaving that to `runProbe`.
void VulkanDevice::dispatchProbe (VkDeviceAddress target)
{
    uint8_t push[pushBytes] {};
    std::memcpy (push, &target, sizeof (target));
    vk.vkCmdBindPipeline (commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, probePipeline);
    vk.vkCmdPushConstants (commandBuffer, pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes, push);
    vk.vkCmdDispatch (commandBuffer, 1, 1, 1);
}

// A zero count records nothing, since vkCmdCopyBuffer requires at least one region.
void VulkanDevice::copy (const VulkanBuffer& from, const VulkanBuffer& to, const VkBufferCopy* regions, uint32_t count)
{
    if (count > 0)
        vk.vkCmdCopyBuffer (commandBuffer, from.buffer, to.buffer, count, regions);
}

// `value` is a 32-bit pattern repeated over the range; Vulkan requires offset and bytes to be
// multiples of 4, or bytes to be VK_WHOLE_SIZE.
void VulkanDevice::fill (const VulkanBuffer& buffer, VkDeviceSize offset, VkDeviceSize bytes, uint32_t value)
{
    vk.vkCmdFillBuffer (commandBuffer, buffer.buffer, offset, bytes, value);
}

// Ends recording, submits with the single fence and blocks until it signals, so only one
// submission is ever pending and the command buffer can be begun again right after return.
bool VulkanDevice::submitAndWait()
{
    if (vk.vkEndCommandBuffer (commandBuffer) != VK_SUCCESS)
        return false;
    VkSubmitInfo submit { VK_STRUCTURE_TYPE_SUBMIT_INFO };
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    if (vk.vkQueueSubmit (queue, 1, &submit, fence) != VK_SUCCESS)
        return false;
    // On timeout or device loss the device is drained before the fence is reset, since a fence
    // tied to a pending submission may not be reset; the call still reports failure.
    if (vk.vkWaitForFences (device, 1, &fence, VK_TRUE, fenceTimeoutNs) != VK_SUCCESS)
    {
        vk.vkDeviceWaitIdle (device);
        vk.vkResetFences (device, 1, &fence);
        return false;
    }
    // The fence must be unsignalled again before the next submission can use it.
    return vk.vkResetFences (device, 1, &fence) == VK_SUCCESS;
}
} // namespace Pellucida::gpu
