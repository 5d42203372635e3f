#pragma once

namespace Pellucida
{
/** Static auto gain: the make-up in dB for a mode (0 Comp, 1 Limit; other values clamped) and a
    Reduction (0..100, clamped), straight between the breakpoints 0, 10, ..., 100 of a table
    measured on the shipped models: at each breakpoint the make-up that brings the reference
    programme (pink noise at -18 dBFS RMS with drum hits, tools/reference/ReferenceProgramme.h)
    back to its input loudness, averaged over the four rate families. The table is the output of
    pellucida-static-gain-table; a model test checks it against the models. */
float staticAutoGainDb (int modeRow, float reduction) noexcept;
} // namespace Pellucida
