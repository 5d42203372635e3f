#pragma once

#include <cstddef>

namespace Pellucida
{
/** One asset compiled into the plug-in: its bytes and their length. The bytes live as long as
    the library is loaded and are never copied or freed. */
struct EmbeddedAsset
{
    const char* data = nullptr;
    size_t size = 0;

    bool isEmpty() const noexcept { return data == nullptr || size == 0; }
};

/** The editor's embedded data, numbered 9 to 48: images, icons, the layout description, the
    Inter faces and the knob frame sets. */
struct EmbeddedAssets
{
    static constexpr int first = 9;
    static constexpr int last = 48;

    /** The asset of that number; an empty asset for a number outside first..last. */
    static EmbeddedAsset get (int number) noexcept;

    // The numbers the editor uses by name.
    static constexpr int presetDeleteSecond = 9, autoGainSwitchUpper = 10, layoutDescription = 11,
                         redoHover = 12, knobOutBody = 13, presetDeleteFirst = 14, undo = 15,
                         powerButtonOnOver = 16, mainBackground = 17, stripKnobFrames = 18,
                         configButtonOver = 19, autoGainSwitchLower = 20, lamp = 21, powerButtonOver = 22,
                         configButton = 23, inputTrimKnobFrames = 24, knobOutHighlight = 25,
                         reductionKnobFrames = 26, presetSaveSecond = 27, advancedStrip = 28, undoHover = 29,
                         powerSwitch = 30, powerButtonOn = 31, modeSwitch = 32, presetSaveFirst = 33,
                         powerButton = 34, outputKnobFrames = 35, redo = 36, interBold = 42,
                         interRegular = 43, interMedium = 44, aboutBackground = 45, meterPowered = 46,
                         meterUnpowered = 47, meterFallback = 48;
};
} // namespace Pellucida
