#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pellucida::models
{
/** A mono test signal and where its drum hits begin (for the limiter's ceiling check). */
struct TestSignal
{
    std::string name;
    std::vector<float> samples;
    std::vector<int> onsets;
};

/** Steady sine at `levelDb` dBFS peak. */
std::vector<float> sine (double rate, double frequency, float levelDb, int length);

/** Sine at `lowDb`, from `stepAt` at `highDb`, from `backAt` at `lowDb` again. */
std::vector<float> levelStep (double rate, double frequency, float lowDb, float highDb, int stepAt, int backAt, int length);

/** Drum-like bursts (kick, snare, hat) with the peak of the whole signal at `peakDb`. */
TestSignal drums (double rate, uint32_t seed, float peakDb, int length);

/** Signals made here from their own seeds, unlike anything the training saw: drum bursts,
    chords with envelopes, steady and stepped tones, noise with level steps, at peak levels
    spread over -40..0 dBFS; `count` per kind, each `length` samples. */
std::vector<TestSignal> heldOutSignals (double rate, int count, int length);
} // namespace Pellucida::models
