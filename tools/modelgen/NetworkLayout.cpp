/*
 * Checks ModelOptions and turns them into a NetworkLayout. The layout holds each slot's channel
 * counts as multiples of the base channel count J, the eight resampling factors (the decoder
 * repeats the encoder's in reverse) and the grouping of separable slots. makeLayout reports the
 * first bad option through require, so every layout it returns has checked channel counts,
 * factors, kernels and activations.
 */
#include "tools/modelgen/NetworkLayout.h"

#include "gpu/ModelFormat.h"

#include <stdexcept>
#include <string>

namespace Pellucida::modelgen
{
namespace
{
/** Input and effective output channels per slot, in multiples of J (0 stands for the
    stream's ioChannels). */
constexpr std::array<std::array<int, 2>, slotCount> slotChannels {{
    { 0, 1 }, { 1, 2 }, { 2, 4 }, { 4, 8 }, { 8, 16 }, { 1, 1 },
    { 16, 8 }, { 16, 8 }, { 8, 4 }, { 8, 4 }, { 4, 2 }, { 4, 2 }, { 2, 1 }, { 2, 1 },
}};

// Every message gets the "model options: " prefix, and the caller's text names the failed check.
void require (bool condition, const std::string& what)
{
    if (! condition)
        throw std::invalid_argument ("model options: " + what);
}

// Activation is an int enum, so a value cast from a file byte can be outside the three codes; this
// rejects such a value.
bool validActivation (Activation a)
{
    return a == Activation::tanh || a == Activation::split || a == Activation::none;
}
} // namespace

bool isFusionSlot (int slot)
{
    return slot == slotUC5 || slot == slotUC4 || slot == slotUC3 || slot == slotUC2;
}

NetworkLayout makeLayout (const ModelOptions& options)
{
    // Ties the local slot enum to the format's slot count, so indexing format::slotNames by slot
    // stays in range.
    static_assert (slotCount == Pellucida::gpu::format::slotCount);

    require (options.ioChannels == 1 || options.ioChannels == 2, "ioChannels must be 1 or 2");
    require (options.baseChannels >= 2 && options.baseChannels <= 256, "baseChannels must be 2 to 256");

    NetworkLayout layout;
    layout.options = options;
    layout.ioChannels = options.ioChannels;
    layout.baseChannels = options.baseChannels;

    // Factors are checked in order, so the first bad one throws with its index, for example "f2".
    for (size_t i = 0; i < 4; ++i)
    {
        const auto f = options.downFactors[i];
        require (f == 2 || f == 4 || f == 8, "down-sampling factor f" + std::to_string (i) + " must be 2, 4 or 8");
        layout.factors[i] = f;
    }
    // The decoder mirrors the encoder: f4 = f3, f5 = f2, f6 = f1, f7 = f0.
    for (size_t i = 0; i < 4; ++i)
        layout.factors[4 + i] = options.downFactors[3 - i];

    const auto j = options.baseChannels;
    for (int slot = 0; slot < slotCount; ++slot)
    {
        const auto& o = options.layers[(size_t) slot];
        const std::string name = Pellucida::gpu::format::slotNames[(size_t) slot];
        // The kernel sets the state width kernel - 1, so kernel 1 gives an empty state.
        require (o.kernel >= 1 && o.kernel <= 64, name + ": kernel must be 1 to 64");
        require (validActivation (o.activation) && validActivation (o.pointwiseActivation),
                 name + ": unknown activation");
        // Only a fusion slot may be separable; the pointwise activation is checked even when
        // unused.
        require (! o.separable || isFusionSlot (slot), name + ": only UC5, UC4, UC3 and UC2 can be separable");

        auto& s = layout.slots[(size_t) slot];
        // OC is the only slot that can be absent; an absent slot later gets no weight tensors.
        s.present = slot != slotOC || options.withOutputLayer;
        // A 0 in the table stands for ioChannels. With J = 4 and mono audio, C1 reads 1 channel
        // and writes 4, and C3 reads 8 and writes 16.
        s.inChannels = slotChannels[(size_t) slot][0] == 0 ? options.ioChannels : slotChannels[(size_t) slot][0] * j;
        const auto out = slotChannels[(size_t) slot][1] * j;
        s.kernel = o.kernel;
        s.activation = o.activation;

        // A depthwise first convolution keeps the input channel count, and group = in gives each
        // channel its own filter (weight [in, 1, kernel]). The pointwise convolution then maps to
        // the table's output. For a separable UC3 with J = 4 this is 16 to 16 depthwise, then 16
        // to 8 pointwise.
        if (o.separable)
        {
            s.outChannels = s.inChannels;
            s.group = s.inChannels;
            s.pointwiseOut = out;
            s.pointwiseActivation = o.pointwiseActivation;
        }
        else
        {
            // group stays 1 and pointwiseOut 0, so effectiveOut() is outChannels.
            s.outChannels = out;
        }
    }

    return layout;
}
} // namespace Pellucida::modelgen
