#pragma once

#include <cstddef>
#include <string_view>

namespace Pellucida
{
/** The length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when there is
    none: no overlong form ("\xC1\xA9" for 'i', "\xC0\xAE" for '.'), no encoded surrogate,
    nothing beyond U+10FFFF, no sequence cut short or stray continuation byte. (The framework's
    own check takes overlong forms, which its decoder then reads as the plain characters.) */
inline size_t wellFormedUtf8Length (std::string_view text, size_t at) noexcept
{
    auto byte = [&] (size_t i) { return at + i < text.size() ? static_cast<unsigned char> (text[at + i]) : 0u; };
    auto continuation = [&] (size_t i, unsigned low = 0x80, unsigned high = 0xbf) { return byte (i) >= low && byte (i) <= high; };
    if (at >= text.size())
        return 0;
    const unsigned lead = byte (0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation (1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef)
    {
        const bool second = lead == 0xe0 ? continuation (1, 0xa0) : lead == 0xed ? continuation (1, 0x80, 0x9f) : continuation (1);
        return second && continuation (2) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4)
    {
        const bool second = lead == 0xf0 ? continuation (1, 0x90) : lead == 0xf4 ? continuation (1, 0x80, 0x8f) : continuation (1);
        return second && continuation (2) && continuation (3) ? 4 : 0;
    }
    return 0;
}

/** Whether the whole text is well-formed UTF-8 (see wellFormedUtf8Length). */
inline bool isWellFormedUtf8 (std::string_view text) noexcept
{
    for (size_t at = 0; at < text.size();)
    {
        const auto length = wellFormedUtf8Length (text, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
} // namespace Pellucida
