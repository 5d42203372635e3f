#pragma once

// Model pairs and small helpers shared by the benchmark programs.

#include "core/model/OrtHyperModel.h"
#include "tools/modelgen/ModelGenerator.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Pellucida
{
using BenchModelPair = modelgen::GeneratedPair;

/** The trained pair of a rate family, as the bundle ships it (made from the committed weights). */
inline BenchModelPair shippedPair (int sampleRate)
{
    return modelgen::makeTrainedPair (std::string (PELLUCIDA_BENCH_WEIGHTS_FOLDER) + "/"
                                      + modelgen::trainedWeightFileName (sampleRate));
}

/** Runs the hypernetwork on {mode, reduction} and copies its outputs into its weight tensors, as
    the engine does. */
inline void conditionHyperModel (OrtHyperModel& hyper, float mode, float reduction)
{
    const float conditioning[2] = { mode, reduction };
    const std::vector<const float*> inputs (hyper.getNumInputs(), conditioning);
    const auto outputs = hyper.run (inputs);
    auto& weights = hyper.getWeightTensors();
    for (std::size_t i = 0; i < outputs.size() && i < weights.size(); ++i)
        std::copy_n (outputs[i].data, weights[i].size(), weights[i].begin());
}
} // namespace Pellucida
