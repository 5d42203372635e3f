/*
 * Measures how far a network's per-sample gain is from the reference compressor's. gainDb turns
 * network output into dB gain against the input, and referenceGainDb runs a fresh reference
 * compressor over the same input. measureAgreement conditions the model at each agreement
 * reduction and feeds it every held-out signal. It keeps the absolute dB difference of each sample
 * not below -80 dBFS, and again for those where the reference cuts by 1 dB or more, then
 * summarizes both sets with a median and a 95th percentile.
 */
#include "GainAgreement.h"

#include "HeldOutSignals.h"
#include "tools/reference/ReferenceCompressor.h"

#include <algorithm>
#include <cmath>

namespace Pellucida::models
{
namespace
{
// 1e-4 is -80 dBFS (20 * log10(1e-4) = -80); below it, the output/input ratio is left out.
constexpr float silentInput = 1e-4f;

float percentile (std::vector<float>& values, double fraction)
{
    if (values.empty())
        return 0.0f;
    // The index is the fraction of the last index, rounded; with 101 values, 0.95 gives index 95.
    // nth_element reorders values in place, which is why the vector is taken by reference.
    const auto index = (size_t) std::llround (fraction * double (values.size() - 1));
    std::nth_element (values.begin(), values.begin() + (std::ptrdiff_t) index, values.end());
    return values[index];
}
} // namespace

std::vector<float> gainDb (const std::vector<float>& input, const std::vector<float>& output)
{
    std::vector<float> gains (input.size(), 0.0f);
    for (size_t i = 0; i < input.size(); ++i)
        if (std::abs (input[i]) >= silentInput)
            gains[i] = 20.0f * std::log10 (std::max (std::abs (output[i] / input[i]), 1e-6f));
    return gains;
}

std::vector<float> referenceGainDb (const std::vector<float>& input, int sampleRate, float mode, float reduction)
{
    // A new compressor for each call starts from silence, like the model's processing of each
    // signal.
    reference::ReferenceCompressor compressor (sampleRate, mode, reduction);
    std::vector<float> gains (input.size());
    for (size_t i = 0; i < input.size(); ++i)
        gains[i] = compressor.processSample (input[i]);
    return gains;
}

Agreement measureAgreement (ShippedModel& model, int sampleRate, float mode)
{
    std::vector<float> errors, reducingErrors;
    // The same signals serve every reduction, so the reductions differ only in conditioning.
    const auto signals = heldOutSignals (sampleRate, agreementSignalsPerKind, agreementLength);
    for (const auto reduction : agreementReductions)
    {
        model.condition (mode, reduction);
        for (const auto& signal : signals)
        {
            const auto network = gainDb (signal.samples, model.process (signal.samples));
            const auto reference = referenceGainDb (signal.samples, sampleRate, mode, reduction);
            for (size_t i = 0; i < signal.samples.size(); ++i)
                if (std::abs (signal.samples[i]) >= silentInput)
                {
                    errors.push_back (std::abs (network[i] - reference[i]));
                    // Reducing errors are the subset where the reference gain is -1 dB or lower;
                    // they are counted and ranked apart.
                    if (reference[i] <= -1.0f)
                        reducingErrors.push_back (errors.back());
                }
        }
    }

    Agreement result;
    result.samples = errors.size();
    result.medianDb = percentile (errors, 0.5);
    result.percentile95Db = percentile (errors, 0.95);
    result.reducingSamples = reducingErrors.size();
    result.reducingMedianDb = percentile (reducingErrors, 0.5);
    result.reducingPercentile95Db = percentile (reducingErrors, 0.95);
    return result;
}
} // namespace Pellucida::models
