#pragma once

#include "tools/modelgen/NetworkLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Pellucida::modelgen
{
/** One layer weight or bias tensor. Its value is a function of the conditioning {mode m,
    reduction r}: values + m x modeTerm + r x reductionTerm + m r x productTerm
    + sum over k of hidden_k (m, r) x hiddenTerms[k] (an empty term counts as zero; the hidden
    features are those of NetworkWeights::hidden), or, when `gainScaled`,
    gainModelGain (m, r) x values. A static model stores `values` alone. */
struct LayerTensor
{
    int slot = 0;
    bool pointwise = false;
    bool isBias = false;
    std::string name;              ///< graph input name, for example "C1_k"
    std::vector<int64_t> shape;
    std::vector<float> values;
    std::vector<float> modeTerm;
    std::vector<float> reductionTerm;
    std::vector<float> productTerm;
    std::vector<float> hiddenTerms;    ///< [hidden feature count, element count], or empty
    bool gainScaled = false;
};

/** A tensor stored in every effect model. */
struct FixedTensor
{
    std::string name;
    std::vector<int64_t> shape;
    std::vector<float> values;
};

/** Hidden features of the hypernetwork: hidden_k (m, r) = tanh (w[k][0] m + w[k][1] r + b[k]). */
struct HiddenFeatures
{
    std::vector<float> weights;  ///< [count, 2]
    std::vector<float> biases;   ///< [count]

    int count() const { return (int) biases.size(); }
};

/** All weights of one effect network, every value zero until a preset fills them. */
struct NetworkWeights
{
    /** The hypernetwork's hidden features; none unless trained weights are loaded. */
    HiddenFeatures hidden;
    /** Slot order; within a slot weight, bias, then the pointwise weight and bias. */
    std::vector<LayerTensor> layers;
    /** In the GPU backends' order (gpu::format::fixedTensorName). */
    std::vector<FixedTensor> fixed;

    explicit NetworkWeights (const NetworkLayout& layout);

    /** The layer tensor of a slot's first (pointwise = false) or pointwise convolution. */
    LayerTensor& layer (int slot, bool pointwise, bool isBias);
    FixedTensor& fixedTensor (int index) { return fixed.at ((size_t) index); }
};

/** The weights of the passthrough: C1 copies the audio channels into its first channels,
    the level-0 gate lets them through unchanged, UC2 copies them again and the head picks
    them out; everything else is zero. C1 and UC2 must be plain layers without activation. */
void setPassthroughWeights (const NetworkLayout& layout, NetworkWeights& weights);

/** Random weights from `seed`, scaled to keep the activations in range. With `conditioned`,
    every layer tensor also gets random mode, reduction and product terms. */
void setRandomWeights (const NetworkLayout& layout, NetworkWeights& weights, uint32_t seed, bool conditioned);
} // namespace Pellucida::modelgen
