#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Pellucida
{
/** The number a value stored in a state or a preset holds, when its whole text (less white space
    around it) is one decimal number: an optional sign, digits with an optional fraction, an
    optional exponent, and finite. Anything else ("abc", "0x10", "1e", "nan", "inf", "5 dB", a
    number too large for a double) is no number. */
std::optional<double> readStoredNumber (const juce::String& stored);
} // namespace Pellucida
