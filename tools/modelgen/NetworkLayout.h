#pragma once

#include "tools/modelgen/ModelGenerator.h"

#include <array>

namespace Pellucida::modelgen
{
/** One layer slot as the generator builds it. */
struct SlotLayout
{
    bool present = true;
    int inChannels = 0;
    int outChannels = 0;        ///< of the first convolution
    int kernel = 1;
    int group = 1;
    Activation activation = Activation::tanh;
    int pointwiseOut = 0;       ///< > 0 for a separable slot
    Activation pointwiseActivation = Activation::tanh;

    int effectiveOut() const { return pointwiseOut > 0 ? pointwiseOut : outChannels; }
    int stateFrames() const { return kernel - 1; }
};

/** The sizes of every slot and resampler, derived from validated options. */
struct NetworkLayout
{
    ModelOptions options;
    int ioChannels = 1;
    int baseChannels = 0;
    std::array<int, 8> factors {};   ///< f0..f7
    std::array<SlotLayout, slotCount> slots {};

    /** Channel count of gate level 0..3 (8J, 4J, 2J, J). */
    int gateChannels (int level) const { return (8 * baseChannels) >> level; }
};

/** Checks the options and derives the layout. Throws std::invalid_argument naming the first
    option that no valid model has. */
NetworkLayout makeLayout (const ModelOptions& options);

/** True for UC5, UC4, UC3 and UC2, the slots that may be separable. */
bool isFusionSlot (int slot);
} // namespace Pellucida::modelgen
