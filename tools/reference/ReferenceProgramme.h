#pragma once

#include <cstdint>
#include <vector>

namespace Pellucida::reference
{
/** Drum-like hits (kick, snare, hat) and where each begins. */
struct DrumHits
{
    std::vector<float> samples;
    std::vector<int64_t> onsets;
};

/** Drum hits made from `seed`, one every 40 to 300 ms with velocities over 9 dB, scaled so that
    the loudest sample of the whole signal sits at `peakDb` dBFS. */
DrumHits drumHits (double sampleRate, uint32_t seed, float peakDb, int64_t length);

/** Pink noise (-3 dB per octave from 20 Hz up) from `seed` at `rmsDb` dBFS RMS. */
std::vector<float> pinkNoise (double sampleRate, uint32_t seed, float rmsDb, int64_t length);

/** The programme the static make-up is measured on: pink noise at -18 dBFS RMS with drum hits
    whose peaks reach -8 dBFS mixed in; `seconds` long, the same at every call. */
std::vector<float> referenceProgramme (double sampleRate, double seconds);

/** Mean power of `signal` from sample `from` on, weighted by the K filter of loudness meters
    (a high shelf of +4 dB above about 1.7 kHz and a high pass at 38 Hz), in dB. */
double kWeightedPowerDb (const std::vector<float>& signal, double sampleRate, int64_t from = 0);
} // namespace Pellucida::reference
