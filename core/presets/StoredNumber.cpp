#include "core/presets/StoredNumber.h"

#include <charconv>
#include <cmath>

namespace Pellucida
{
namespace
{
constexpr bool isAsciiSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

std::optional<double> readStoredNumber (const juce::String& stored)
{
    const char* begin = stored.toRawUTF8();
    const char* end = begin + stored.getNumBytesAsUTF8();
    // ASCII white space only: the framework's trim asks the C library, whose answer for a byte
    // beyond ASCII (U+3000 and its kin) depends on the host's locale.
    while (begin != end && isAsciiSpace (*begin))
        ++begin;
    while (end != begin && isAsciiSpace (end[-1]))
        --end;
    // from_chars takes a minus sign only.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    double number = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, number, std::chars_format::general);
    if (error != std::errc() || stop != end || ! std::isfinite (number))
        return std::nullopt;
    return number;
}

std::optional<double> readStoredNumber (const juce::var& stored)
{
    if (stored.isDouble() || stored.isInt() || stored.isInt64() || stored.isBool())
    {
        const auto number = static_cast<double> (stored);
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }
    if (stored.isString())
        return readStoredNumber (stored.toString());
    return std::nullopt;
}

std::map<juce::String, const juce::XmlElement*> storedParameterElements (const juce::XmlElement& root,
                                                                         const std::function<bool (const juce::String&)>& isParameterId)
{
    std::map<juce::String, const juce::XmlElement*> elements;
    for (const auto* child : root.getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        if (isParameterId (id))
            elements.emplace (id, child); // the first with this id stays
    }
    return elements;
}
} // namespace Pellucida
