#pragma once

#include <cstddef>
#include <cstdint>

namespace Pellucida
{
constexpr std::size_t chacha20KeySize = 32;
constexpr std::size_t chacha20NonceSize = 12;

/** XORs `size` bytes at `data` in place with the ChaCha20 key stream of RFC 8439 (20 rounds,
    256-bit key, 96-bit nonce, 32-bit block counter). The first 64 bytes use block
    `initialCounter`, the next 64 the following block, and so on; the counter wraps after 2^32
    blocks (256 GiB), far beyond anything this program enciphers. Enciphering and deciphering
    are the same operation. */
void chacha20Xor (uint8_t* data, std::size_t size,
                  const uint8_t (&key)[chacha20KeySize],
                  const uint8_t (&nonce)[chacha20NonceSize],
                  uint32_t initialCounter) noexcept;
} // namespace Pellucida
