/*
 * Allocates every tensor of one effect network from a NetworkLayout, all zero, then fills them for
 * the passthrough or random preset. The constructor adds the layer tensors slot by slot, then
 * thirty fixed tensors: four resamplers, the tensors of four gate levels, and the output head as
 * indices 28 and 29. fixedTensor indexes `fixed` by position, so the setters reach a tensor
 * through its push order. The weights must therefore be built from the same layout the setters
 * receive.
 */
#include "tools/modelgen/NetworkWeights.h"

#include "gpu/ModelFormat.h"

#include <cmath>
#include <random>
#include <stdexcept>

namespace Pellucida::modelgen
{
namespace format = Pellucida::gpu::format;

namespace
{
// The element count of a shape; an empty shape gives 1.
int64_t countOf (const std::vector<int64_t>& shape)
{
    int64_t n = 1;
    for (auto d : shape)
        n *= d;
    return n;
}

/** Uniform numbers from a Mersenne twister, mapped by hand so that a seed gives the same
    values with every standard library. */
class UniformSource
{
public:
    explicit UniformSource (uint32_t seed) : engine (seed) {}

    /** A value in [-range, range). */
    float next (float range)
    {
        // Keeps the top 24 bits, which a float holds exactly, so unit lies in [0, 1) in steps of
        // 2^-24. An engine output of 0 gives -range, and 0x80000000 gives unit 0.5 and so 0.
        const auto unit = float (engine() >> 8) * (1.0f / 16777216.0f);
        return range * (2.0f * unit - 1.0f);
    }

