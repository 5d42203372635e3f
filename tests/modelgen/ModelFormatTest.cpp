/*
 * Checks the name table that the generator and the reader share. It tests the revealed op types
 * against the ONNX schema registry and the stored form of the hidden texts. It also tests how
 * slots map to module names, which modules stay out of the layer set, and the thirty fixed tensor
 * names with their lengths and out-of-range results. Each test reads only constants and functions
 * of the format namespace, so the tests share no state and can run in any order.
 */
#include "gpu/ModelFormat.h"

#include <onnx/defs/schema.h>

#include <gtest/gtest.h>

#include <set>

namespace format = Pellucida::gpu::format;

TEST (ModelFormat, OpTypesAreOnnxOperatorsOfTheModelsOperatorSet)
{
    // Seven op types are looked up: five come from reveal() and two are plain texts converted
    // directly. Schema returns null for an op type that is unknown at version 17 in the default
    // domain, which fails the check and prints the op.
    for (const auto& op : { format::poolOpType.reveal(), format::upsampleOpType.reveal(), format::convOpType.reveal(),
                            format::upConvOpType.reveal(), format::identityActivationOpType.reveal(),
                            std::string (format::tanhOpType), std::string (format::sliceOpType) })
        EXPECT_NE (onnx::OpSchemaRegistry::Schema (op, 17, ""), nullptr) << op;
}

TEST (ModelFormat, HiddenTextsAreNotStoredAsText)
{
    EXPECT_EQ (format::convOpType.reveal(), "Conv");
    // matches must accept only the exact text, so a prefix such as "Con" or a different op type is
    // rejected.
    EXPECT_TRUE (format::convOpType.matches ("Conv"));
    EXPECT_FALSE (format::convOpType.matches ("Con"));
    EXPECT_FALSE (format::convOpType.matches ("Tanh"));

    // The raw stored bytes, read as a string, must differ from the text that reveal() returns.
    const auto& stored = format::headWeightName.stored;
    const auto text = format::headWeightName.reveal();
    EXPECT_NE (std::string (stored.begin(), stored.end()), text);
}

TEST (ModelFormat, LayerModulesNameTheirSlotsByTheStems)
{
    const std::string c = format::encoderStem.reveal(), u = format::upStem.reveal(), f = format::fusionStem.reveal();
    // Slots 0 to 4 are the encoder stem followed by 1 to 5, and slot 5 is the output layer module.
    // Slots 6 to 13 alternate the up and fusion stems for levels 5 down to 2, so slot 9, for
    // example, is the fusion stem followed by "4".
    const std::string expected[14] = { c + "1", c + "2", c + "3", c + "4", c + "5", format::outputLayerModule.reveal(),
                                       u + "5", f + "5", u + "4", f + "4", u + "3", f + "3", u + "2", f + "2" };
    for (int slot = 0; slot < 14; ++slot)
        EXPECT_EQ (format::layerModuleName (slot), expected[slot]) << slot;
    // A slot outside 0 to 13 names no module and gives an empty string.
    EXPECT_EQ (format::layerModuleName (-1), "");
    EXPECT_EQ (format::layerModuleName (14), "");
}

TEST (ModelFormat, ModulesTheReaderSkipsOrResamplesWithAreNoLayers)
{
    std::set<std::string> layers;
    for (int slot = 0; slot < 14; ++slot)
        layers.insert (format::layerModuleName (slot));
    // Fourteen distinct names means no two slots share a module.
    EXPECT_EQ (layers.size(), 14u);

    const auto skip = format::skipPrefix.reveal();
    for (const auto& layer : layers)
        EXPECT_NE (layer.substr (0, skip.size()), skip) << layer;

    // Neither a down module nor the skipped module may equal a layer name, so the modules checked
    // here never name a layer.
    for (const auto& down : format::downModules)
        EXPECT_EQ (layers.count (down.reveal()), 0u) << down.reveal();
    EXPECT_EQ (layers.count (format::skippedModule.reveal()), 0u);

    // The gate modules are skipped through the prefix.
    for (const auto& level : format::gateLevelNames)
        EXPECT_EQ (level.reveal().substr (0, skip.size()), skip);

    // The learned up-samplers belong to the U4 and U2 layers' modules.
    EXPECT_EQ (format::upModules[0].reveal(), format::layerModuleName (8));
    EXPECT_EQ (format::upModules[1].reveal(), format::layerModuleName (12));
}

TEST (ModelFormat, FixedTensorNamesAreDistinctAndHaveTheirRolesLengths)
{
    std::set<std::string> names;
    for (int i = 0; i < format::fixedTensorCount; ++i)
    {
        const auto name = format::fixedTensorName (i);
        names.insert (name);

        size_t length = 0;
        // Expected lengths by index: indices 0 and 1 have 12 characters and indices 2 and 3 have
        // 19. The gate names at indices 4 to 27 alternate 17 and 15, starting with 17 at index 4.
        // Index 28 has 15 and index 29 has 13.
        if (i < 2)
            length = 12;
        else if (i < 4)
            length = 19;
        else if (i < 28)
            length = (i - 4) % 2 == 0 ? 4 + 13 : 4 + 11;
        else
            length = i == 28 ? 15 : 13;
        EXPECT_EQ (name.size(), length) << i << " " << name;
    }
    // The set only reaches fixedTensorCount entries if every name is distinct.
    EXPECT_EQ (names.size(), size_t (format::fixedTensorCount));
    EXPECT_EQ (format::fixedTensorName (28), format::headWeightName.reveal());
    EXPECT_EQ (format::fixedTensorName (29), format::headBiasName.reveal());
    // Gate tensors follow the first four level by level, so index 4 + gateTensorCount + gateB3 is
    // the gateB3 entry of level 1. Its name joins the name of level 1 with bias part 2.
    EXPECT_EQ (format::fixedTensorName (4 + format::gateTensorCount + format::gateB3),
               format::gateLevelNames[1].reveal() + format::gateBiasParts[2].reveal());
    EXPECT_EQ (format::fixedTensorName (-1), "");
    EXPECT_EQ (format::fixedTensorName (30), "");
    // gateTensorName accepts levels 0 to 3 and parts 0 to 5, so level 4 or part 6 gives an empty
    // name.
    EXPECT_EQ (format::gateTensorName (4, 0), "");
    EXPECT_EQ (format::gateTensorName (0, 6), "");
}
