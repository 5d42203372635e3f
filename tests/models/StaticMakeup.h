#pragma once

#include "ShippedModel.h"

namespace Pellucida::models
{
/** Breakpoints of the static auto-gain table (Reduction 0..100). */
inline constexpr int staticBreakpoints[] { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 };

/** The make-up in dB that brings the reference programme back to its input loudness through
    `model` at {mode, reduction 0..1}: its K-weighted power from 1 s to the end of 5 s, in and
    out of the network. */
double staticMakeupDb (ShippedModel& model, int sampleRate, float mode, float reduction);
} // namespace Pellucida::models