    // Each value is offset plus a draw in [-range, range), in element order, so the draw order
    // fixes the values for a seed.
    void fill (std::vector<float>& values, float range, float offset = 0.0f)
    {
        for (auto& v : values)
            v = offset + next (range);
    }

private:
    std::mt19937 engine;
};

constexpr float gateOpenBias = 100.0f;   // sigmoid (100) is 1 in float: the gate passes x unchanged
} // namespace

NetworkWeights::NetworkWeights (const NetworkLayout& layout)
{
    for (int slot = 0; slot < slotCount; ++slot)
    {
        const auto& s = layout.slots[(size_t) slot];
        // An absent slot (OC without output layer) adds no tensors, so later slots move up in
        // `layers`.
        if (! s.present)
            continue;

        // Builds the name from the slot name, the pointwise infix for the second convolution, and
        // the bias or weight suffix.
        auto add = [&] (bool pointwise, bool isBias, std::vector<int64_t> shape)
        {
            LayerTensor t;
            t.slot = slot;
            t.pointwise = pointwise;
            t.isBias = isBias;
            t.name = std::string (format::slotNames[(size_t) slot]) + (pointwise ? format::pointwiseInfix : "")
                   + (isBias ? format::biasSuffix : format::weightSuffix);
            t.shape = std::move (shape);
            t.values.assign ((size_t) countOf (t.shape), 0.0f);
            layers.push_back (std::move (t));
        };

        // For a depthwise first convolution in / group is 1. A separable UC3 with J = 4 and kernel
        // K gets UC3_k [16, 1, K], UC3_b [16], a pointwise weight [8, 16, 1] and a pointwise bias
        // [8].
        add (false, false, { s.outChannels, s.inChannels / s.group, s.kernel });
        add (false, true, { s.outChannels });
        if (s.pointwiseOut > 0)
        {
            add (true, false, { s.pointwiseOut, s.outChannels, 1 });
            add (true, true, { s.pointwiseOut });
        }
    }

    const auto j = (int64_t) layout.baseChannels;
    const auto& f = layout.factors;
    auto addFixed = [this] (int index, std::vector<int64_t> shape)
    {
        FixedTensor t;
        t.name = format::fixedTensorName (index);
        t.shape = std::move (shape);
        t.values.assign ((size_t) countOf (t.shape), 0.0f);
        fixed.push_back (std::move (t));
    };

    // Only f0, f2, f5 and f7 size the resampler taps, each tensor shaped [channels, 1, taps].
    addFixed (0, { j, 1, f[0] });
    addFixed (1, { 4 * j, 1, f[2] });
    addFixed (2, { 8 * j, 1, f[5] });
    addFixed (3, { 2 * j, 1, f[7] });
    // Gate level l has c = 8J >> l channels and h = c / 2. W1 and W2 map c to h, and W3 maps h to
    // one channel.
    for (int level = 0; level < 4; ++level)
    {
        const int64_t c = layout.gateChannels (level);
        const int64_t h = c / 2;
        const auto base = 4 + level * format::gateTensorCount;
        addFixed (base + format::gateW1, { h, c, 1 });
        addFixed (base + format::gateB1, { h });
        addFixed (base + format::gateW2, { h, c, 1 });
        addFixed (base + format::gateB2, { h });
        addFixed (base + format::gateW3, { 1, h, 1 });
        addFixed (base + format::gateB3, { 1 });
    }
    // The output head maps J channels to ioChannels with kernel 1.
    addFixed (28, { layout.ioChannels, j, 1 });
    addFixed (29, { layout.ioChannels });
}

LayerTensor& NetworkWeights::layer (int slot, bool pointwise, bool isBias)
{
    // A linear search. It throws for a pointwise tensor of a plain slot or for any tensor of an
    // absent OC.
    for (auto& t : layers)
        if (t.slot == slot && t.pointwise == pointwise && t.isBias == isBias)
            return t;
    throw std::logic_error ("no such layer tensor");
}

void setPassthroughWeights (const NetworkLayout& layout, NetworkWeights& weights)
{
    const auto& c1 = layout.slots[slotC1];
    const auto& uc2 = layout.slots[slotUC2];
    if (c1.pointwiseOut > 0 || uc2.pointwiseOut > 0 || c1.activation != Activation::none || uc2.activation != Activation::none)
        throw std::logic_error ("passthrough needs plain C1 and UC2 without activation");

    // Weight [o][c][k] of a plain layer with in channels and kernel K; the newest tap is K - 1.
    auto& c1Weight = weights.layer (slotC1, false, false);
    auto& uc2Weight = weights.layer (slotUC2, false, false);
    auto& head = weights.fixedTensor (28);
    const auto j = layout.baseChannels;

    for (int d = 0; d < layout.ioChannels; ++d)
    {
        // Sets [o = d][c = d][k = K - 1] to 1, an identity on the newest tap. Mono with K = 3 sets
        // index 2. For UC2 with J = 4 (8 inputs), stereo channel 1 with K = 3 sets (1 * 8 + 1) * 3
        // + 2 = 29.
        c1Weight.values[(size_t) ((d * c1.inChannels + d) * c1.kernel + c1.kernel - 1)] = 1.0f;
        // UC2 reads [gated C1 (J channels), U2 (J channels)]: channel d is C1's channel d.
        uc2Weight.values[(size_t) ((d * uc2.inChannels + d) * uc2.kernel + uc2.kernel - 1)] = 1.0f;
        // Head weight [io][J][1], so element d * J + d picks channel d.
        head.values[(size_t) (d * j + d)] = 1.0f;
    }

    // Every other gate weight stays zero, so each gate's last sum is 100 whatever its input, and
    // all four gates open.
    for (int level = 0; level < 4; ++level)
        weights.fixedTensor (4 + level * format::gateTensorCount + format::gateB3).values[0] = gateOpenBias;
}

void setRandomWeights (const NetworkLayout& layout, NetworkWeights& weights, uint32_t seed, bool conditioned)
{
    UniformSource random (seed);

    for (auto& t : weights.layers)
    {
        // Fan-in of the convolution: (in / group) x kernel for the weight's output channel.
        const auto fanIn = float (t.isBias ? 1 : t.shape[1] * t.shape[2]);
        // A uniform draw in [-a, a) has variance a^2 / 3, so a = sqrt (3 / fanIn) gives variance 1
        // / fanIn. A mono C1 with K = 3 has fanIn 3 and range 1.
        const auto range = t.isBias ? 0.1f : std::sqrt (3.0f / fanIn);
        random.fill (t.values, range);

        if (conditioned)
        {
            // The terms are sized like values and drawn right after them, tensor by tensor.
            // Changing `conditioned` therefore also changes every later draw for the same seed.
            for (auto* term : { &t.modeTerm, &t.reductionTerm, &t.productTerm })
                term->assign (t.values.size(), 0.0f);
            random.fill (t.modeTerm, 0.2f * range);
            random.fill (t.reductionTerm, 0.3f * range);
            random.fill (t.productTerm, 0.1f * range);
        }
    }

    for (int index = 0; index < 4; ++index)
    {
        // Down-samplers near a plain average, up-samplers near a copy.
        auto& t = weights.fixedTensor (index);
        const auto taps = float (t.shape[2]);
        // A down-sampler with f = 4 gets taps of 0.25 ± 0.0625. An up-sampler gets taps of 1 ±
        // 0.25.
        if (index < 2)
            random.fill (t.values, 0.25f / taps, 1.0f / taps);
        else
            random.fill (t.values, 0.25f, 1.0f);
    }

    for (int level = 0; level < 4; ++level)
    {
        const auto c = float (layout.gateChannels (level));
        const auto h = float (layout.gateChannels (level) / 2);
        const auto base = 4 + level * format::gateTensorCount;
        random.fill (weights.fixedTensor (base + format::gateW1).values, std::sqrt (3.0f / c));
        random.fill (weights.fixedTensor (base + format::gateB1).values, 0.1f);
        random.fill (weights.fixedTensor (base + format::gateW2).values, std::sqrt (3.0f / c));
        random.fill (weights.fixedTensor (base + format::gateB2).values, 0.1f);
        random.fill (weights.fixedTensor (base + format::gateW3).values, std::sqrt (3.0f / h));
        // The last gate biases start in [0.5, 1.5).
        random.fill (weights.fixedTensor (base + format::gateB3).values, 0.5f, 1.0f);
    }

    // The head's fan-in is J, because its kernel is 1.
    random.fill (weights.fixedTensor (28).values, std::sqrt (3.0f / float (layout.baseChannels)));
    random.fill (weights.fixedTensor (29).values, 0.05f);
}
} // namespace Pellucida::modelgen
