/*
 * Computes the ChaCha20 key stream of RFC 8439 and XORs it over a buffer in place. chacha20Xor
 * lays out the 16-word state, and block turns it into 64 key-stream bytes through 20 rounds of
 * quarterRound calls. The counter word steps between blocks, and scratch copies are wiped with
 * secureWipe before returning.
 */
#include "core/model/ChaCha20.h"

#include "core/model/SecureWipe.h"

namespace Pellucida
{
namespace
{
// n is only ever 16, 12, 8 or 7 here, so the right shift by 32 - n stays below 32.
constexpr uint32_t rotl (uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

constexpr uint32_t readLittleEndian (const uint8_t* p) noexcept
{
    return uint32_t (p[0]) | (uint32_t (p[1]) << 8) | (uint32_t (p[2]) << 16) | (uint32_t (p[3]) << 24);
}

inline void quarterRound (uint32_t* x, int a, int b, int c, int d) noexcept
{
    x[a] += x[b]; x[d] = rotl (x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl (x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl (x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl (x[b] ^ x[c], 7);
}

// One 64-byte key-stream block for the given input state (RFC 8439, 2.3).
void block (const uint32_t (&input)[16], uint8_t (&out)[64]) noexcept
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = input[i];

    // Each pass is one column round and one diagonal round, so 10 passes give the 20 rounds.
    for (int round = 0; round < 10; ++round)
    {
        quarterRound (x, 0, 4, 8, 12);
        quarterRound (x, 1, 5, 9, 13);
        quarterRound (x, 2, 6, 10, 14);
        quarterRound (x, 3, 7, 11, 15);
        quarterRound (x, 0, 5, 10, 15);
        quarterRound (x, 1, 6, 11, 12);
        quarterRound (x, 2, 7, 8, 13);
        quarterRound (x, 3, 4, 9, 14);
    }

    for (int i = 0; i < 16; ++i)
    {
        // Adding the input words back is part of the standard's block function; each word is
        // written low byte first.
        const uint32_t word = x[i] + input[i];
        out[4 * i] = uint8_t (word);
        out[4 * i + 1] = uint8_t (word >> 8);
        out[4 * i + 2] = uint8_t (word >> 16);
        out[4 * i + 3] = uint8_t (word >> 24);
    }

    secureWipe (x, sizeof (x));
}
} // namespace

void chacha20Xor (uint8_t* data, std::size_t size,
                  const uint8_t (&key)[chacha20KeySize],
                  const uint8_t (&nonce)[chacha20NonceSize],
                  uint32_t initialCounter) noexcept
{
    // State layout of the standard: four constant words, eight key words, the block counter, then
    // three nonce words.
    uint32_t state[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };
    for (int i = 0; i < 8; ++i)
        state[4 + i] = readLittleEndian (key + 4 * i);
    state[12] = initialCounter;
    for (int i = 0; i < 3; ++i)
        state[13 + i] = readLittleEndian (nonce + 4 * i);

    uint8_t keyStream[64];
    for (std::size_t offset = 0; offset < size; offset += 64)
    {
        block (state, keyStream);
        // The last block may be partial: for 100 bytes the second pass XORs only 36.
        const std::size_t count = size - offset < 64 ? size - offset : 64;
        for (std::size_t i = 0; i < count; ++i)
            data[offset + i] ^= keyStream[i];
        ++state[12];
    }

    secureWipe (keyStream, sizeof (keyStream));
    secureWipe (state, sizeof (state));
}
} // namespace Pellucida
