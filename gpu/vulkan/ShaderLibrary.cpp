/*
 * Packs the build-generated SPIR-V word arrays into one ShaderSet, pairing each array with its
 * word count.
 */
#include "gpu/vulkan/ShaderLibrary.h"

// Generated at build time: one constant array of SPIR-V words per shader.
#include "shaders/probe.h"
#include "shaders/tiled_conv.h"
#include "shaders/split_reduce.h"
#include "shaders/downsample.h"
#include "shaders/depthwise_conv.h"
#include "shaders/gate_project.h"
#include "shaders/gate_apply.h"
#include "shaders/head.h"
#include "shaders/state_capture.h"
#include "shaders/state_store.h"

namespace Pellucida::gpu
{
namespace
{
// N is deduced from the array type, so the count always matches the generated array.
template <size_t N>
constexpr ShaderModule moduleOf (const uint32_t (&words)[N])
{
    return { words, N };
}
} // namespace

const ShaderSet& builtInShaders() noexcept
{
    // Built once on first call; aggregate initialisation means this order must follow the
    // ShaderSet member order.
    static const ShaderSet shaders {
        moduleOf (probe_spv),
        moduleOf (tiled_conv_spv),
        moduleOf (split_reduce_spv),
        moduleOf (downsample_spv),
        moduleOf (depthwise_conv_spv),
        moduleOf (gate_project_spv),
        moduleOf (gate_apply_spv),
        moduleOf (head_spv),
        moduleOf (state_capture_spv),
        moduleOf (state_store_spv),
    };
    return shaders;
}
} // namespace Pellucida::gpu
