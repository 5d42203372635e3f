#pragma once

#include <cstddef>
#include <cstdint>

namespace Pellucida
{
constexpr std::size_t sha256DigestSize = 32;

/** SHA-256 (FIPS 180-4) of `size` bytes at `data`, written to `digest`. The working buffers
    are wiped before returning, since the input may hold secret material. */
void sha256 (const void* data, std::size_t size, uint8_t (&digest)[sha256DigestSize]) noexcept;
} // namespace Pellucida
