#include "core/processor/StateText.h"

#include <cstdint>
#include <cstring>

namespace Pellucida
{
namespace
{
/** Whether XML can hold the character at all (its Char production): no reader takes a state
    with another, not even as a character reference. */
constexpr bool isXmlCharacter (uint32_t c) noexcept
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/** The characters the framework writes into an attribute value as they are; it writes every
    other one as a reference. */
bool isWrittenAsItIs (uint32_t c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && c < 0x80 && std::strchr (" .,;:-()_+=?!$#@[]/|*%~{}'\\", static_cast<int> (c)) != nullptr;
}
} // namespace

bool appendEscaped (std::string& out, const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = static_cast<uint32_t> (p.getAndAdvance());
        if (! isXmlCharacter (c))
            return false;
        if (isWrittenAsItIs (c))
        {
            out += static_cast<char> (c);
            continue;
        }
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '>': out += "&gt;"; break;
            case '<': out += "&lt;"; break;
            default:
                out += "&#";
                out += std::to_string (c);
                out += ';';
                break;
        }
    }
    return true;
}

juce::String formatNumber (double number)
{
    return juce::var (number).toString();
}

std::string ownAttribute (const char* name, const juce::String& value)
{
    std::string piece = " ";
    piece += name;
    piece += "=\"";
    appendEscaped (piece, value);
    piece += '"';
    return piece;
}
} // namespace Pellucida
