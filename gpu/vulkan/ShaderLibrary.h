#pragma once

#include <cstddef>
#include <cstdint>

namespace Pellucida::gpu
{
/** One SPIR-V module as constant data. */
struct ShaderModule
{
    const uint32_t* words = nullptr;
    size_t wordCount = 0;
};

/** The compute shaders of the Vulkan backend, compiled at build time to SPIR-V 1.5. */
struct ShaderSet
{
    ShaderModule probe;
    ShaderModule tiledConvolution;
    ShaderModule splitReduction;
    ShaderModule downSampling;
    ShaderModule depthwiseConvolution;
    ShaderModule gateProjection;
    ShaderModule gateApply;
    ShaderModule outputProjection;
    ShaderModule stateCapture;
    ShaderModule stateStore;
};

/** The shaders built into the program. */
const ShaderSet& builtInShaders() noexcept;
} // namespace Pellucida::gpu
