/*
 * Builds the ONNX tensor and module names the backends look up, rebuilding each part through
 * reveal. Every builder returns an empty string for an index out of range.
 */
#include "gpu/ModelFormat.h"

namespace Pellucida::gpu::format
{
const volatile uint8_t hiddenTextRuntimeMask = hiddenTextMask;

std::string gateTensorName (int level, int tensor)
{
    if (level < 0 || level >= int (gateLevelNames.size()) || tensor < 0 || tensor >= gateTensorCount)
        return {};

    // Even tensor indices are weights and odd ones are biases; tensor 3 (b2) takes part 1.
    const auto part = tensor / 2;
    return gateLevelNames[(size_t) level].reveal()
         + (tensor % 2 == 0 ? gateWeightParts[(size_t) part].reveal() : gateBiasParts[(size_t) part].reveal());
}

std::string fixedTensorName (int index)
{
    if (index < 0 || index >= fixedTensorCount)
        return {};
    if (index < 2)
        return downWeightNames[(size_t) index].reveal();
    if (index < 4)
        return upWeightNames[(size_t) index - 2].reveal();
    // Indices 4..27 are the gates: index 11 gives level 1, tensor 1.
    if (index < 4 + 4 * gateTensorCount)
        return gateTensorName ((index - 4) / gateTensorCount, (index - 4) % gateTensorCount);
    return index == fixedTensorCount - 2 ? headWeightName.reveal() : headBiasName.reveal();
}

std::string layerModuleName (int slot)
{
    switch (slot)
    {
        case 0: case 1: case 2: case 3: case 4:
            return encoderStem.reveal() + char ('1' + slot);
        case 5:
            return outputLayerModule.reveal();
        case 6: case 8: case 10: case 12:
            // Slot 6 (U5) gives the stem plus '5' and slot 12 (U2) gives '2'; the digit falls by
            // one every two slots.
            return upStem.reveal() + char ('5' - (slot - 6) / 2);
        case 7: case 9: case 11: case 13:
            return fusionStem.reveal() + char ('5' - (slot - 7) / 2);
        default:
            return {};
    }
}
} // namespace Pellucida::gpu::format
