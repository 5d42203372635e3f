#pragma once

#include "ShippedModel.h"

#include <vector>

namespace Pellucida::models
{
/** How closely a shipped model's gain follows the reference compressor. */
struct Agreement
{
    float medianDb = 0.0f;          ///< median |gain error|
    float percentile95Db = 0.0f;    ///< 95th percentile of |gain error|
    size_t samples = 0;             ///< samples compared
    /** The same over the samples where the reference reduces by 1 dB or more. */
    float reducingMedianDb = 0.0f;
    float reducingPercentile95Db = 0.0f;
    size_t reducingSamples = 0;
};

/** The reductions the agreement is measured at. */
inline const std::vector<float> agreementReductions { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };

/** Samples of each held-out signal and signals per kind. */
inline constexpr int agreementLength = 32768;
inline constexpr int agreementSignalsPerKind = 6;

/** The network's gain per sample (output / input, in dB) against the reference compressor's on
    the held-out signals at every reduction of `agreementReductions`, for one mode. Samples
    whose input is below -80 dBFS are left out (their ratio says nothing). */
Agreement measureAgreement (ShippedModel& model, int sampleRate, float mode);

/** The network's gain in dB per sample; 0 where the input is below -80 dBFS. */
std::vector<float> gainDb (const std::vector<float>& input, const std::vector<float>& output);

/** The reference compressor's gain in dB per sample for a signal, from silence. */
std::vector<float> referenceGainDb (const std::vector<float>& input, int sampleRate, float mode, float reduction);
} // namespace Pellucida::models
