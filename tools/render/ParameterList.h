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
} // namespace Pellucida::render
