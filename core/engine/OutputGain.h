#pragma once

namespace Pellucida
{
/** How the engine applies the output gain (parameter "outputgain", -30 to 30 dB) while auto gain
    is off: its value plus outputGainOffsetDb is the gain after the network, so -30..30 dB on the
    parameter is -20..40 dB of gain, and its lowest value, mutedOutputGainDb, mutes the output. */
inline constexpr float outputGainOffsetDb = 10.0f;
inline constexpr float mutedOutputGainDb = -30.0f;
} // namespace Pellucida
