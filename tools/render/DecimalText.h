#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <optional>

namespace Pellucida::render
{
/** The number a whole text writes in decimal: an optional sign, digits with an optional decimal
    point and more digits (at least one digit in all), nothing else. None for anything more or
    less: "50abc", "-.", "1e3", "0x10", "inf", a space inside or around it. */
inline std::optional<double> parseDecimal (const juce::String& text)
{
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;
    bool point = false;

    for (; ! p.isEmpty(); ++p)
    {
        if (*p >= '0' && *p <= '9')
            ++digits;
        else if (*p == '.' && ! point)
            point = true;
        else
            return std::nullopt;
    }

    if (digits == 0)
        return std::nullopt;

    const auto value = text.getDoubleValue();
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}

/** A number as a user writes it, to `decimals` places at most: no trailing zeros, no "-0". */
inline juce::String formatNumber (double value, int decimals = 4)
{
    auto text = juce::String (value, decimals);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text == "-0" ? "0" : text;
}

/** A value text as a plug-in shows it, taken apart: "+18.0 dB" is 18 and "dB", "100 %" is 100 and
    "%", "60" is 60 and nothing. */
struct ShownValue
{
    double number = 0.0;
    juce::String unit;
};

/** The number a shown value text starts with and the unit after it; none when it does not start
    with a number. */
inline std::optional<ShownValue> splitShownValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    int end = 0;

    while (end < trimmed.length()
           && (juce::String ("0123456789.").containsChar (trimmed[end]) || (end == 0 && (trimmed[0] == '+' || trimmed[0] == '-'))))
        ++end;

    const auto number = parseDecimal (trimmed.substring (0, end));

    if (! number)
        return std::nullopt;

    return ShownValue { *number, trimmed.substring (end).trim() };
}

/** The number of a value given for a parameter whose texts carry `unit`: the whole text is a
    decimal number, optionally followed by the unit ("-3", "-3 dB", "-3dB"). None for anything
    else. */
inline std::optional<double> parseValueWithUnit (const juce::String& text, const juce::String& unit)
{
    auto number = text.trim();

    if (unit.isNotEmpty() && number.endsWithIgnoreCase (unit))
        number = number.dropLastCharacters (unit.length()).trimEnd();

    return parseDecimal (number);
}
} // namespace Pellucida::render
