#pragma once

#include <cstddef>

namespace Pellucida
{
/** Overwrites `size` bytes at `data` with zeros in a way the compiler may not drop, even when
    the memory is never read again (secrets, keys and the texts they are derived from). */
inline void secureWipe (void* data, std::size_t size) noexcept
{
    auto* bytes = static_cast<volatile unsigned char*> (data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__ ("" : : "r"(data) : "memory");
#endif
}
} // namespace Pellucida
