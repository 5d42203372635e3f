#pragma once

#include "Vst3Host.h"

namespace Pellucida::render
{
/** The table `pellucida-render --list` prints: for every parameter of the loaded plug-in its ID
    (the one --param takes), its name, its range and its default as the plug-in shows them (the
    texts --param reads), and its unit. Where the plug-in's own value differs from the number it
    shows (a knob's 0 to 100 standing for -30 to +30 dB, say), the range of its own value follows.
    Reads the ends of the ranges by setting each parameter and sets it back afterwards. */
juce::String listParameters (Vst3Host& host);

/** What Pellucida's Gain ("outputgain") means, for --list and for a Gain value that is refused:
    the knob's number, with the gain in dB that the number gives at a few points (the lowest,
    unity, the default, the middle and the highest), found through the plug-in's own text
    conversion and the value its state then holds, and the engine's offset and mute
    (core/engine/OutputGain.h). Nothing when the plug-in has no such parameter. Sets the
    parameter back afterwards. */
juce::String describeOutputGain (Vst3Host& host);
} // namespace Pellucida::render
