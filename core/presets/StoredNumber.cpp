#include "core/presets/StoredNumber.h"

#include <charconv>
#include <cmath>

namespace Pellucida
{
std::optional<double> readStoredNumber (const juce::String& stored)
{
    const auto text = stored.trim();
    const char* begin = text.toRawUTF8();
    const char* const end = begin + text.getNumBytesAsUTF8();
    // from_chars takes a minus sign only.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double number = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, number, std::chars_format::general);
    if (error != std::errc() || stop != end || ! std::isfinite (number))
        return std::nullopt;
    return number;
}
} // namespace Pellucida
