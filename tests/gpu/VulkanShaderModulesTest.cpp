/*
 * Walks every built-in SPIR-V module and checks its header and the capabilities it declares. After
 * the five-word header, the first word of each instruction holds its word count in the high 16
 * bits and its opcode in the low 16. The loop steps from one instruction to the next by that count
 * and collects the operand of every OpCapability.
 */
#include "gpu/vulkan/ShaderLibrary.h"

#include <gtest/gtest.h>

#include <set>

using namespace Pellucida::gpu;

TEST (VulkanShaderModules, AreSpirV15AndDeclareOnlyShaderAndBufferAddresses)
{
    constexpr uint32_t magic = 0x07230203, version15 = 0x00010500;
    constexpr uint32_t opCapability = 17, shader = 1, physicalStorageBufferAddresses = 5347;
    const auto& set = builtInShaders();
    const ShaderModule* modules[] { &set.probe,           &set.tiledConvolution, &set.splitReduction, &set.downSampling,
                                    &set.depthwiseConvolution, &set.gateProjection, &set.gateApply,   &set.outputProjection,
                                    &set.stateCapture,    &set.stateStore };
    for (const auto* module : modules)
    {
        ASSERT_GT (module->wordCount, 5u);
        EXPECT_EQ (module->words[0], magic);
        EXPECT_EQ (module->words[1], version15);
        std::set<uint32_t> capabilities;
        for (size_t i = 5; i < module->wordCount;)
        {
            const uint32_t count = module->words[i] >> 16;
            // A zero count would never move the index forward, and the upper bound keeps the
            // operand read inside the module.
            ASSERT_GT (count, 0u);
            ASSERT_LE (i + count, module->wordCount);
            if ((module->words[i] & 0xFFFF) == opCapability)
                capabilities.insert (module->words[i + 1]);
            i += count;
        }
        // The set must hold exactly these two capabilities, so one extra capability fails the
        // module.
        EXPECT_EQ (capabilities, (std::set<uint32_t> { shader, physicalStorageBufferAddresses }));
    }
}
